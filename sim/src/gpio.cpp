#include "sim/gpio.hpp"

namespace sim {

namespace {

bool driven_high(std::uint16_t odr, const std::array<PinMode, 16> &modes, unsigned pin) {
  return modes.at(pin) == PinMode::output && ((odr >> pin) & 1U) != 0;
}

}  // namespace

void GpioPort::apply(std::uint16_t new_odr, const std::array<PinMode, 16> &new_modes) {
  const std::uint16_t old_odr = odr_;
  const std::array<PinMode, 16> old_modes = modes_;
  odr_ = new_odr;
  modes_ = new_modes;
  if (listener_ == nullptr) {
    return;
  }
  for (unsigned pin = 0; pin < 16; ++pin) {
    const bool before = driven_high(old_odr, old_modes, pin);
    const bool after = driven_high(odr_, modes_, pin);
    if (before != after) {
      listener_->on_pin_change(*this, static_cast<std::uint8_t>(pin), after);
    }
  }
}

void GpioPort::set_mode(std::uint16_t mask, PinMode mode) {
  std::array<PinMode, 16> modes = modes_;
  for (unsigned pin = 0; pin < 16; ++pin) {
    if (((mask >> pin) & 1U) != 0) {
      modes.at(pin) = mode;
    }
  }
  apply(odr_, modes);
}

void GpioPort::write(std::uint16_t mask, bool level) {
  apply(level ? static_cast<std::uint16_t>(odr_ | mask) : static_cast<std::uint16_t>(odr_ & ~mask), modes_);
}

void GpioPort::toggle(std::uint16_t mask) { apply(static_cast<std::uint16_t>(odr_ ^ mask), modes_); }

std::uint16_t GpioPort::idr() const {
  std::uint16_t value = 0;
  for (unsigned pin = 0; pin < 16; ++pin) {
    bool level = false;
    if (modes_.at(pin) == PinMode::output) {
      level = ((odr_ >> pin) & 1U) != 0;
    } else if (modes_.at(pin) == PinMode::input) {
      level = ((input_ >> pin) & 1U) != 0;
    }
    if (level) {
      value = static_cast<std::uint16_t>(value | (1U << pin));
    }
  }
  return value;
}

void GpioPort::set_input(std::uint16_t mask, bool level) {
  input_ = level ? static_cast<std::uint16_t>(input_ | mask) : static_cast<std::uint16_t>(input_ & ~mask);
}

bool GpioPort::pin_level(std::uint8_t pin) const { return driven_high(odr_, modes_, pin); }

}  // namespace sim
