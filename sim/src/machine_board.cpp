/*
 * Joins the simulated hardware to the code around it: devices on serial lines, an analog source,
 * timed callbacks and observers. Bytes enter through the USART's receive queue, and hardware
 * events return through the on_ handlers, because the constructor registers the board as the event
 * sink. Paths that run outside code first check callouts_closed(), then hold an OutsideScope and
 * go through callout(). An error kept in callout_error_ waits until rethrow_callout_error() throws
 * it.
 */
#include "sim/machine_board.hpp"

#include <utility>

namespace sim {

namespace {
int device_slot(Line line) { return line == Line::console ? 0 : 1; }
}  // namespace

// Calls leave_outside() only if its own enter_outside() returned true, so a scope that did not
// enter leaves the state as it found it, also when an exception unwinds.
class MachineBoard::OutsideScope {
 public:
  explicit OutsideScope(MachineBoard &board) : board_(board), entered_(board.enter_outside()) {}
  ~OutsideScope() {
    if (entered_) {
      board_.leave_outside();
    }
  }
  OutsideScope(const OutsideScope &) = delete;
  OutsideScope &operator=(const OutsideScope &) = delete;
  OutsideScope(OutsideScope &&) = delete;
  OutsideScope &operator=(OutsideScope &&) = delete;

 private:
  MachineBoard &board_;
  bool entered_;
};

MachineBoard::MachineBoard() { hw_.set_events(this); }

// Runs before the members are destroyed, so hw_ has no pointer to a board whose observers are
// going away.
MachineBoard::~MachineBoard() { hw_.set_events(nullptr); }

void MachineBoard::rethrow_callout_error() {
  if (callout_error_) {
    // The exchange empties the slot before the throw, so one stored error is thrown once.
    std::rethrow_exception(std::exchange(callout_error_, nullptr));
  }
}

void MachineBoard::send_to_board(Line line, std::span<const std::uint8_t> bytes, Cycles at) {
  Usart &port = hw_.usart(line);
  // All bytes carry the same start time; the port's queue puts them end to end. On a free line,
  // three bytes at T end at T+D, T+2D and T+3D, with D = kDeviceCharacter.
  for (const std::uint8_t byte : bytes) {
    (void)port.inject(byte, at, kDeviceCharacter);
  }
}

void MachineBoard::send_error_to_board(Line line, RxError error, Cycles at) {
  (void)hw_.usart(line).inject_error(error, at, kDeviceCharacter);
}

void MachineBoard::attach(Line line, LineDevice *device) { devices_[device_slot(line)] = device; }

void MachineBoard::set_analog(AnalogSource source) { hw_.adc1.set_source(std::move(source)); }

void MachineBoard::call_at(Cycles at, std::function<void()> fn) {
  hw_.scheduler.call_at(at, [this, fn = std::move(fn)] {
    // Checked when the callback fires, not when it is queued, so callbacks still waiting at the
    // close are dropped.
    if (callouts_closed()) {
      return;
    }
    const OutsideScope scope(*this);
    callout([&fn] { fn(); });
  });
}

void MachineBoard::observe_lines(std::function<void(const LineByte &)> observer) {
  line_observers_.push_back(std::move(observer));
}

void MachineBoard::observe_pins(std::function<void(const PinChange &)> observer) {
  pin_observers_.push_back(std::move(observer));
}

void MachineBoard::observe_line_errors(std::function<void(const LineError &)> observer) {
  error_observers_.push_back(std::move(observer));
}

void MachineBoard::observe_rule_breaks(std::function<void(const RuleBreak &)> observer) {
  rule_observers_.push_back(std::move(observer));
}

std::optional<std::uint32_t> MachineBoard::peek(std::uint32_t address, unsigned size) const {
  std::uint32_t value = 0;
  if (!hw_.bus().peek(address, size, value)) {
    return std::nullopt;
  }
  return value;
}

void MachineBoard::on_line_byte(const LineByte &byte) {
  if (callouts_closed()) {
    return;
  }
  const OutsideScope scope(*this);
  for (const auto &observer : line_observers_) {
    callout([&observer, &byte] { observer(byte); });
  }
  // The slot is read after the observers have run, and received bytes stop at the observers.
  LineDevice *const device = devices_[device_slot(byte.line)];
  if (byte.dir == Direction::tx && device != nullptr) {
    callout([device, &byte] { device->on_byte_from_board(byte.byte, byte.t); });
  }
}

void MachineBoard::on_pin_change(const PinChange &change) {
  if (pin_observers_.empty() || callouts_closed()) {
    return;
  }
  const OutsideScope scope(*this);
  for (const auto &observer : pin_observers_) {
    callout([&observer, &change] { observer(change); });
  }
}

void MachineBoard::on_line_error(const LineError &error) {
  if (error_observers_.empty() || callouts_closed()) {
    return;
  }
  const OutsideScope scope(*this);
  for (const auto &observer : error_observers_) {
    callout([&observer, &error] { observer(error); });
  }
}

void MachineBoard::tell_rule_break(const RuleBreak &broken) {
  if (rule_observers_.empty() || callouts_closed()) {
    return;
  }
  const OutsideScope scope(*this);
  for (const auto &observer : rule_observers_) {
    callout([&observer, &broken] { observer(broken); });
  }
}

}  // namespace sim
