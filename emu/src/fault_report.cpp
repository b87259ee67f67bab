// The fault report and the names it uses.
#include <array>

#include "core_impl.hpp"

namespace emu {

// Turns a stopped run's FaultReport into readable text. FaultReport::text puts the report together
// line by line, taking the wording of the kind from to_string and the name of the exception from
// exception_name. exception_name also serves the code that words the fault causes, so a changed
// name shows up in both places.
const char *to_string(FaultKind kind) {
  switch (kind) {
    case FaultKind::hard_fault:
      return "hard fault";
    case FaultKind::default_handler:
      return "Default_Handler reached";
    case FaultKind::bus_fault:
      return "bus fault";
    case FaultKind::unclocked:
      return "access to an unclocked unit";
    case FaultKind::invalid_instruction:
      return "invalid instruction";
    case FaultKind::lockup:
      return "lockup";
    case FaultKind::breakpoint:
      return "breakpoint";
    case FaultKind::chip_rule:
      return "chip rule broken";
    case FaultKind::emulator:
      return "emulator failure";
  }
  return "?";
}

std::string exception_name(int exception) {
  static constexpr std::array<const char *, 16> core{"thread mode", "Reset",        "NMI",          "HardFault",
                                                     "MemManage",   "BusFault",     "UsageFault",   "exception 7",
                                                     "exception 8", "exception 9",  "exception 10", "SVCall",
                                                     "DebugMon",    "exception 13", "PendSV",       "SysTick"};
  // Numbers 0 to 15 belong to the core and index the table directly; those above are external
  // interrupts, counted from exc::irq0.
  if (exception >= 0 && exception < 16) {
    return core[static_cast<std::size_t>(exception)];
  }
  return "IRQ" + std::to_string(exception - exc::irq0);
}

std::string FaultReport::text() const {
  std::string s = "emulated core stopped: ";
  s += to_string(kind);
  s += ": " + cause + "\n";
  s += "  exception " + std::to_string(exception) + " (" + exception_name(exception) + ") at board time " +
       std::to_string(time) + " cycles\n";
  s += "  pc " + hex(pc) + "  lr " + hex(lr) + "  xpsr " + hex(xpsr) + "  sp " + hex(sp) + "\n";
  // Left out for faults that have no address, such as an SVC that can't preempt.
  if (address) {
    s += "  fault address " + hex(*address) + "\n";
  }
  s += "  last branch targets, oldest first:";
  for (const auto b : branches) {
    s += " " + hex(b);
  }
  s += "\n";
  return s;
}

}  // namespace emu
