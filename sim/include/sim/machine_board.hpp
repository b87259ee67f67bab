// What both boards are, whatever runs their firmware: the hardware
// (sim::Machine) behind the board interface, with the outside wired to it:
// the stimuli on its lines and its analog input, the devices on its lines,
// the observers, the timed calls, and peek() at its bus. A board adds only
// how it runs firmware (run_for, and what it says of the firmware's symbols).
//
// Observers, devices and timed calls run on the board's own context, in
// board-time order, as call-outs: what one throws must not unwind through
// the board's run, so the first of it is kept for the board to throw once
// its run has stopped (rethrow_callout_error()).
#ifndef BENCH_SIM_MACHINE_BOARD_HPP
#define BENCH_SIM_MACHINE_BOARD_HPP

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "sim/board.hpp"
#include "sim/machine.hpp"

namespace sim {

class MachineBoard : public Board, private MachineEvents {
 public:
  MachineBoard(const MachineBoard &) = delete;
  MachineBoard &operator=(const MachineBoard &) = delete;
  MachineBoard(MachineBoard &&) = delete;
  MachineBoard &operator=(MachineBoard &&) = delete;
  ~MachineBoard() override;

  // sim::Board, all but running the firmware.
  [[nodiscard]] Cycles now() const final { return hw_.now(); }
  void send_to_board(Line line, std::span<const std::uint8_t> bytes, Cycles at) final;
  void send_error_to_board(Line line, RxError error, Cycles at) final;
  void attach(Line line, LineDevice *device) final;
  void set_analog(AnalogSource source) final;
  void call_at(Cycles at, std::function<void()> fn) final;
  void observe_lines(std::function<void(const LineByte &)> observer) final;
  void observe_pins(std::function<void(const PinChange &)> observer) final;
  void observe_line_errors(std::function<void(const LineError &)> observer) final;
  void observe_rule_breaks(std::function<void(const RuleBreak &)> observer) final;
  [[nodiscard]] std::optional<std::uint32_t> peek(std::uint32_t address, unsigned size) const final;

  // The hardware, for tests that look at a model.
  Machine &machine() { return hw_; }
  [[nodiscard]] const Machine &machine() const { return hw_; }
  // The first output pin changes (Machine::kPinHistoryKept of them); the
  // level of a pin now.
  [[nodiscard]] const std::vector<PinChange> &pin_history() const { return hw_.pin_history(); }
  [[nodiscard]] bool pin_level(char port, std::uint8_t pin) const { return hw_.gpio(port).pin_level(pin); }

 protected:
  MachineBoard();

  // Runs `fn`, a call-out; what it throws is kept (the first of it).
  template <typename Fn>
  void callout(Fn &&fn) {
    try {
      fn();
    } catch (...) {
      if (!callout_error_) {
        callout_error_ = std::current_exception();
      }
    }
  }
  // Throws what a call-out threw, once the board's run has stopped.
  void rethrow_callout_error();

  // A board that is going away runs no more call-outs.
  [[nodiscard]] virtual bool callouts_closed() const { return false; }
  // Around each run of call-outs: a board whose firmware's context has
  // something of its own in place (the host board: the firmware's stdout)
  // puts the outside's back, and says so; leave_outside() then restores it.
  virtual bool enter_outside() { return false; }
  virtual void leave_outside() {}

  // Tells the rule observers of a break with a defined but wrong result; a
  // board stops its firmware itself on one that leaves the chip undefined.
  void tell_rule_break(const RuleBreak &broken);

  Machine hw_;

 private:
  class OutsideScope;

  // MachineEvents.
  void on_line_byte(const LineByte &byte) override;
  void on_pin_change(const PinChange &change) override;
  void on_line_error(const LineError &error) override;

  std::vector<std::function<void(const LineByte &)>> line_observers_;
  std::vector<std::function<void(const PinChange &)>> pin_observers_;
  std::vector<std::function<void(const LineError &)>> error_observers_;
  std::vector<std::function<void(const RuleBreak &)>> rule_observers_;
  LineDevice *devices_[2] = {nullptr, nullptr};
  std::exception_ptr callout_error_;
};

}  // namespace sim

#endif  // BENCH_SIM_MACHINE_BOARD_HPP
