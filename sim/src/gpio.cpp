#include "sim/gpio.hpp"

namespace sim {

namespace {

bool driven_high(std::uint16_t odr, const std::array<PinMode, 16> &modes, unsigned pin) {
  return modes.at(pin) == PinMode::output && ((odr >> pin) & 1U) != 0;
}

// MODE[1:0] = 00 is an input (CNF 00: analog); otherwise CNF[1] picks an
// alternate function over a general-purpose output.
PinMode mode_of(std::uint32_t nibble) {
  if ((nibble & 0x3U) == 0) {
    return (nibble & 0xCU) == 0 ? PinMode::analog : PinMode::input;
  }
  return (nibble & 0x8U) != 0 ? PinMode::alternate : PinMode::output;
}

}  // namespace

GpioPort::GpioPort(char name, const Scheduler &scheduler) : name_(name), scheduler_(scheduler) {
  modes_.fill(PinMode::input);
}

std::uint32_t GpioPort::peek(std::uint32_t offset) const {
  switch (offset) {
    case kCrl:
      return crl_;
    case kCrh:
      return crh_;
    case kIdr:
      return idr();
    case kOdr:
      return odr_;
    case kLckr:
      return lckr_;
    default:
      return 0;  // BSRR and BRR are write only
  }
}

void GpioPort::write(std::uint32_t offset, std::uint32_t value) {
  if (writes_.size() < kWritesKept) {
    writes_.push_back(GpioWrite{scheduler_.now(), offset, value});
  }
  switch (offset) {
    case kCrl:
      crl_ = value;
      configure(0, value);
      break;
    case kCrh:
      crh_ = value;
      configure(8, value);
      break;
    case kOdr:
      apply(static_cast<std::uint16_t>(value), modes_);
      break;
    case kBsrr: {
      const auto set = static_cast<std::uint16_t>(value);
      const auto reset = static_cast<std::uint16_t>(value >> 16);
      apply(static_cast<std::uint16_t>((odr_ & ~reset) | set), modes_);
      break;
    }
    case kBrr:
      apply(static_cast<std::uint16_t>(odr_ & ~value), modes_);
      break;
    case kLckr:
      lckr_ = value & 0x1'FFFFU;
      break;
    default:
      break;
  }
}

void GpioPort::configure(unsigned first_pin, std::uint32_t value) {
  std::array<PinMode, 16> modes = modes_;
  for (unsigned i = 0; i < 8; ++i) {
    modes.at(first_pin + i) = mode_of((value >> (4 * i)) & 0xFU);
  }
  apply(odr_, modes);
}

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
