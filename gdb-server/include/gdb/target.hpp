// What the GDB server needs of a core it debugs: registers, memory, one
// instruction, a stretch of board time with PC breakpoints and write
// watchpoints, and reset. The server owns no thread and never runs the target
// on its own: it asks for one step, or for a slice, from the caller's loop.
#ifndef BENCH_GDB_TARGET_HPP
#define BENCH_GDB_TARGET_HPP

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace gdb {

// The registers in the order the target description gives them to gdb (its
// `p`/`P` numbers and the `g` packet's layout): the m-profile core, then the
// m-system registers.
enum class Reg : int {
  r0 = 0,
  r12 = 12,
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
inline constexpr int kRegisterCount = 23;

// Why the target stopped running.
struct Stop {
  enum class Kind {
    none,        // the slice's board time ran out: still running
    step,        // one instruction done
    breakpoint,  // PC reached a breakpoint; the instruction there has not run
    watchpoint,  // an instruction wrote into a watched range and has completed
                 // (PC at the next one), as the Cortex-M3's DWT stops
    trap,        // the core itself stopped (a BKPT instruction): SIGTRAP
    fault,       // the core cannot go on (an emulator failure, a lock-up): SIGSEGV
  };
  Kind kind = Kind::none;
  // watchpoint: the lowest written byte that lies in the watched range
  std::uint32_t data_address = 0;
};

struct BoardTime {
  std::uint64_t cycles = 0;
  std::uint64_t cycles_per_second = 1;
};

class DebugTarget {
 public:
  DebugTarget() = default;
  virtual ~DebugTarget() = default;
  DebugTarget(const DebugTarget &) = delete;
  DebugTarget &operator=(const DebugTarget &) = delete;
  DebugTarget(DebugTarget &&) = delete;
  DebugTarget &operator=(DebugTarget &&) = delete;

  virtual std::uint32_t read_register(Reg reg) = 0;
  virtual void write_register(Reg reg, std::uint32_t value) = 0;

  // Memory as the core sees it, peripherals included: a read of a register
  // with a side effect has it. One call is one access where the range is 1,
  // 2 or 4 bytes at an aligned address (gdb's `x/wx` on a register is a word
  // access). False when any of the range is unmapped; nothing is changed then.
  virtual bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) = 0;
  virtual bool write_memory(std::uint32_t address, std::span<const std::uint8_t> in) = 0;

  // One instruction (with the board time it takes: a WFI lasts until the
  // interrupt that wakes the core, the models running meanwhile).
  // Breakpoints do not stop a step; a watchpoint it hits is reported
  // instead of `step`.
  virtual Stop step() = 0;
  // Runs until `budget` cycles of board time have passed or something stops
  // it. Breakpoints are looked at before every instruction, the first one
  // too, so that a slice that ends just before a breakpoint stops at it in
  // the next slice (gdb steps off a breakpoint itself before continuing).
  virtual Stop resume(std::uint64_t budget) = 0;

  // PC breakpoints (gdb's software and hardware breakpoints alike) and write
  // watchpoints, as sets: the server inserts each address or range once.
  virtual void insert_breakpoint(std::uint32_t address) = 0;
  virtual void remove_breakpoint(std::uint32_t address) = 0;
  virtual void insert_watchpoint(std::uint32_t address, std::uint32_t length) = 0;
  virtual void remove_watchpoint(std::uint32_t address, std::uint32_t length) = 0;

  // The board's reset: the core starts over at the reset entry, not yet
  // running it. Board time goes on.
  virtual void reset() = 0;
  [[nodiscard]] virtual BoardTime time() const = 0;

  // A `monitor` command the server does not know itself: appends its output
  // and returns true, or returns false when the target doesn't know it either.
  virtual bool monitor(std::string_view command, std::string &output) {
    (void)command;
    (void)output;
    return false;
  }
  // One line a command, for `monitor help`.
  [[nodiscard]] virtual std::string monitor_help() const { return {}; }
};

}  // namespace gdb

#endif  // BENCH_GDB_TARGET_HPP
