// What the core can tell of each instruction it runs, for tools that need every one (a profiler, a coverage
// recorder). While an observer is set the core runs its exact per-instruction path (no straight-run pricing, no
// polling-loop skip, neither of which changes the cycles or the board's behaviour); while none is set the run
// loop tests for it once per run, outside the loop.
//
// Board time runs on between the calls: an instruction's own cycles end at its Retired::time; what comes between
// two instructions (sleeping in WFI, an exception's stacking or unstacking) is told by the time of the next call,
// so a tool charging each time difference to what ran last charges sleep to the WFI and entry and return to the
// handler, as Stats does.
#pragma once

#include <cstdint>

namespace emu {

struct Insn;  // emu/insn.hpp: what the instruction is (its kind, size, the registers it writes)

struct Retired {
  std::uint32_t pc = 0;    // the instruction's address
  std::uint32_t next = 0;  // where execution goes on (an exception return or entry is told apart, after this)
  const Insn *insn = nullptr;
  std::uint64_t time = 0;  // board time when its cycles have passed
  std::uint32_t cycles = 0;  // board cycles it was charged, waits and a branch's refill included
  std::uint32_t waits = 0;   // of them, the waits of the flash and the buses (board cycles)
  bool executed = true;      // false: its IT condition failed, it only took its issue cycle
  bool in_it = false;        // it ran under an IT block's condition
};

enum class ExceptionChange : std::uint8_t {
  entry,       // the exception preempts what runs (stacking starts at `time`)
  tail_chain,  // the one that returned hands its frame to this one (at `time`)
  exit,        // the running one returned to `exception` (0: thread mode), its unstacking done at `time`
};

class InstructionObserver {
 public:
  virtual ~InstructionObserver() = default;
  virtual void retired(const Retired &r) = 0;
  virtual void exception(ExceptionChange change, int exception, std::uint64_t time) = 0;

 protected:
  InstructionObserver() = default;
  InstructionObserver(const InstructionObserver &) = default;
  InstructionObserver &operator=(const InstructionObserver &) = default;
};

}  // namespace emu
