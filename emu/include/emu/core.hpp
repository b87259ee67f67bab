// The emulated Cortex-M3 (r1p1): the image's Thumb-2 code run instruction by instruction, each at its cycle cost
// (emu/timing.hpp), on the board's registers through System, with the exception model, memory map and board time
// of its own.
//
// Supported: code from flash (512 KiB at 0x08000000, aliased at 0) and SRAM (48 KiB at 0x20000000, with its
// bit-band alias at 0x22000000); the peripheral and system regions through System; exceptions from System (SysTick,
// IRQs, NMI, PendSV) and SVC, taken at any instruction boundary (inside an IT block too: ITSTATE is stacked); late
// arrival, tail-chaining and pop pre-emption; EXC_RETURN to thread/MSP, handler and thread/PSP; PRIMASK, BASEPRI,
// FAULTMASK, PRIGROUP; frames aligned as CCR.STKALIGN says; WFI (sleeps to the next event or pending exception),
// WFE and SEV with the event register; CCR.DIV_0_TRP and UNALIGN_TRP.
// Not supported: the configurable fault handlers (every fault stops the run with a report naming the exception
// the chip would take), the MPU, sleep-on-exit, LDM/STM and divides abandoned for an interrupt (they complete).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emu/elf.hpp"
#include "emu/memory.hpp"
#include "emu/observer.hpp"
#include "emu/system.hpp"

namespace emu {


namespace exc {
constexpr int thread = 0;
constexpr int nmi = 2;
constexpr int hard_fault = 3;
constexpr int mem_manage = 4;
constexpr int bus_fault = 5;
constexpr int usage_fault = 6;
constexpr int svcall = 11;
constexpr int pendsv = 14;
constexpr int systick = 15;
constexpr int irq0 = 16;
constexpr int count = 128;  // 16 core exceptions and up to 112 lines; the STM32F103 has 60
}  // namespace exc

enum class FaultKind : std::uint8_t {
  hard_fault,           // a fault whose own handler can't run, a bad EXC_RETURN or vector: escalated
  default_handler,      // the image's Default_Handler was reached
  bus_fault,            // access to an address nothing answers (escalated to HardFault, as on the chip)
  unclocked,            // access to a unit whose clock is off
  invalid_instruction,  // undefined instruction (UsageFault, escalated to HardFault)
  lockup,               // a fault while HardFault (or NMI) runs
  breakpoint,           // BKPT with no debugger
  chip_rule,            // the firmware broke a rule of the chip that leaves it undefined
  emulator,             // the emulator stopped for a reason of its own
};

struct FaultReport {
  FaultKind kind = FaultKind::emulator;
  std::string cause;  // one line: what happened
  int exception = 0;  // the exception the chip takes (3 when escalated), or the one running (Default_Handler)
  std::uint32_t pc = 0, lr = 0, xpsr = 0, sp = 0;
  std::optional<std::uint32_t> address;  // the faulting data or fetch address
  std::vector<std::uint32_t> branches;   // the last 16 branch targets, oldest first (a loop's repeats as one)
  std::uint64_t time = 0;                // board time of the stop
  std::string text() const;
};

const char *to_string(FaultKind kind);
std::string exception_name(int exception);

struct ExceptionCounters {
  std::uint64_t entries = 0;
  std::uint64_t instructions = 0;   // in this handler, not counting handlers that preempted it
  std::uint64_t cycles = 0;         // board cycles, entry and return included
  std::uint64_t worst_latency = 0;  // board cycles from pending to the handler's first instruction
};

struct Stats {
  std::array<ExceptionCounters, exc::count> exceptions{};  // [0]: thread mode
  std::uint64_t instructions = 0;
  std::uint64_t cycles = 0;              // board cycles since reset
  std::uint32_t lowest_sp = 0xFFFFFFFF;  // lowest frame pushed by an exception entry
  std::uint64_t skipped_passes = 0;      // polling passes jumped over
  std::uint64_t skipped_instructions = 0;  // their instructions, counted in `instructions` but not run
  double handler_share() const;          // share of cycles spent in handlers, 0..1
};

struct Registers {
  std::array<std::uint32_t, 16> r{};  // r13 is the active stack pointer, r15 the pc
  std::uint32_t xpsr = 0, primask = 0, basepri = 0, control = 0, msp = 0, psp = 0;
  int exception = 0;  // the running exception (0: thread mode)
};

enum class Stop : std::uint8_t {
  deadline,    // board time reached the deadline
  fault,       // the core faulted: fault() has the report
  breakpoint,  // pc reached a breakpoint; the instruction there has not run
  watchpoint,  // an instruction wrote into a watched range and completed; watch_address() says where
  step,        // step(): one instruction done
  halted,      // request_halt() stopped the run
};

// The registers a debugger sees, in gdb's order for an M-profile core (its register numbers).
enum class CoreRegister : std::uint8_t {
  r0 = 0,
  sp = 13,
  lr = 14,
  pc = 15,
  xpsr = 16,
  msp = 17,
  psp = 18,
  primask = 19,
  basepri = 20,
  faultmask = 21,
  control = 22,
};
constexpr int core_register_count = 23;

class Core {
 public:
  struct Options {
    bool skip_polling = true;  // jump over identical polling passes to the next event
  };
  static constexpr std::uint32_t stack_paint = 0xCCCCCCCC;  // what SRAM holds at reset, for the high-water check
  // What R0-R12 (reset_register_paint + n) and PSP hold at reset, which the architecture leaves unknown: addresses
  // nothing answers at, so that a pointer or limit taken from them faults.
  static constexpr std::uint32_t reset_register_paint = 0x0BAD0000;
  static constexpr std::uint32_t reset_psp_paint = 0x0BAD0010;

  explicit Core(System &system, Options options);
  explicit Core(System &system) : Core(system, Options{}) {}
  Core(const Core &) = delete;
  Core &operator=(const Core &) = delete;
  ~Core();

  // Writes an image's loadable segments into flash (erased flash reads 0xFF). Throws ElfError for a segment
  // outside flash. The symbol Default_Handler, if the image has it, stops the run when reached.
  void load(const Elf &elf);
  // Power-on reset: SRAM painted, R0-R12 and PSP painted, the other registers at their reset values, MSP and PC from
  // words 0 and 1 at address 0 (flash).
  void reset();
  // Runs until board time reaches the deadline (to within one instruction or exception entry) or a fault stops the
  // core.
  Stop run_until(std::uint64_t deadline);

  // --- debugging ------------------------------------------------------------------------------------------
  // One instruction, with the board time it takes (a WFI sleeps until an interrupt is pending). No exception is
  // taken during a step, as a debugger masks them while stepping: a pending one is taken by the next run. A
  // watchpoint hit is reported instead of step. Breakpoints don't stop a step.
  Stop step();
  // PC breakpoints, checked before each instruction (so the first instruction of a run stops too). While
  // breakpoints or watchpoints are set, the polling-loop skip is off.
  void add_breakpoint(std::uint32_t address);
  void remove_breakpoint(std::uint32_t address);
  // Write watchpoints on flash or SRAM: the run stops after the instruction that wrote into
  // [address, address + length), with the pc at the next one. Stores of exception entry and DMA don't hit.
  void add_watchpoint(std::uint32_t address, std::uint32_t length);
  void remove_watchpoint(std::uint32_t address, std::uint32_t length);
  // The lowest byte of the last watchpoint stop's write that lies in the watched range.
  [[nodiscard]] std::uint32_t watch_address() const;
  // Stops the run in progress before its next instruction (or the next run before it starts): Stop::halted. For
  // a callback the run calls, such as a model's or an observer's.
  void request_halt();
  // Stops the core with a fault of `kind` and `cause` at the next instruction (pc as it stands), for what the board
  // finds outside an instruction: a model's event or a debugger's write that broke a chip rule.
  void stop_for(FaultKind kind, std::string cause);

  [[nodiscard]] std::uint32_t read_register(CoreRegister reg) const;
  // xpsr: the flags and execution state (the exception number is the core's own); pc: bit 0 is set.
  void write_register(CoreRegister reg, std::uint32_t value);
  // Memory as the core sees it: flash and SRAM from the core's memory (flash writable here, as a debugger's
  // programming), the bit-band alias, peripherals and system region through System with their side effects.
  // An aligned 1, 2 or 4 byte range outside memory is one access of that size. False when any of it is
  // unmapped (the bytes before that may have been read or written).
  bool debug_read(std::uint32_t address, std::span<std::uint8_t> out);
  bool debug_write(std::uint32_t address, std::span<const std::uint8_t> in);

  // Told whenever the running exception changes (0: thread mode), at the board time of the change: an entry at
  // the start of its stacking, a return after its unstacking, a tail-chain once, with the new exception.
  void observe_exceptions(std::function<void(int exception, std::uint64_t time)> observer);

  // Told of every instruction run and every change of the running exception (emu/observer.hpp), until set to
  // nullptr; the observer outlives the runs it watches.
  void observe_instructions(InstructionObserver *observer);

  const std::optional<FaultReport> &fault() const;
  const Stats &stats() const;
  Registers registers() const;
  std::uint64_t time() const;
  // The lowest address below top that is no longer stack_paint, scanning down from top to bottom: the stack's
  // high-water mark (top when the stack was never used).
  std::uint32_t painted_low_water(std::uint32_t bottom, std::uint32_t top) const;

  // The core's own memory (flash, SRAM) for the board's DMA and peeks: false when the range is not all in one.
  bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) const;
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> in);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace emu
