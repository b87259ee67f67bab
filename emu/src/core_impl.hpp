// The core's state and the rooms that share it: the run loop (core.cpp), exceptions and faults (exceptions.cpp),
// the polling-loop skip (poll_skip.cpp) and debug access (debug.cpp).
#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "code_cache.hpp"
#include "emu/core.hpp"
#include "emu/cpu.hpp"
#include "emu/insn.hpp"
#include "emu/memory.hpp"
#include "emu/observer.hpp"
#include "emu/timing.hpp"

namespace emu {

constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

std::string hex(std::uint32_t v);

struct Active {
  int exception;
  int priority;  // group priority at entry
  bool owned_by_system;
};

struct Core::Impl {
  Impl(System &s, Options o);

  System &system;
  Options options;
  Memory mem;
  Cpu cpu;
  CodeCache code{mem};
  std::uint32_t pc = 0;  // the next instruction
  std::uint32_t default_handler = 0xFFFFFFFFU;

  // --- time ------------------------------------------------------------------------------------------------
  std::uint64_t time = 0;
  std::uint64_t reset_time = 0;
  std::uint64_t deadline = 0;
  std::uint64_t next_event = never;
  // The run loop looks at the board (events, pending exceptions, the deadline, stops) when time reaches this;
  // 0 makes it look before the next instruction.
  std::uint64_t check_at = 0;
  std::uint64_t last_change = 0;
  std::uint64_t disturbances_seen = 0;  // mem.disturbances when last_change was last set from it  // board time of the last event or register write (pending exceptions date from it)
  unsigned cpi = 8;
  std::uint32_t flash_latency = 0;  // FLASH_ACR.LATENCY: the flash interface's wait states
  std::uint32_t wide_stall = 0;
  std::uint32_t flash_branch_wait = 0;
  bool clock_stale = true;  // the core clock and FLASH_ACR are read again at the next refresh
  bool check_pending = true;
  bool sleeping = false;
  bool event_register = false;
  // The pipelining and prefetch state the next instruction's cost depends on.
  std::uint8_t prev_pipe = 0;  // the last instruction's timing::pipe bits
  std::uint16_t prev_dest = 0;
  unsigned wide_run = 0;

  // --- exceptions --------------------------------------------------------------------------------------------
  std::vector<Active> active;
  std::array<std::uint64_t, exc::count> pending_since{};
  std::uint32_t vtor = 0, ccr = 0;  // the SCB words the core acts on, read afresh after a write
  std::function<void(int, std::uint64_t)> exception_observer;
  InstructionObserver *observer = nullptr;  // [instruction observer] set: the exact path runs and tells it

  // --- statistics (charged to the running exception at each change of it) ---------------------------------------
  Stats stats;
  std::uint64_t charged_instructions = 0;
  std::uint64_t charged_time = 0;

  // --- faults -----------------------------------------------------------------------------------------------
  std::optional<FaultReport> fault;
  std::array<std::uint32_t, 16> branches{};
  std::size_t branch_count = 0;
  std::uint32_t last_branch = 1;  // the newest entry (1, odd, while there is none): a loop's repeats compare to it

  // --- debugging ----------------------------------------------------------------------------------------------
  std::vector<std::uint32_t> breakpoints;
  bool stepping = false;
  bool halt_requested = false;
  std::optional<Stop> debug_stop;
  std::uint32_t watch_address = 0;
  bool step_started = false;  // the instruction a step runs has begun: a breakpoint there doesn't stop it

  // --- code written while an instruction ran: forgotten once it has completed ---------------------------------
  std::vector<std::pair<std::uint32_t, std::size_t>> code_to_forget;
  std::uint64_t code_changes = 0;  // code forgotten (written, or loaded): a pass kept from before may differ

  // --- the polling-loop skip ---------------------------------------------------------------------------------
  struct LoopHead {
    std::uint32_t address = 0xFFFFFFFFU;
    std::uint64_t time = 0;          // of the last visit
    std::uint64_t instructions = 0;  // stats.instructions then
    std::uint64_t quiet = 0;         // quiet_mark() then
    std::size_t depth = 0;           // exception nesting then
    std::array<std::uint32_t, 16> regs{};
    bool regs_valid = false;
    std::uint32_t misses = 0;  // quiet passes whose registers differed, in a row
    std::uint32_t noisy = 0;   // passes that were not quiet, in a row
    std::uint32_t wait = 0;    // visits to let pass before looking again (backing off)
    std::uint64_t reads = 0;   // mem.reads then
    std::uint64_t events = 0;  // events then
    // The last pass found to repeat: where it started (the registers, the masks, the nesting), its length, and
    // what it read. A later visit from the same registers whose reads would all give the same values starts that
    // same pass again, even after an interrupt or a store since.
    struct Repeating {
      bool valid = false;
      std::array<std::uint32_t, 16> regs{};
      std::array<std::uint32_t, 6> state{};  // loop_state()
      std::size_t depth = 0;
      std::uint64_t length = 0;
      std::uint64_t instructions = 0;
      std::size_t count = 0;
      std::uint64_t code_changes = 0;
      std::array<Memory::Read, 16> reads{};
      std::array<const std::uint8_t *, 16> hosts{};  // Memory::recheck_host of each
    } repeating;
  };
  std::array<LoopHead, 64> heads{};
  std::uint64_t disturbances = 0;  // events, exceptions, debugger writes: what may change a pass
  std::uint64_t events = 0;        // instructions that raised an event (SVC, WFI, WFE, SEV, a fault, ...)

  // --- the run loop (core.cpp) ---------------------------------------------------------------------------------
  template <bool Debug>
  void run_instructions();
  bool run_fast(Insn *c, std::uint32_t ca, std::uint64_t &t, std::uint32_t &p, std::uint8_t &last_pipe,
                std::uint16_t &last_dest, unsigned &wides, std::uint64_t &count, Insn *&last, std::uint32_t &last_at);
  bool look_at_board();  // false: the run ends here
  void looked_at_board(std::uint64_t seen);
  void refresh();
  void handle_event();
  void sleep_until_woken();
  void after_event(const Insn &in, std::uint32_t at);
  void forget_written_code();
  Stop run(std::uint64_t until);
  Stop finish_run();
  void charge();  // the instructions and time since the last change of exception, to the running one
  // A taken branch's refill and the flash's wait for its target's line; the target's width from its decoded
  // form when the caller has it, else from its first halfword.
  [[nodiscard]] std::uint32_t branch_cost(std::uint32_t target, bool target_wide) const {
    return timing::refill(target, target_wide) + (target < map::sram ? flash_branch_wait : 0U);
  }
  [[nodiscard]] std::uint32_t branch_cost(std::uint32_t target) const {
    const std::uint8_t *p = mem.host(target, 2);
    std::uint16_t hw = 0;
    if (p != nullptr) {
      std::memcpy(&hw, p, 2);
    }
    return branch_cost(target, is_wide(hw));
  }
  // The prefetch's stall on every second 32-bit instruction in a row from flash; `run` counts the row.
  [[nodiscard]] std::uint32_t pair_stall(std::uint8_t seq, unsigned &run) const {
    if ((seq & insn_seq::wide_flash) == 0) {
      run = 0;
      return 0;
    }
    run ^= 1U;  // 0 or 1: the second of a pair stalls
    return run == 0 ? wide_stall : 0U;
  }

  // --- exceptions (exceptions.cpp) ------------------------------------------------------------------------------
  [[nodiscard]] int current_exception() const { return active.empty() ? exc::thread : active.back().exception; }
  [[nodiscard]] int priority(int exception) const;
  int execution_priority(bool &masked);
  bool take_pending();
  // prio: the exception's group priority, as the caller found it deciding to take it.
  bool enter(int exception, int prio, std::uint32_t return_address, bool owned_by_system,
             std::optional<std::uint32_t> tail_exc_return);
  void exception_return(std::uint32_t exc_return);
  void supervisor_call(std::uint32_t return_address);
  void stop_with(FaultKind kind, std::string cause, std::uint32_t at, std::optional<std::uint32_t> address,
                 int configurable = exc::hard_fault);
  void memory_fault(std::uint32_t at);
  void record_branch(std::uint32_t target) {
    if (target == last_branch) {
      return;
    }
    last_branch = target;
    branches[branch_count % branches.size()] = target;
    ++branch_count;
  }
  [[nodiscard]] std::vector<std::uint32_t> branch_history() const;
  void read_scb();

  // --- the polling-loop skip (poll_skip.cpp) ---------------------------------------------------------------------
  [[nodiscard]] std::uint64_t quiet_mark() const { return mem.stores + mem.disturbances + disturbances; }
  void at_loop_head(std::uint32_t address);
  // A head backing off only counts its visit down here; its last visit before looking again goes to
  // at_loop_head, which records what that look compares against.
  bool head_backs_off(std::uint32_t address) {
    LoopHead &h = heads[(address >> 1U) % heads.size()];
    if (h.address == address && h.wait > 1) {
      --h.wait;
      return true;
    }
    return false;
  }
  [[nodiscard]] std::array<std::uint32_t, 16> loop_registers() const;
  // What else a pass depends on that its registers don't show: the masks, CONTROL, the clock and the flash's
  // wait states (a handler may change any of them).
  [[nodiscard]] std::array<std::uint32_t, 6> loop_state() const {
    return {cpu.primask, cpu.basepri, cpu.faultmask, cpu.control, cpi, flash_latency};
  }
  void skip_passes(std::uint64_t length, std::uint64_t instructions);
  // Only thread mode's reads are logged: a pass kept as repeating is a thread-mode one (a handler's loads, most
  // of the loads at rest, cost no logging).
  void log_reads_in_thread_mode() { mem.logging_reads = options.skip_polling && active.empty(); }
  bool repeats(const LoopHead &h, const std::array<std::uint32_t, 16> &regs);
};

}  // namespace emu
