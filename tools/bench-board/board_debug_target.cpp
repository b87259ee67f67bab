/*
 * Carries a debugger's requests out on the board's core. Register, memory, breakpoint and
 * watchpoint calls go straight to the core, while step() and resume() run the board and pass its
 * stop through stop_of(), which puts it in gdb's terms. The core's fault report is read in several
 * places: stop_of(), write_memory() and the "fault" monitor command. After a reset() the next
 * fault is told to the callback again.
 */
#include "board_debug_target.hpp"

#include "sim/time.hpp"

namespace runner {

// gdb's register numbers are the core's own (both follow the M-profile target description).
static_assert(static_cast<int>(gdb::Reg::control) == static_cast<int>(emu::CoreRegister::control));
// The casts in read_register() and write_register() need both enums to number alike. The two
// asserts pin one member and the count, so a change of order has to be made in both enums.
static_assert(gdb::kRegisterCount == emu::core_register_count);

std::uint32_t BoardDebugTarget::read_register(gdb::Reg reg) {
  return board_.core().read_register(static_cast<emu::CoreRegister>(reg));
}

void BoardDebugTarget::write_register(gdb::Reg reg, std::uint32_t value) {
  board_.core().write_register(static_cast<emu::CoreRegister>(reg), value);
}

bool BoardDebugTarget::read_memory(std::uint32_t address, std::span<std::uint8_t> out) {
  return board_.core().debug_read(address, out);
}

// A write that breaks a chip rule leaving the chip undefined ends the run, as the firmware's own would: the
// board's state means nothing after it.
bool BoardDebugTarget::write_memory(std::uint32_t address, std::span<const std::uint8_t> in) {
  // The rules are checked right after the write, so a broken one throws before the caller gets a
  // result. A fault of another kind does not throw: the write's own result is returned.
  const bool written = board_.core().debug_write(address, in);
  if (board_.check_rules() == emu::Stop::fault) {
    const std::optional<emu::FaultReport> &fault = board_.core().fault();
    if (fault && fault->kind == emu::FaultKind::chip_rule) {
      throw emu::CoreFault(*fault);
    }
  }
  return written;
}

// Only the fault case leaves the switch, since the report decides between a trap and a fault. A
// default Stop means that the slice ended with nothing to report.
gdb::Stop BoardDebugTarget::stop_of(emu::Stop stop) {
  switch (stop) {
    case emu::Stop::deadline:
      return {};
    case emu::Stop::breakpoint:
      return {gdb::Stop::Kind::breakpoint, 0};
    case emu::Stop::watchpoint:
      return {gdb::Stop::Kind::watchpoint, board_.core().watch_address()};
    case emu::Stop::step:
      return {gdb::Stop::Kind::step, 0};
    case emu::Stop::halted:
      return {gdb::Stop::Kind::trap, 0};
    case emu::Stop::fault:
      break;
  }
  const std::optional<emu::FaultReport> &fault = board_.core().fault();
  if (fault && fault->kind == emu::FaultKind::breakpoint) {
    return {gdb::Stop::Kind::trap, 0};  // a BKPT in the image: gdb's SIGTRAP, not a crash
  }
  // The flag goes up before the call and stays up until reset(): a core that faults on every
  // further step gives gdb a fault each time, but the callback hears of it once.
  if (fault && on_fault_ && !fault_told_) {
    fault_told_ = true;
    on_fault_(*fault);
  }
  return {gdb::Stop::Kind::fault, 0};
}

gdb::Stop BoardDebugTarget::step() { return stop_of(board_.step()); }

gdb::Stop BoardDebugTarget::resume(std::uint64_t budget) { return stop_of(board_.run_until_stop(budget)); }

void BoardDebugTarget::insert_breakpoint(std::uint32_t address) { board_.core().add_breakpoint(address); }

void BoardDebugTarget::remove_breakpoint(std::uint32_t address) { board_.core().remove_breakpoint(address); }

void BoardDebugTarget::insert_watchpoint(std::uint32_t address, std::uint32_t length) {
  board_.core().add_watchpoint(address, length);
}

void BoardDebugTarget::remove_watchpoint(std::uint32_t address, std::uint32_t length) {
  board_.core().remove_watchpoint(address, length);
}

void BoardDebugTarget::reset() {
  board_.reset_core();
  fault_told_ = false;
}

gdb::BoardTime BoardDebugTarget::time() const { return {board_.now(), sim::kCoreClockHz}; }

// The command must match exactly. For an unknown one the result is false and `output` is left as
// it was.
bool BoardDebugTarget::monitor(std::string_view command, std::string &output) {
  if (command == "fault") {
    const std::optional<emu::FaultReport> &fault = board_.core().fault();
    output = fault ? fault->text() : "no fault\n";
    return true;
  }
  if (command == "exception") {
    const int e = board_.core().registers().exception;
    output = "exception " + std::to_string(e) + " (" + emu::exception_name(e) + ")\n";
    return true;
  }
  return false;
}

std::string BoardDebugTarget::monitor_help() const {
  return "exception: the exception the core runs (0: thread mode)\n"
         "fault: the report of the core's fault, if it has one\n";
}

}  // namespace runner
