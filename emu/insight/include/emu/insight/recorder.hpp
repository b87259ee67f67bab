// The core's observations gathered for a profile and a coverage report: every instruction address's own costs
// and outcomes, and the calls between the image's functions with their inclusive costs.
//
// Costs: each time difference between two observations is charged to what ran last in the running context (sleep
// in WFI to the WFI, stacking and tail-chaining to the handler's first instruction, unstacking to its returning
// one), so a handler's costs add up to the core's own figures of it (Stats). Each exception runs in a context of
// its own: its handler is a root, and nothing it costs is charged to the code it interrupted.
//
// Calls, as the core shows them: a BL or BLX enters the function at its target and is expected back at the
// instruction after it; a branch of any kind to an address a call is expected back at returns there (BX LR,
// POP {..., PC}, LDR PC); any other branch into another function is a tail call, which returns where the
// function it left would have.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "emu/insight/image_map.hpp"
#include "emu/core.hpp"
#include "emu/insn.hpp"
#include "emu/observer.hpp"

namespace emu::insight {

struct Cost {
  std::uint64_t cycles = 0;        // board cycles
  std::uint64_t instructions = 0;
  std::uint64_t waits = 0;         // board cycles of flash and bus waits, within cycles
  Cost &operator+=(const Cost &o) {
    cycles += o.cycles;
    instructions += o.instructions;
    waits += o.waits;
    return *this;
  }
  friend Cost operator-(Cost a, const Cost &b) {
    a.cycles -= b.cycles;
    a.instructions -= b.instructions;
    a.waits -= b.waits;
    return a;
  }
  friend bool operator==(const Cost &, const Cost &) = default;
};

// What happened at one code address.
struct AddressRecord {
  Cost self;
  std::uint64_t executed = 0;  // runs with the condition passed
  // A decision made here: a conditional branch (taken: it branched) or an IT block (taken: its first
  // instruction's condition held).
  bool decision = false;
  std::uint64_t taken = 0, not_taken = 0;
};

struct CallArc {
  std::uint64_t calls = 0;
  Cost inclusive;  // the callee's costs and those of what it called, in this caller's context
};

class Recorder final : public InstructionObserver {
 public:
  // function index into map.functions(); -1: code outside every function
  using CallKey = std::tuple<int, std::uint32_t, int>;  // caller, the call's address, callee

  Recorder(const ImageMap &map, std::uint64_t start_time);

  void retired(const Retired &r) override;
  void exception(ExceptionChange change, int exception, std::uint64_t time) override;
  // Charges the time since the last observation and closes the calls still open, as if they returned at `time`.
  // Once, after the run.
  void finish(std::uint64_t time);

  [[nodiscard]] const ImageMap &map() const { return map_; }
  // Every address that ran or was charged, with its record.
  [[nodiscard]] std::map<std::uint32_t, AddressRecord> addresses() const;
  [[nodiscard]] const std::map<CallKey, CallArc> &calls() const { return calls_; }
  // Each context's costs, by exception number (0: thread mode).
  [[nodiscard]] std::map<int, Cost> by_exception() const;
  [[nodiscard]] int function_index(std::uint32_t address) const;

 private:
  struct Frame {
    int function;
    std::uint32_t return_to;  // 0: the context's root
    bool tail;                // entered by a tail call
    CallKey key;
    Cost at_entry;            // the context's total then
  };
  struct Context {
    int exception;
    std::vector<Frame> frames;
    Cost total;
    std::optional<std::uint32_t> last;  // the last instruction run in it
  };

  void charge(std::uint32_t address, const Cost &c);
  void charge_gap(std::uint64_t time);
  void enter(Context &cx, int function, std::uint32_t return_to, bool tail, CallKey key);
  void leave(Context &cx);
  void follow_calls(Context &cx, const Retired &r);

  const ImageMap &map_;
  std::uint64_t last_time_;
  std::vector<Context> contexts_;
  AddressRecord &at(std::uint32_t address);
  // Flash (where the code runs) by halfword, anything else by address.
  std::vector<AddressRecord> flash_;
  std::unordered_map<std::uint32_t, AddressRecord> elsewhere_;
  std::map<CallKey, CallArc> calls_;
  std::array<Cost, exc::count> by_exception_{};
  std::optional<std::uint32_t> open_it_;  // an IT just run: its first instruction decides it
  std::uint64_t pending_ = 0;             // time with nothing run before it in its context: the next one's
};

}  // namespace emu::insight
