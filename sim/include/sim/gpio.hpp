// A GPIO port (A to D) at its registers: 16 pins with a mode each, the output
// data register and the levels seen at the pins.
// Supported: CRL/CRH (a CNF:MODE nibble per pin, reset 0x44444444: floating
// inputs), IDR (outputs read back their level, inputs the outside level),
// ODR, BSRR (set wins over reset for the same pin), BRR, LCKR (kept: the lock
// sequence is not modelled). General-purpose outputs (push-pull or open
// drain) drive ODR; inputs read a level set from outside (low unless set);
// analog and alternate-function pins belong to their peripheral and read low.
// A pin that is not a general-purpose output counts as low, so the history
// has an entry only when a driven level differs from what the pin showed
// before: setting a pin up as an output that is driven low is not a change.
// The first kWritesKept register writes are kept, with their board time, for
// tests that look at the order of a set-up.
// Not modelled: pull-ups/downs on inputs, slew rates.
#ifndef BENCH_SIM_GPIO_HPP
#define BENCH_SIM_GPIO_HPP

#include <array>
#include <cstdint>
#include <vector>

#include "sim/bus.hpp"
#include "sim/registers.hpp"
#include "sim/scheduler.hpp"
#include "sim/time.hpp"

namespace sim {

enum class PinMode : std::uint8_t { input, output, alternate, analog };

class GpioPort;

class GpioListener {
 public:
  virtual ~GpioListener() = default;
  virtual void on_pin_change(const GpioPort &port, std::uint8_t pin, bool level) = 0;
};

// One register write of a port, at board time `t`.
struct GpioWrite {
  Cycles t;
  std::uint32_t offset;
  std::uint32_t value;
};

class GpioPort final : public RegisterBlock {
 public:
  static constexpr std::uint32_t kCrl = 0x00;
  static constexpr std::uint32_t kCrh = 0x04;
  static constexpr std::uint32_t kIdr = 0x08;
  static constexpr std::uint32_t kOdr = 0x0C;
  static constexpr std::uint32_t kBsrr = 0x10;
  static constexpr std::uint32_t kBrr = 0x14;
  static constexpr std::uint32_t kLckr = 0x18;
  static constexpr std::size_t kWritesKept = 1024;

  GpioPort(char name, const Scheduler &scheduler);

  [[nodiscard]] char name() const { return name_; }
  void set_listener(GpioListener *listener) { listener_ = listener; }

  // RegisterBlock: the rows of kRegisters (gpio.cpp); no read has a side
  // effect, and IDR changes only by an outside event.
  std::uint32_t read(std::uint32_t offset) override { return peek(offset); }
  [[nodiscard]] std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  [[nodiscard]] bool pollable(std::uint32_t) const override { return true; }

  [[nodiscard]] PinMode mode(std::uint8_t pin) const { return modes_.at(pin); }
  [[nodiscard]] std::uint16_t odr() const { return odr_; }
  [[nodiscard]] std::uint16_t idr() const;
  void set_input(std::uint16_t mask, bool level);
  // The level a pin shows to the outside (outputs only; others read low).
  [[nodiscard]] bool pin_level(std::uint8_t pin) const;
  [[nodiscard]] const std::vector<GpioWrite> &writes() const { return writes_; }

 private:
  static const RegisterMap<GpioPort, 7> kRegisters;
  void crl_written(std::uint32_t, std::uint32_t) { configure(0, crl_); }
  void crh_written(std::uint32_t, std::uint32_t) { configure(8, crh_); }
  [[nodiscard]] std::uint32_t idr_value() const { return idr(); }
  [[nodiscard]] std::uint32_t odr_value() const { return odr_; }
  void odr_written(std::uint32_t old, std::uint32_t written);
  void bsrr_written(std::uint32_t old, std::uint32_t written);
  void brr_written(std::uint32_t old, std::uint32_t written);

  void apply(std::uint16_t new_odr, const std::array<PinMode, 16> &new_modes);
  void configure(unsigned first_pin, std::uint32_t value);

  char name_;
  const Scheduler &scheduler_;
  GpioListener *listener_ = nullptr;
  // The register words, at their reset values from kRegisters.
  std::uint32_t crl_ = 0;
  std::uint32_t crh_ = 0;
  std::uint32_t lckr_ = 0;
  std::uint16_t odr_ = 0;
  std::uint16_t input_ = 0;
  std::array<PinMode, 16> modes_{};
  std::vector<GpioWrite> writes_;
};

}  // namespace sim

#endif  // BENCH_SIM_GPIO_HPP
