// The Cortex-M3's architectural state as the instructions see it, and what an instruction tells the core when it
// does more than compute: a branch, an exception to take, a hint. The core (run loop, exceptions, debug access)
// owns one Cpu; the instruction set (isa_*.cpp) reads and writes it through the fields and helpers here.
#pragma once

#include <array>
#include <cstdint>

namespace emu {

class Memory;

// Why an instruction did not simply complete. The core acts on it after the instruction's execute returns.
enum class Event : std::uint8_t {
  none,
  svc,             // SVC #imm: SVCall is taken before the next instruction
  bkpt,            // BKPT #imm: a debugger's stop (a fault with none attached)
  undefined,       // UDF, or an encoding the Cortex-M3 does not have: UsageFault (UNDEFINSTR)
  invalid_state,   // an interworking branch to an even address: UsageFault (INVSTATE)
  unaligned,       // LDM/STM/LDRD/STRD/LDREX/STREX (or any access with UNALIGN_TRP) off its alignment: UsageFault
  divide_by_zero,  // SDIV/UDIV by zero with CCR.DIV_0_TRP set: UsageFault (DIVBYZERO)
  bus_fault,       // a memory access failed: Memory::fault() says where and why
  exc_return,      // an interworking branch to 0xFxxxxxxx in handler mode: Cpu::exc_return holds the value
  wfi,             // sleep until an exception is pending
  wfe,             // sleep until an event (SEV, an exception) or return at once if the event register is set
  sev,             // set the event register
  masks_changed,   // MSR or CPS wrote PRIMASK, BASEPRI, FAULTMASK or CONTROL: pending exceptions are looked at again
};

namespace cond {
constexpr std::uint8_t eq = 0, ne = 1, cs = 2, cc = 3, mi = 4, pl = 5, vs = 6, vc = 7;
constexpr std::uint8_t hi = 8, ls = 9, ge = 10, lt = 11, gt = 12, le = 13, al = 14;
}  // namespace cond

struct Cpu {
  // r[13] is the active stack pointer (the other one is in msp or psp); while an instruction executes, r[15] reads
  // as its address + 4 (the architecture's PC value in Thumb state). Execute never writes r[15]: it writes next_pc.
  std::array<std::uint32_t, 16> r{};
  // The address of the next instruction. The core sets it to this instruction's address + size before execute;
  // a branch writes its target there (through the helpers below).
  std::uint32_t next_pc = 0;
  bool n = false, z = false, c = false, v = false, q = false;  // APSR
  std::uint8_t itstate = 0;                                   // EPSR.IT[7:0]; 0 outside an IT block
  std::uint32_t ipsr = 0;                                     // the running exception (0: thread mode)
  std::uint32_t primask = 0, basepri = 0, faultmask = 0, control = 0;
  std::uint32_t msp = 0, psp = 0;  // the banked stack pointers; the active one is r[13], its bank is stale

  Memory *mem = nullptr;

  // Set by the core from the SCB's CCR before a run (the instruction set only reads them).
  bool div_0_trap = false;
  bool unalign_trap = false;

  // The local exclusive monitor (LDREX/STREX/CLREX; cleared by exception entry and return).
  bool exclusive_open = false;
  std::uint32_t exclusive_address = 0;

  // Outputs of one instruction's execute; the core clears them before each.
  Event event = Event::none;
  std::uint32_t exc_return = 0;    // with Event::exc_return
  std::uint32_t event_imm = 0;     // SVC and BKPT: the immediate
  std::uint32_t extra_cycles = 0;  // data-dependent cycles beyond the instruction's table cost (divide, long multiply)

  // --- flags -------------------------------------------------------------------------------------------------
  [[nodiscard]] std::uint32_t apsr() const {
    return (std::uint32_t{n} << 31U) | (std::uint32_t{z} << 30U) | (std::uint32_t{c} << 29U) |
           (std::uint32_t{v} << 28U) | (std::uint32_t{q} << 27U);
  }
  void set_apsr(std::uint32_t value) {
    n = (value >> 31U) & 1U;
    z = (value >> 30U) & 1U;
    c = (value >> 29U) & 1U;
    v = (value >> 28U) & 1U;
    q = (value >> 27U) & 1U;
  }
  void set_nz(std::uint32_t result) {
    n = (result >> 31U) != 0;
    z = result == 0;
  }
  // EPSR: T (always 1 while running) and ITSTATE in its two places.
  [[nodiscard]] std::uint32_t epsr() const {
    return (1U << 24U) | ((std::uint32_t{itstate} & 0x3U) << 25U) | ((std::uint32_t{itstate} & 0xFCU) << 8U);
  }
  [[nodiscard]] std::uint32_t xpsr() const { return apsr() | epsr() | (ipsr & 0x1FFU); }
  static std::uint8_t itstate_of(std::uint32_t xpsr) {
    return static_cast<std::uint8_t>(((xpsr >> 25U) & 0x3U) | ((xpsr >> 8U) & 0xFCU));
  }

  // ConditionPassed() for a 4-bit condition (15 passes, as AL: the decoder gives no other meaning to it).
  [[nodiscard]] bool passed(std::uint8_t condition) const {
    if (condition >= cond::al) {
      return true;
    }
    bool result = false;
    switch (condition >> 1U) {
      case 0: result = z; break;
      case 1: result = c; break;
      case 2: result = n; break;
      case 3: result = v; break;
      case 4: result = c && !z; break;
      case 5: result = n == v; break;
      case 6: result = !z && n == v; break;
      default: break;
    }
    return (condition & 1U) != 0 ? !result : result;
  }
  [[nodiscard]] bool in_it_block() const { return (itstate & 0xFU) != 0; }
  // ITAdvance(): the IT block's next instruction, or its end.
  static constexpr std::uint8_t it_advanced(std::uint8_t it) {
    return (it & 7U) == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>((it & 0xE0U) | ((it << 1U) & 0x1FU));
  }

  // --- branches ----------------------------------------------------------------------------------------------
  // B, BL, CBZ/CBNZ, TBB/TBH, and ALUWritePC (ADD PC / MOV PC, 16-bit): bit 0 ignored (BranchWritePC).
  void branch(std::uint32_t target) { next_pc = target & ~1U; }
  // BX, BLX (register), and LoadWritePC (LDR PC, POP {PC}, LDM with PC): an EXC_RETURN value in handler mode
  // returns from the exception; bit 0 clear is a UsageFault (INVSTATE) at the target.
  void branch_exchange(std::uint32_t target) {
    if (ipsr != 0 && (target & 0xF0000000U) == 0xF0000000U) {
      event = Event::exc_return;
      exc_return = target;
      return;
    }
    if ((target & 1U) == 0) {
      event = Event::invalid_state;
      next_pc = target;
      return;
    }
    next_pc = target & ~1U;
  }

  // --- stack pointers ----------------------------------------------------------------------------------------
  // The process stack is in use in thread mode with CONTROL.SPSEL set.
  [[nodiscard]] bool on_process_stack() const { return ipsr == 0 && (control & 2U) != 0; }
  [[nodiscard]] std::uint32_t read_msp() const { return on_process_stack() ? msp : r[13]; }
  [[nodiscard]] std::uint32_t read_psp() const { return on_process_stack() ? r[13] : psp; }
  void write_msp(std::uint32_t value) {
    if (on_process_stack()) {
      msp = value & ~3U;
    } else {
      r[13] = value & ~3U;
    }
  }
  void write_psp(std::uint32_t value) {
    if (on_process_stack()) {
      r[13] = value & ~3U;
    } else {
      psp = value & ~3U;
    }
  }
  // The banked copy of the active stack pointer brought up to date (before the selection changes).
  void bank_sp() {
    if (on_process_stack()) {
      psp = r[13];
    } else {
      msp = r[13];
    }
  }
  // CONTROL as MSR writes it (nPRIV bit 0, SPSEL bit 1; SPSEL is ignored in handler mode) and as exception
  // entry and return change it: the active stack pointer follows.
  void set_control(std::uint32_t value) {
    bank_sp();
    control = ipsr == 0 ? (value & 3U) : ((control & 2U) | (value & 1U));
    r[13] = on_process_stack() ? psp : msp;
  }
  // Handler or thread mode changes the active stack pointer: the core calls this around ipsr changes.
  void set_ipsr(std::uint32_t exception) {
    bank_sp();
    ipsr = exception;
    r[13] = on_process_stack() ? psp : msp;
  }
};

}  // namespace emu
