// A GPIO port (A to D): 16 pins with a mode each, the output data register
// and the levels seen at the pins.
// Supported: general-purpose outputs driving ODR, inputs reading a level set
// from outside (low unless set), analog and alternate-function pins (their
// level belongs to the peripheral and is not modelled: they read low).
// A pin that is not a general-purpose output counts as low, so the history
// has an entry only when a driven level differs from what the pin showed
// before: setting a pin up as an output that is driven low is not a change.
// Not modelled: pull-ups/downs on inputs, the lock sequence, slew rates.
#ifndef BENCH_SIM_GPIO_HPP
#define BENCH_SIM_GPIO_HPP

#include <array>
#include <cstdint>

#include "sim/time.hpp"

namespace sim {

enum class PinMode : std::uint8_t { input, output, alternate, analog };

class GpioPort;

class GpioListener {
 public:
  virtual ~GpioListener() = default;
  virtual void on_pin_change(const GpioPort &port, std::uint8_t pin, bool level) = 0;
};

class GpioPort {
 public:
  explicit GpioPort(char name) : name_(name) {}

  [[nodiscard]] char name() const { return name_; }
  void set_listener(GpioListener *listener) { listener_ = listener; }

  void set_mode(std::uint16_t mask, PinMode mode);
  [[nodiscard]] PinMode mode(std::uint8_t pin) const { return modes_.at(pin); }
  void write(std::uint16_t mask, bool level);  // BSRR / BRR
  void toggle(std::uint16_t mask);
  [[nodiscard]] std::uint16_t odr() const { return odr_; }
  // IDR: outputs read back their level, inputs the outside level.
  [[nodiscard]] std::uint16_t idr() const;
  void set_input(std::uint16_t mask, bool level);
  // The level a pin shows to the outside (outputs only; others read low).
  [[nodiscard]] bool pin_level(std::uint8_t pin) const;

 private:
  void apply(std::uint16_t new_odr, const std::array<PinMode, 16> &new_modes);

  char name_;
  GpioListener *listener_ = nullptr;
  std::uint16_t odr_ = 0;
  std::uint16_t input_ = 0;
  std::array<PinMode, 16> modes_{};
};

}  // namespace sim

#endif  // BENCH_SIM_GPIO_HPP
