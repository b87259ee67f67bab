/*
 * Models a 16-pin port whose output levels follow from two things, the output word and the mode of
 * each pin. Writes to the output, set, reset and mode registers all end in apply, which stores the
 * new state and tells the listener about each pin whose driven level changed. The input register
 * is not stored but worked out at each read.
 */
#include "sim/gpio.hpp"

namespace sim {

namespace {

// A pin that is not a general-purpose output counts as low. Turning a high output into an input is
// therefore reported as a change to low.
bool driven_high(std::uint16_t odr, const std::array<PinMode, 16> &modes, unsigned pin) {
  return modes.at(pin) == PinMode::output && ((odr >> pin) & 1U) != 0;
}

// MODE[1:0] = 00 is an input (CNF 00: analog); otherwise CNF[1] picks an
// alternate function over a general-purpose output.
PinMode mode_of(std::uint32_t nibble) {
  // Nibble 0x4 gives input, 0x0 analog, 0x3 output and 0xB alternate.
  if ((nibble & 0x3U) == 0) {
    return (nibble & 0xCU) == 0 ? PinMode::analog : PinMode::input;
  }
  return (nibble & 0x8U) != 0 ? PinMode::alternate : PinMode::output;
}

}  // namespace

// CRL and CRH reset to floating inputs; ODR is the model's 16 bits; BSRR and
// BRR hold nothing (write only, read 0); LCKR is kept (17 bits).
constexpr RegisterMap<GpioPort, 7> GpioPort::kRegisters{std::array<Register<GpioPort>, 7>{{
    {.offset = kCrl, .word = &GpioPort::crl_, .reset = 0x4444'4444U, .rw = 0xFFFF'FFFFU,
     .on_write = &GpioPort::crl_written},
    {.offset = kCrh, .word = &GpioPort::crh_, .reset = 0x4444'4444U, .rw = 0xFFFF'FFFFU,
     .on_write = &GpioPort::crh_written},
    {.offset = kIdr, .value = &GpioPort::idr_value},
    {.offset = kOdr, .value = &GpioPort::odr_value, .on_write = &GpioPort::odr_written},
    {.offset = kBsrr, .on_write = &GpioPort::bsrr_written},
    {.offset = kBrr, .on_write = &GpioPort::brr_written},
    {.offset = kLckr, .word = &GpioPort::lckr_, .rw = 0x1'FFFFU},
}}};

GpioPort::GpioPort(char name, const Scheduler &scheduler) : name_(name), scheduler_(scheduler) {
  // Matches the reset value of CRL and CRH, where each nibble is 4, an input.
  modes_.fill(PinMode::input);
  kRegisters.reset(*this);
}

std::uint32_t GpioPort::peek(std::uint32_t offset) const { return registers::peek<kRegisters>(*this, offset); }

void GpioPort::write(std::uint32_t offset, std::uint32_t value) {
  // Keeps the first kWritesKept writes and drops later ones from the record; they still take
  // effect.
  if (writes_.size() < kWritesKept) {
    writes_.push_back(GpioWrite{scheduler_.now(), offset, value});
  }
  registers::write<kRegisters>(*this, offset, value);
}

void GpioPort::odr_written(std::uint32_t, std::uint32_t written) { apply(static_cast<std::uint16_t>(written), modes_); }

// Set wins over reset for the same pin.
void GpioPort::bsrr_written(std::uint32_t, std::uint32_t written) {
  // Writing 0x00010003 asks to set pins 0 and 1 and reset pin 0; the OR comes last, so both end
  // high. One call to apply makes the change in a single step, so a pin that was high does not
  // drop in between.
  const auto set = static_cast<std::uint16_t>(written);
  const auto reset = static_cast<std::uint16_t>(written >> 16);
  apply(static_cast<std::uint16_t>((odr_ & ~reset) | set), modes_);
}

void GpioPort::brr_written(std::uint32_t, std::uint32_t written) {
  apply(static_cast<std::uint16_t>(odr_ & ~written), modes_);
}

// Pin first_pin + i takes bits 4i to 4i + 3 of value. The eight modes change in a copy, so that
// apply can compare the old table with the new one.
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
  // The new state is in place before the listener is called, so a listener that looks at the port
  // sees it as it is after the write.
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

// An output pin reads back its own ODR bit and an input pin the outside level. Analog and
// alternate pins read 0.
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

// The level is kept for pins in other modes too, and shows in idr() once such a pin becomes an
// input. The listener is not called.
void GpioPort::set_input(std::uint16_t mask, bool level) {
  input_ = level ? static_cast<std::uint16_t>(input_ | mask) : static_cast<std::uint16_t>(input_ & ~mask);
}

// Gives the level the port drives, so an input pin is false even when its outside level is high.
bool GpioPort::pin_level(std::uint8_t pin) const { return driven_high(odr_, modes_, pin); }

}  // namespace sim
