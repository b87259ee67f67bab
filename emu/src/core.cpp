#include "emu/core.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>
#include <utility>

#include "emu/thumb.hpp"

namespace emu {
namespace timing {
constexpr std::uint64_t instruction = 1;
constexpr std::uint64_t exception_entry = 12;
constexpr std::uint64_t exception_return = 12;
constexpr std::uint64_t tail_chain = 6;
}  // namespace timing
namespace {

constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();
constexpr int thread_priority = 256;                // below every configurable priority
constexpr std::uint32_t xpsr_it_mask = 0x0600FC00;  // ITSTATE: no exception entry inside an IT block
constexpr std::uint32_t xpsr_ipsr = 0x1FF;          // the exception number: the core's, not the library's
constexpr std::uint32_t xpsr_thumb = 1U << 24;
constexpr std::uint32_t xpsr_aligned = 1U << 9;  // stacked xPSR: the frame was padded by 4 to align it to 8
constexpr std::uint32_t ccr_stkalign = 1U << 9;
constexpr std::uint32_t exc_return_handler = 0xFFFFFFF1;
constexpr std::uint32_t exc_return_thread_msp = 0xFFFFFFF9;
constexpr std::uint32_t exc_return_thread_psp = 0xFFFFFFFD;
constexpr std::uint32_t exc_return_base = 0xFFFFFFE0;
constexpr std::uint32_t never_pc = 0xFFFFFFFF;  // uc_emu_start's "until": odd, so no Thumb pc matches it

// libunicorn's interrupt numbers (QEMU's EXCP_*) that reach the interrupt hook.
constexpr std::uint32_t intr_undefined = 1;
constexpr std::uint32_t intr_svc = 2;
constexpr std::uint32_t intr_prefetch_abort = 3;
constexpr std::uint32_t intr_breakpoint = 7;
constexpr std::uint32_t intr_exception_exit = 8;

void check(uc_err err, const char *what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string("libunicorn: ") + what + ": " + uc_strerror(err));
  }
}

std::string hex(std::uint32_t v) {
  char buf[16];
  (void)std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(v));
  return buf;
}

struct Active {
  int exception;
  int priority;  // group priority at entry
  bool owned_by_system;
};

struct CachedBlock {
  std::uint64_t key = never;
  // cppcheck-suppress unusedStructMember ; read through the cache slots of Core::Impl
  thumb::BlockInfo info;
};

}  // namespace

struct Core::Impl {
  System &system;
  Options options;
  uc_engine *uc = nullptr;
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(map::flash_size, 0xFF);
  std::vector<std::uint8_t> sram = std::vector<std::uint8_t>(map::sram_size, 0);
  std::uint32_t default_handler = never_pc;  // the image's Default_Handler, if it has one (never_pc: none)

  // Board time at the start of the next block, the run's deadline, and what the System said last.
  std::uint64_t time = 0;
  std::uint64_t reset_time = 0;
  std::uint64_t deadline = 0;
  std::uint64_t block_start = 0;  // board time of the block running now (its register accesses happen then)
  std::uint64_t advanced_to = 0;
  std::uint64_t next_event = never;
  std::uint64_t last_event_time = 0;
  bool event_this_block = false;
  unsigned cpi = 8;
  bool check_pending = true;
  bool sleeping = false;  // the last block ended in WFI
  bool skip_on = false;   // the polling skip: asked for, and no breakpoint or per-instruction hook in the way

  std::vector<Active> active;
  std::array<std::uint64_t, exc::count> pending_since{};

  std::array<std::uint32_t, 16> branches{};
  std::size_t branch_count = 0;
  std::uint32_t prev_start = 0;
  std::uint32_t prev_end = 0;

  // Polling-loop skip: the loop head, the state at the last visit, and whether the pass since was pure.
  std::uint32_t head = 0xFFFFFFFF;
  std::uint64_t head_time = 0;
  std::uint64_t head_instructions = 0;
  std::uint64_t head_disturbances = 0;
  std::array<std::uint32_t, 16> head_regs{};
  std::size_t head_depth = 0;  // the exception nesting the head was visited at
  bool head_regs_valid = false;
  bool pass_pure = false;  // the loop's own blocks since the head: a handler's are disturbances anyway
  std::uint32_t blocks_since_head = 0;
  std::uint64_t disturbances = 0;  // events, exceptions and register accesses that may change what a pass sees

  Stats stats;
  std::optional<FaultReport> fault;

  // Debugging: the per-instruction hook is installed only while something needs it (a breakpoint, a watchpoint,
  // a step), so that a plain run translates blocks without it.
  struct Watch {
    std::uint32_t address;
    std::uint32_t length;
    uc_hook hook;
  };
  struct Breakpoint {
    std::uint32_t address;
    uc_hook hook;  // a hook on that one instruction: the rest of the code runs without one
  };
  std::vector<Breakpoint> breakpoints;
  std::vector<Watch> watches;
  std::function<void(int, std::uint64_t)> exception_observer;
  uc_hook code_hook{};
  std::uint64_t block_instructions = 0;  // the running block's, as charged at its start
  std::optional<std::uint32_t> watch_hit;
  std::optional<std::uint32_t> stopped_before;  // the block a hook stopped the engine in front of
  std::uint32_t watch_address = 0;
  std::uint32_t block_address = 0;  // the running block
  unsigned block_cpi = 1;
  unsigned step_instructions = 0;  // instructions begun in this step
  std::optional<Stop> debug_stop;
  bool code_hooked = false;
  bool stepping = false;
  bool halt_requested = false;

  Impl(System &s, Options o) : system(s), options(o) {}

  // --- registers -------------------------------------------------------------------------------------------
  [[nodiscard]] std::uint32_t reg(int id) const {
    std::uint32_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
  }
  // Not const: it changes the emulated core, which the engine handle does not show.
  void set_reg(int id, std::uint32_t v) {  // NOLINT(readability-make-member-function-const)
    uc_reg_write(uc, id, &v);
  }

  // The registers of the exception frame that the core holds (the return address and xPSR are the other two).
  static constexpr std::array<int, 6> frame_registers{UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                                                      UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
  template <std::size_t N>
  void read_registers(const std::array<int, N> &ids, std::span<std::uint32_t> out) const {
    std::array<void *, N> ptrs{};
    for (std::size_t i = 0; i < N; ++i) {
      ptrs[i] = &out[i];
    }
    uc_reg_read_batch(uc, const_cast<int *>(ids.data()), ptrs.data(), static_cast<int>(N));
  }
  // Writes gathered for one call into the library, made in the order added: each call costs more than a register.
  struct RegisterWrites {
    std::array<int, 12> ids{};
    std::array<std::uint32_t, 12> values{};
    std::size_t count = 0;
    void add(int id, std::uint32_t value) {
      ids.at(count) = id;
      values.at(count) = value;
      ++count;
    }
    // libunicorn 2.0.1 does not rebuild its cached condition flags from a written xPSR: they are written again.
    void add_xpsr(std::uint32_t xpsr) {
      add(UC_ARM_REG_XPSR, (xpsr & ~xpsr_ipsr) | xpsr_thumb);
      add(UC_ARM_REG_APSR_NZCVQ, xpsr & 0xF8000000U);
    }
  };
  void write_registers(RegisterWrites &w) {  // NOLINT(readability-make-member-function-const)
    std::array<void *, 12> ptrs{};
    for (std::size_t i = 0; i < w.count; ++i) {
      ptrs[i] = &w.values[i];
    }
    uc_reg_write_batch(uc, w.ids.data(), ptrs.data(), static_cast<int>(w.count));
    w.count = 0;
  }

  // An entry reads these in one call: the frame's registers, xPSR, the stack pointer and CONTROL.
  static constexpr std::array<int, 9> entry_registers{UC_ARM_REG_R0, UC_ARM_REG_R1,   UC_ARM_REG_R2,
                                                      UC_ARM_REG_R3, UC_ARM_REG_R12,  UC_ARM_REG_LR,
                                                      UC_ARM_REG_XPSR, UC_ARM_REG_SP, UC_ARM_REG_CONTROL};
  static constexpr std::size_t at_xpsr = 6;
  static constexpr std::size_t at_sp = 7;
  static constexpr std::size_t at_control = 8;
  using EntryState = std::array<std::uint32_t, entry_registers.size()>;
  [[nodiscard]] EntryState entry_state() const {
    EntryState s{};
    read_registers(entry_registers, s);
    return s;
  }

  // PRIMASK and BASEPRI, which decide with the active exceptions whether a pending one preempts.
  struct Masks {
    std::uint32_t primask = 0;
    std::uint32_t basepri = 0;
  };
  [[nodiscard]] Masks masks() const {
    static constexpr std::array<int, 2> ids{UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI};
    std::array<std::uint32_t, 2> v{};
    read_registers(ids, v);
    return {v[0], v[1]};
  }

  // --- System access, at the time of the running block ------------------------------------------------------
  void advance_system(std::uint64_t t) {
    if (t > advanced_to) {
      system.advance_to(t);
      advanced_to = t;
    }
  }
  void refresh() {
    next_event = system.next_event();
    cpi = std::max(1U, system.cycles_per_instruction());
  }
  std::uint32_t system_word(std::uint32_t address) {
    std::uint32_t v = 0;
    if (system.read(address, 4, v) != BusStatus::ok) {
      v = 0;
    }
    return v;
  }
  // AIRCR (PRIGROUP), CCR (STKALIGN) and VTOR, read at every entry and return. Only a write reaching the system
  // region changes them while the core runs; between runs a debugger or a reset may have, so a run starts afresh.
  std::array<std::optional<std::uint32_t>, 3> scb_words;
  std::uint32_t scb_word(std::uint32_t address) {
    const std::size_t i = address == map::aircr ? 0 : address == map::ccr ? 1 : 2;
    auto &cached = scb_words.at(i);
    if (!cached) {
      cached = system_word(address);
    }
    return *cached;
  }
  void forget_scb_words() { scb_words = {}; }
  unsigned prigroup() { return (scb_word(map::aircr) >> 8U) & 7U; }
  int group(std::uint8_t priority) {
    const unsigned mask = (0xFFU << (prigroup() + 1U)) & 0xFFU;
    return static_cast<int>(priority & mask);
  }
  int priority(int exception) {
    if (exception == exc::nmi) {
      return -2;
    }
    if (exception == exc::hard_fault) {
      return -1;
    }
    return group(system.priority_of(exception));
  }
  [[nodiscard]] int current_exception() const { return active.empty() ? exc::thread : active.back().exception; }
  // xPSR as the chip shows it: the library's flags and execution state, the core's exception number.
  [[nodiscard]] std::uint32_t chip_xpsr() const {
    return (reg(UC_ARM_REG_XPSR) & ~xpsr_ipsr) | static_cast<std::uint32_t>(current_exception());
  }

  // The priority below which an exception must lie to preempt; masked says PRIMASK or BASEPRI set it.
  int execution_priority(bool &masked) { return execution_priority(masked, masks()); }
  int execution_priority(bool &masked, Masks m) {
    int p = thread_priority;
    for (const auto &a : active) {
      p = std::min(p, a.priority);
    }
    masked = false;
    const int from_active = p;
    if ((m.primask & 1U) != 0) {
      p = std::min(p, 0);
    }
    const std::uint32_t basepri = m.basepri & 0xFFU;
    if (basepri != 0) {
      p = std::min(p, group(static_cast<std::uint8_t>(basepri)));
    }
    masked = p < from_active;
    return p;
  }

  // --- memory -----------------------------------------------------------------------------------------------
  std::uint8_t *host(std::uint32_t address, std::size_t n) {
    return const_cast<std::uint8_t *>(std::as_const(*this).host(address, n));
  }
  [[nodiscard]] const std::uint8_t *host(std::uint32_t address, std::size_t n) const {
    auto in = [&](std::uint32_t base, std::size_t size) {
      return address >= base && address - base <= size && n <= size - (address - base);
    };
    if (in(map::flash, flash.size())) {
      return flash.data() + (address - map::flash);
    }
    if (in(0, flash.size())) {
      return flash.data() + address;  // boot alias of flash
    }
    if (in(map::sram, sram.size())) {
      return sram.data() + (address - map::sram);
    }
    return nullptr;
  }
  bool load_word(std::uint32_t address, std::uint32_t &v) const {
    const std::uint8_t *p = host(address, 4);
    if (p == nullptr) {
      return false;
    }
    std::memcpy(&v, p, 4);
    return true;
  }
  bool store_words(std::uint32_t address, std::span<const std::uint32_t> words) {
    std::uint8_t *p = host(address, words.size_bytes());
    if (p == nullptr || address < map::sram) {
      return false;  // frames go to SRAM only
    }
    std::memcpy(p, words.data(), words.size_bytes());
    return true;
  }

  // --- faults -----------------------------------------------------------------------------------------------
  // A loop's passes fold into one entry: the history shows the way there, not the same target 16 times.
  void record_branch(std::uint32_t target) {
    if (branch_count != 0 && branches[(branch_count - 1) % branches.size()] == target) {
      return;
    }
    branches[branch_count % branches.size()] = target;
    ++branch_count;
  }
  [[nodiscard]] std::vector<std::uint32_t> branch_history() const {
    std::vector<std::uint32_t> out;
    const std::size_t n = std::min(branch_count, branches.size());
    for (std::size_t i = branch_count - n; i < branch_count; ++i) {
      out.push_back(branches[i % branches.size()]);
    }
    return out;
  }

  // Stops the run. A fault that has a configurable handler (MemManage 4, BusFault 5, UsageFault 6) arrives as a
  // HardFault, as on the chip, unless SHCSR enables that handler and it can preempt; while HardFault or NMI runs
  // the core locks up instead.
  void stop_with(FaultKind kind, std::string cause, std::uint32_t pc, std::optional<std::uint32_t> address,
                 int configurable = exc::hard_fault) {
    if (fault) {
      return;
    }
    FaultReport r;
    r.kind = kind;
    r.cause = std::move(cause);
    r.address = address;
    bool masked = false;
    const int running = execution_priority(masked);
    int target = exc::hard_fault;
    if (configurable >= exc::mem_manage && configurable <= exc::usage_fault) {
      const std::uint32_t enable_bit = 1U << (16U + static_cast<unsigned>(configurable - exc::mem_manage));
      if ((system_word(map::shcsr) & enable_bit) != 0 && priority(configurable) < running) {
        target = configurable;
      }
    }
    if (kind == FaultKind::default_handler || kind == FaultKind::unclocked || kind == FaultKind::breakpoint ||
        kind == FaultKind::emulator) {
      target = current_exception();
    } else if (target == exc::hard_fault && running < 0) {
      r.kind = FaultKind::lockup;
      r.cause += " while " + exception_name(current_exception()) + " runs: lockup";
    }
    r.exception = target;
    r.pc = pc;
    r.lr = reg(UC_ARM_REG_LR);
    r.xpsr = chip_xpsr();
    r.sp = reg(UC_ARM_REG_SP);
    r.branches = branch_history();
    r.time = time;
    fault = std::move(r);
    uc_emu_stop(uc);
  }

  // The pc of a data access that faulted: libunicorn gives only the translated block, so when the block holds one
  // data-accessing instruction, that is the one; otherwise the block's start, said so in the cause.
  std::uint32_t faulting_access(std::string &cause) const {
    const std::uint32_t size = prev_end - prev_start;
    const std::uint8_t *p = host(prev_start, size);
    std::vector<std::uint16_t> code(size / 2);
    if (p != nullptr) {
      std::memcpy(code.data(), p, code.size() * 2);
    }
    std::vector<std::uint32_t> candidates;
    for (std::size_t i = 0; i < code.size();) {
      const bool wide = thumb::is_wide(code[i]);
      const std::uint16_t second = wide && i + 1 < code.size() ? code[i + 1] : 0;
      if (thumb::accesses_data(code[i], second)) {
        candidates.push_back(prev_start + 2 * static_cast<std::uint32_t>(i));
      }
      i += wide ? 2 : 1;
    }
    if (candidates.size() == 1) {
      return candidates.front();
    }
    cause += "; pc is the start of the block holding the access (" + std::to_string(candidates.size()) +
             " memory instructions)";
    return prev_start;
  }

  // --- exceptions ----------------------------------------------------------------------------------------------
  // Entry: stack the 8-word frame on the running stack (unless tail-chaining, which keeps the frame), fetch the
  // vector through VTOR, LR = EXC_RETURN. Returns false after stopping on a fault.
  // `state` is the core's registers if the caller has read them already.
  bool enter(int exception, std::uint32_t return_address, bool owned_by_system,
             std::optional<std::uint32_t> tail_exc_return, const EntryState *state = nullptr) {
    std::uint32_t exc_return = 0;
    RegisterWrites writes;
    if (!tail_exc_return) {
      const EntryState s = state != nullptr ? *state : entry_state();
      const std::uint32_t control = s[at_control];
      const bool on_psp = active.empty() && (control & 2U) != 0;
      const std::uint32_t sp = s[at_sp];
      // CCR.STKALIGN as the SCB holds it: 1 (Cortex-M3 r2p0 on) aligns the frame to 8 bytes and records the
      // padding in the stacked xPSR; 0 (r1p1) keeps 4-byte alignment.
      const bool align8 = (scb_word(map::ccr) & ccr_stkalign) != 0;
      const bool pad = align8 && (sp & 4U) != 0;
      const std::uint32_t frame = (sp - 32U) & ~(pad ? 4U : 0U);
      const std::uint32_t xpsr = (s[at_xpsr] & ~(xpsr_ipsr | xpsr_aligned)) |
                                 static_cast<std::uint32_t>(current_exception()) | (pad ? xpsr_aligned : 0U);
      std::array<std::uint32_t, 8> words{};
      std::copy_n(s.begin(), frame_registers.size(), words.begin());
      words[6] = return_address & ~1U;
      words[7] = xpsr;
      if (!store_words(frame, words)) {
        stop_with(FaultKind::hard_fault,
                  "stacking for " + exception_name(exception) + " failed: frame at " + hex(frame) +
                      " is outside SRAM (stack overflow?)",
                  return_address, frame, exc::bus_fault);
        return false;
      }
      if (on_psp) {
        writes.add(UC_ARM_REG_PSP, frame);  // while CONTROL still selects it
        writes.add(UC_ARM_REG_CONTROL, control & ~2U);
        exc_return = exc_return_thread_psp;
      } else {
        writes.add(UC_ARM_REG_SP, frame);
        exc_return = active.empty() ? exc_return_thread_msp : exc_return_handler;
      }
      stats.lowest_sp = std::min(stats.lowest_sp, frame);
    } else {
      exc_return = *tail_exc_return;
    }
    const std::uint32_t vector_at = (scb_word(map::vtor) & 0xFFFFFF80U) + 4U * static_cast<std::uint32_t>(exception);
    std::uint32_t vector = 0;
    const bool fetched = load_word(vector_at, vector);
    if (!fetched || (vector & 1U) == 0) {
      write_registers(writes);  // the frame is stacked: the report shows the stack pointer below it
    }
    if (!fetched) {
      stop_with(FaultKind::hard_fault,
                "vector fetch for " + exception_name(exception) + " from " + hex(vector_at) +
                    " failed: VTOR points outside flash and SRAM",
                return_address, vector_at);
      return false;
    }
    if ((vector & 1U) == 0) {
      stop_with(FaultKind::hard_fault,
                "vector of " + exception_name(exception) + " at " + hex(vector_at) + " is " + hex(vector) +
                    ", without the Thumb bit (INVSTATE)",
                return_address, vector_at, exc::usage_fault);
      return false;
    }
    const int prio = priority(exception);
    if (owned_by_system) {
      system.acknowledge(exception);
    }
    active.push_back({exception, prio, owned_by_system});
    writes.add(UC_ARM_REG_LR, exc_return);
    writes.add(UC_ARM_REG_PC, vector | 1U);
    write_registers(writes);

    if (exception_observer) {
      exception_observer(exception, time);
    }
    const std::uint64_t cost = (tail_exc_return ? timing::tail_chain : timing::exception_entry) * cpi;
    time += cost;
    auto &counters = stats.exceptions[static_cast<std::size_t>(exception)];
    ++counters.entries;
    counters.cycles += cost;
    if (pending_since[static_cast<std::size_t>(exception)] != never) {
      counters.worst_latency =
          std::max(counters.worst_latency, time - pending_since[static_cast<std::size_t>(exception)]);
      pending_since[static_cast<std::size_t>(exception)] = never;
    }
    ++disturbances;
    check_pending = true;
    return true;
  }

  // Takes the System's pending exception if it can preempt what runs now.
  bool take_pending(std::uint32_t return_address) {
    const int e = system.pending_exception();
    if (e <= 0 || e >= exc::count) {
      check_pending = false;
      return false;
    }
    auto &since = pending_since[static_cast<std::size_t>(e)];
    if (since == never) {
      since = event_this_block ? last_event_time : block_start;
    }
    bool masked = false;
    if (priority(e) >= execution_priority(masked)) {
      check_pending = masked;  // PRIMASK or BASEPRI may drop without an access: look again each block
      return false;
    }
    const EntryState s = entry_state();
    if ((s[at_xpsr] & xpsr_it_mask) != 0) {
      return false;  // inside an IT block: at the next block
    }
    return enter(e, return_address, true, std::nullopt, &s);
  }

  // What the interrupt hook reads in one call: an exception return needs all of it, the rest at least the pc.
  static constexpr std::array<int, 5> interrupt_registers{UC_ARM_REG_PC, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI,
                                                          UC_ARM_REG_MSP, UC_ARM_REG_PSP};
  using InterruptState = std::array<std::uint32_t, interrupt_registers.size()>;

  void exception_return(std::uint32_t exc_return, std::uint32_t pc, const InterruptState &s) {
    const std::size_t depth = active.size();
    const bool valid = (exc_return == exc_return_handler && depth > 1) ||
                       ((exc_return == exc_return_thread_msp || exc_return == exc_return_thread_psp) && depth == 1);
    if (depth == 0) {
      stop_with(FaultKind::hard_fault, "branch to " + hex(pc) + " in thread mode: execute-never region", pc, pc,
                exc::mem_manage);
      return;
    }
    if (!valid) {
      stop_with(FaultKind::hard_fault,
                "exception return with EXC_RETURN " + hex(exc_return) + " from " + exception_name(current_exception()) +
                    " at nesting depth " + std::to_string(depth) + " (INVPC)",
                pc, std::nullopt, exc::usage_fault);
      return;
    }
    const Active done = active.back();
    active.pop_back();
    if (done.owned_by_system) {
      system.complete(done.exception);
    }
    ++disturbances;
    check_pending = true;

    // Tail-chain: a pending exception that can preempt the context being returned to runs on the same frame.
    advance_system(time);
    if (time >= next_event) {
      handle_event();
    }
    const int next = system.pending_exception();
    if (next > 0 && next < exc::count) {
      auto &since = pending_since[static_cast<std::size_t>(next)];
      if (since == never) {
        since = time;
      }
      bool masked = false;
      if (priority(next) < execution_priority(masked, {s[1], s[2]})) {
        enter(next, pc, true, exc_return);
        return;
      }
    }

    const bool psp = exc_return == exc_return_thread_psp;
    const std::uint32_t frame = psp ? s[4] : s[3];
    std::array<std::uint32_t, 8> w{};
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (!load_word(frame + 4U * static_cast<std::uint32_t>(i), w[i]) || frame < map::sram) {
        stop_with(FaultKind::hard_fault, "unstacking from " + hex(frame) + " failed: outside SRAM", pc, frame,
                  exc::bus_fault);
        return;
      }
    }
    const std::uint32_t xpsr = w[7];
    const bool align8 = (scb_word(map::ccr) & ccr_stkalign) != 0;
    const std::uint32_t sp = frame + 32U + ((align8 && (xpsr & xpsr_aligned) != 0) ? 4U : 0U);
    RegisterWrites writes;
    for (std::size_t i = 0; i < frame_registers.size(); ++i) {
      writes.add(frame_registers.at(i), w.at(i));
    }
    if (psp) {
      writes.add(UC_ARM_REG_CONTROL, reg(UC_ARM_REG_CONTROL) | 2U);
      writes.add(UC_ARM_REG_PSP, sp);  // once CONTROL selects it
    } else {
      writes.add(UC_ARM_REG_SP, sp);
    }
    writes.add_xpsr(xpsr & ~xpsr_aligned);
    writes.add(UC_ARM_REG_PC, w[6] | 1U);  // last: a pc write ends the library's run of the current block
    write_registers(writes);
    const std::uint64_t cost = timing::exception_return * cpi;
    time += cost;
    stats.exceptions[static_cast<std::size_t>(done.exception)].cycles += cost;
    if (exception_observer) {
      exception_observer(current_exception(), time);
    }
  }

  void handle_event() {
    last_event_time = next_event;
    event_this_block = true;
    advance_system(time);
    refresh();
    ++disturbances;
    check_pending = true;
  }

  // --- the block hook: time, interrupts, skip ------------------------------------------------------------------
  const thumb::BlockInfo &block_info(std::uint32_t address, std::uint32_t size) {
    const std::uint64_t key = (std::uint64_t{address} << 32U) | size;
    auto &slot = blocks[((address >> 1U) ^ (size << 7U)) % blocks.size()];
    if (slot.key != key) {
      slot.key = key;
      std::vector<std::uint16_t> code(size / 2);
      const std::uint8_t *p = host(address, size);
      if (p != nullptr) {
        std::memcpy(code.data(), p, code.size() * 2);
        slot.info = thumb::classify(code);
      } else {
        slot.info = {static_cast<std::uint32_t>(size / 2), false, false};
      }
    }
    return slot.info;
  }

  void sleep_until_pending() {
    while (system.pending_exception() == 0 && time < deadline) {
      const std::uint64_t wake = std::min(next_event, deadline);
      if (wake == never) {
        break;
      }
      time = std::max(time, wake);
      if (time >= next_event) {
        handle_event();
      }
    }
  }

  // Called at the start of every translated block the library runs: the common case (nothing due, nothing to
  // stop for) is kept short, the rest is out of line.
  void on_block(std::uint32_t address, std::uint32_t size) {
    block_instructions = 0;
    block_address = address;
    if (address != prev_end) {
      record_branch(address);
    }
    event_this_block = false;
    block_start = time;
    const bool plain = !fault && !watch_hit && !stepping && !halt_requested && !sleeping && !check_pending &&
                       time < next_event && time < deadline && address != default_handler;
    if (!plain && !on_block_rare(address)) {
      return;
    }
    const thumb::BlockInfo &info = block_info(address, size);
    if (skip_on) {
      ++blocks_since_head;
      if (address == head ||
          (address <= prev_start && address != prev_end && blocks_since_head > head_kept_for)) {
        skip_identical_passes(address);
      }
    }
    block_instructions = info.instructions;
    block_cpi = cpi;
    const std::uint64_t cycles = info.instructions * timing::instruction * cpi;
    time += cycles;
    stats.instructions += info.instructions;
    auto &counters = stats.exceptions[static_cast<std::size_t>(current_exception())];
    counters.instructions += info.instructions;
    counters.cycles += cycles;
    if (!info.pure && active.size() == head_depth) {
      pass_pure = false;
    }
    sleeping = info.ends_in_wfi;
    prev_start = address;
    prev_end = address + size;
  }

  // A block start with something to do first: a stop, an event due, a wake-up, the deadline, an exception to
  // take. False when the block does not run (the engine stops, or a handler's first block comes instead).
  [[gnu::noinline]] bool on_block_rare(std::uint32_t address) {
    if (fault) {
      uc_emu_stop(uc);
      return false;
    }
    if (stop_before_block(address)) {
      return false;
    }
    if (address == default_handler) {
      stop_with(FaultKind::default_handler, exception_name(current_exception()) + " has no handler of its own", address,
                std::nullopt);
      return false;
    }
    if (time >= next_event) {
      handle_event();
    }
    if (sleeping) {
      sleeping = false;
      sleep_until_pending();
      block_start = time;
    }
    if (time >= deadline) {
      stop_before(address);  // the block does not run; the next run starts here
      prev_end = address;
      return false;
    }
    return !(check_pending && !stepping && take_pending(address));  // a handler's first block comes next
  }

  // A pass from the loop head back to it that stored nothing, read only pollable registers, saw no event or
  // exception, and left every register as it found it, repeats unchanged until the next event: it starts from the
  // same registers and memory and reads the same values. Jump over whole passes, landing on the same pass boundary
  // the unskipped run would reach. Calls may be part of the pass: every block the callee runs is judged too (the
  // idle loop calls an empty relax hook, a tick wait calls the tick getter).
  //
  // The head is the target of a backward branch. A loop with a call has two (the loop's start, and the return
  // site below the callee), so a head stays while it keeps being visited; another is taken only when it has not
  // been seen for a while.
  static constexpr std::uint32_t head_kept_for = 64;  // blocks
  // At the head, or a backward branch target that may become it (on_block tells which are).
  [[gnu::noinline]] void skip_identical_passes(std::uint32_t address) {
    const bool back_to_head = address == head;
    // Only a clean pass is compared, but the registers are read after any pass whose loop code was pure, even if
    // an interrupt came meanwhile: the first whole pass after it is then compared and the skip resumes a pass
    // sooner. A loop that stores never pays for them.
    const bool same_loop = back_to_head && active.size() == head_depth;
    const bool clean = same_loop && pass_pure && disturbances == head_disturbances;
    if (same_loop && pass_pure) {
      std::array<std::uint32_t, 16> regs = loop_registers();
      if (clean && head_regs_valid && regs == head_regs) {
        skip_passes();
      }
      head_regs = regs;
      head_regs_valid = true;
    } else {
      head_regs_valid = false;
    }
    head = address;
    head_depth = active.size();
    blocks_since_head = 0;
    head_time = time;
    head_instructions = stats.instructions;
    head_disturbances = disturbances;
    pass_pure = true;
  }

  [[nodiscard]] std::array<std::uint32_t, 16> loop_registers() const {
    static constexpr std::array<int, 16> ids{UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                             UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                             UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                             UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_APSR_NZCV};
    std::array<std::uint32_t, 16> regs{};
    read_registers(ids, regs);
    return regs;
  }

  // The pass since the last head visit repeats: jump whole passes up to the next event or the deadline.
  void skip_passes() {
    const std::uint64_t length = time - head_time;
    const std::uint64_t limit = std::min(next_event, deadline);
    if (length == 0 || limit == never || limit <= time) {
      return;
    }
    // Land before the limit, never on it: the event is taken (or the run stops) at the boundary where the
    // unskipped run meets it, and that check has already been made for this boundary.
    const std::uint64_t passes = (limit - time - 1) / length;
    const std::uint64_t instructions = stats.instructions - head_instructions;
    time += passes * length;
    block_start = time;
    stats.instructions += passes * instructions;
    auto &counters = stats.exceptions[static_cast<std::size_t>(current_exception())];
    counters.instructions += passes * instructions;
    counters.cycles += passes * length;
    stats.skipped_passes += passes;
    stats.skipped_instructions += passes * instructions;
  }

  // --- debugging ----------------------------------------------------------------------------------------------
  [[nodiscard]] bool wants_code_hook() const { return stepping || !watches.empty(); }
  // Translated blocks carry the hooks that existed when they were translated: translate the code regions afresh
  // on a change (libunicorn 2.0.1's whole-cache flush takes seconds).
  void flush_translations() {  // NOLINT(readability-make-member-function-const)
    uc_ctl_remove_cache(uc, map::flash, std::uint64_t{map::flash} + flash.size());
    uc_ctl_remove_cache(uc, 0, flash.size());
    uc_ctl_remove_cache(uc, map::sram, std::uint64_t{map::sram} + sram.size());
  }
  // Memory that may hold code changed behind the translated blocks and their classifications: translate afresh,
  // at the flash's boot alias too.
  void code_changed(std::uint32_t address, std::size_t size) {
    const std::uint64_t end = std::uint64_t{address} + size;
    uc_ctl_remove_cache(uc, address, end);
    if (address >= map::flash && address - map::flash < flash.size()) {
      uc_ctl_remove_cache(uc, address - map::flash, end - map::flash);
    } else if (address < flash.size()) {
      uc_ctl_remove_cache(uc, address + map::flash, end + map::flash);
    }
    blocks.fill({});
  }
  void update_skip() { skip_on = options.skip_polling && !code_hooked && breakpoints.empty(); }
  void update_code_hook() {
    update_skip();
    if (wants_code_hook() == code_hooked) {
      return;
    }
    if (code_hooked) {
      (void)uc_hook_del(uc, code_hook);
    } else {
      check(uc_hook_add(uc, &code_hook, UC_HOOK_CODE, reinterpret_cast<void *>(code_hook_fn), this, 1, 0),
            "code hook");
    }
    code_hooked = !code_hooked;
    update_skip();
    head_regs_valid = false;  // the skip starts over when it is back on
    flush_translations();
  }

  // Before a block: a stop that is due since the last instruction (a watched write, a step done, a halt).
  bool stop_before_block(std::uint32_t address) {
    if (watch_hit) {
      debug_stop = Stop::watchpoint;
    } else if (stepping && step_instructions != 0) {
      debug_stop = Stop::step;
    } else if (halt_requested) {
      halt_requested = false;
      debug_stop = Stop::halted;
    } else {
      return false;
    }
    stop_before(address);
    return true;
  }

  // Stops before the block at `address` runs. With the per-instruction hook in place, libunicorn leaves the pc
  // at the last instruction hooked when a block it jumped to directly is stopped at its start: the next run would
  // repeat that instruction. The pc is set once the engine has stopped (set from the hook, the engine would go
  // on there instead of stopping).
  void stop_before(std::uint32_t address) {
    stopped_before = address;
    uc_emu_stop(uc);
  }

  void on_instruction(std::uint32_t address) {
    if (debug_stop || fault) {
      return;
    }
    if (watch_hit) {
      stop_at(Stop::watchpoint, address);
    } else if (stepping && step_instructions++ != 0) {
      stop_at(Stop::step, address);
    }
  }

  void on_breakpoint(std::uint32_t address) {
    if (!debug_stop && !fault && !stepping && !watch_hit) {
      stop_at(Stop::breakpoint, address);
    }
  }

  // Stops before the instruction at `address`, inside a block that was charged whole at its start: what it did
  // not run is given back, so that time and counts are those of the instructions run. The count is by address,
  // not by hook calls: libunicorn skips the hook of an IT block's condition-failed instruction.
  void stop_at(Stop why, std::uint32_t address) {
    debug_stop = why;
    const std::uint64_t done = instructions_between(block_address, address);
    const std::uint64_t unrun = block_instructions - std::min(done, block_instructions);
    const std::uint64_t cycles = unrun * timing::instruction * block_cpi;
    time -= cycles;
    stats.instructions -= unrun;
    auto &counters = stats.exceptions[static_cast<std::size_t>(current_exception())];
    counters.instructions -= unrun;
    counters.cycles -= cycles;
    block_instructions = done;
    prev_end = address;  // the next run starts here: not a branch
    uc_emu_stop(uc);
  }

  [[nodiscard]] std::uint64_t instructions_between(std::uint32_t from, std::uint32_t to) const {
    std::uint64_t n = 0;
    for (std::uint32_t a = from; a < to; ++n) {
      const std::uint8_t *p = host(a, 2);
      std::uint16_t hw = 0;
      if (p != nullptr) {
        std::memcpy(&hw, p, 2);
      }
      a += thumb::is_wide(hw) ? 4U : 2U;
    }
    return n;
  }

  void on_watched_write(std::uint32_t address, unsigned size) {
    const std::uint64_t end = std::uint64_t{address} + size;
    for (const Watch &w : watches) {
      const std::uint64_t watch_end = std::uint64_t{w.address} + w.length;
      if (address < watch_end && w.address < end) {
        const std::uint32_t first = std::max(address, w.address);
        watch_hit = watch_hit ? std::min(*watch_hit, first) : first;
      }
    }
  }

  // Runs blocks until the run's deadline, a fault or a debug stop.
  void run_blocks() {
    while (!fault && !debug_stop && time < deadline) {
      const std::uint32_t pc = reg(UC_ARM_REG_PC);
      stopped_before.reset();
      const uc_err err = uc_emu_start(uc, pc | 1U, never_pc, 0, 0);
      if (stopped_before) {
        set_reg(UC_ARM_REG_PC, *stopped_before | 1U);
      }
      if (fault || debug_stop) {
        break;
      }
      if (err == UC_ERR_INSN_INVALID) {
        stop_with(FaultKind::invalid_instruction, "undefined instruction", reg(UC_ARM_REG_PC), std::nullopt,
                  exc::usage_fault);
      } else if (err != UC_ERR_OK) {
        stop_with(FaultKind::emulator, std::string("libunicorn: ") + uc_strerror(err), reg(UC_ARM_REG_PC),
                  std::nullopt);
      }
    }
  }

  // A run from what the System and the SCB say now: between runs a debugger or a reset may have changed them.
  Stop run(std::uint64_t until) {
    deadline = until;
    refresh();
    forget_scb_words();
    check_pending = true;
    run_blocks();
    return finish_run();
  }

  Stop finish_run() {
    stats.cycles = time - reset_time;
    if (fault) {
      debug_stop.reset();
      return Stop::fault;
    }
    const std::optional<Stop> why = std::exchange(debug_stop, std::nullopt);
    if (why == Stop::watchpoint) {
      watch_address = watch_hit.value_or(0);
      watch_hit.reset();
    }
    return why.value_or(Stop::deadline);
  }

  // Memory outside flash and SRAM, one access: the bit-band alias, or System.
  bool bus_read(std::uint32_t address, unsigned size, std::uint32_t &value) {
    if (address >= map::sram_bitband && bitband_read(address - map::sram_bitband, value)) {
      return true;
    }
    if (!in_system(address)) {
      return false;
    }
    advance_system(time);
    return system.read(address, size, value) == BusStatus::ok;
  }
  bool bus_write(std::uint32_t address, unsigned size, std::uint32_t value) {
    if (address >= map::sram_bitband && bitband_write(address - map::sram_bitband, value)) {
      return true;
    }
    if (!in_system(address)) {
      return false;
    }
    advance_system(time);
    const bool ok = system.write(address, size, value) == BusStatus::ok;
    refresh();
    check_pending = true;
    forget_scb_words();
    return ok;
  }
  static bool in_system(std::uint32_t address) {
    return (address >= map::peripherals && address - map::peripherals < map::peripherals_size) ||
           (address >= map::system && address - map::system < map::system_size);
  }

  // --- libunicorn callbacks ------------------------------------------------------------------------------------
  static void code_hook_fn(uc_engine *, std::uint64_t address, std::uint32_t, void *self) {
    static_cast<Impl *>(self)->on_instruction(static_cast<std::uint32_t>(address));
  }
  static void breakpoint_hook_fn(uc_engine *, std::uint64_t address, std::uint32_t, void *self) {
    static_cast<Impl *>(self)->on_breakpoint(static_cast<std::uint32_t>(address));
  }
  static void watch_hook_fn(uc_engine *, uc_mem_type, std::uint64_t address, int size, std::int64_t, void *self) {
    static_cast<Impl *>(self)->on_watched_write(static_cast<std::uint32_t>(address), static_cast<unsigned>(size));
  }

  static void block_hook(uc_engine *, std::uint64_t address, std::uint32_t size, void *self) {
    static_cast<Impl *>(self)->on_block(static_cast<std::uint32_t>(address), size);
  }

  static void intr_hook(uc_engine *, std::uint32_t intno, void *user) {
    auto &self = *static_cast<Impl *>(user);
    InterruptState s{};
    self.read_registers(interrupt_registers, s);
    const std::uint32_t pc = s[0];
    if ((intno == intr_prefetch_abort || intno == intr_exception_exit) && pc >= exc_return_base) {
      self.exception_return(pc | 1U, pc, s);
    } else if (intno == intr_prefetch_abort) {
      self.stop_with(FaultKind::hard_fault, "instruction fetch from " + hex(pc) + ": execute-never region", pc, pc,
                     exc::mem_manage);
    } else if (intno == intr_svc) {
      bool masked = false;
      if (self.priority(exc::svcall) < self.execution_priority(masked, {s[1], s[2]})) {
        self.enter(exc::svcall, pc, false, std::nullopt);
      } else {
        self.stop_with(FaultKind::hard_fault,
                       "SVC while " + exception_name(self.current_exception()) +
                           (masked ? " runs with interrupts masked" : " runs") + ": its handler can't preempt",
                       pc - 2U, std::nullopt);
      }
    } else if (intno == intr_breakpoint) {
      self.stop_with(FaultKind::breakpoint, "BKPT with no debugger attached", pc, std::nullopt);
    } else if (intno == intr_undefined) {
      self.stop_with(FaultKind::invalid_instruction, "undefined instruction", pc, std::nullopt, exc::usage_fault);
    } else {
      self.stop_with(FaultKind::emulator, "libunicorn interrupt " + std::to_string(intno), pc, std::nullopt);
    }
  }

  // WFE, SEV and YIELD reach here on libunicorn's Cortex-M3: with no event register to model, they are no-ops.
  static bool invalid_hook(uc_engine *, void *user) {
    auto &self = *static_cast<Impl *>(user);
    const std::uint32_t pc = self.reg(UC_ARM_REG_PC);
    const std::uint8_t *p = self.host(pc, 2);
    std::uint16_t hw = 0;
    if (p != nullptr) {
      std::memcpy(&hw, p, 2);
    }
    if (thumb::is_wfe_sev_or_yield(hw)) {
      self.set_reg(UC_ARM_REG_PC, (pc + 2U) | 1U);
      return true;
    }
    std::string what = "undefined instruction";
    if (p != nullptr) {
      char buf[32];
      (void)std::snprintf(buf, sizeof buf, " %04x", hw);
      what += buf;
    }
    self.stop_with(FaultKind::invalid_instruction, what, pc, std::nullopt, exc::usage_fault);
    return false;
  }

  static bool unmapped_hook(uc_engine *, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void *user) {
    auto &self = *static_cast<Impl *>(user);
    const auto at = static_cast<std::uint32_t>(address);
    const char *what = "access";
    int fault_exc = exc::bus_fault;
    switch (type) {
      case UC_MEM_READ_UNMAPPED:
        what = "data read of unmapped";
        break;
      case UC_MEM_WRITE_UNMAPPED:
        what = "data write to unmapped";
        break;
      case UC_MEM_FETCH_UNMAPPED:
        what = "instruction fetch from unmapped";
        break;
      case UC_MEM_WRITE_PROT:
        what = "data write to read-only (flash)";
        break;
      case UC_MEM_FETCH_PROT:
        what = "instruction fetch from execute-never";
        fault_exc = exc::mem_manage;
        break;
      default:
        break;
    }
    std::string cause = std::string(what) + " " + hex(at) + " (" + std::to_string(size) + " bytes)";
    const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    const std::uint32_t pc = fetch ? at : self.faulting_access(cause);
    self.stop_with(FaultKind::bus_fault, cause, pc, at, fault_exc);
    return false;
  }

  BusStatus mmio(bool is_write, std::uint32_t address, unsigned size, std::uint32_t &value) {
    advance_system(block_start);
    const BusStatus status = is_write ? system.write(address, size, value) : system.read(address, size, value);
    if (status != BusStatus::ok) {
      const bool unclocked = status == BusStatus::unclocked;
      std::string cause = std::string(is_write ? "write to " : "read of ") +
                          (unclocked ? "unclocked unit at " : "unmapped ") + hex(address) + " (" +
                          std::to_string(size) + " bytes)";
      const std::uint32_t pc = faulting_access(cause);
      stop_with(unclocked ? FaultKind::unclocked : FaultKind::bus_fault, cause, pc, address, exc::bus_fault);
      value = 0;
      return status;
    }
    if (is_write || !system.pollable(address)) {
      ++disturbances;
      refresh();
      check_pending = true;
    }
    if (is_write && address >= map::system) {
      forget_scb_words();
    }
    return status;
  }

  static std::uint64_t mmio_read(uc_engine *, std::uint64_t offset, unsigned size, void *user) {
    auto *region = static_cast<std::pair<Impl *, std::uint32_t> *>(user);
    std::uint32_t v = 0;
    region->first->mmio(false, region->second + static_cast<std::uint32_t>(offset), size, v);
    return v;
  }
  static void mmio_write(uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *user) {
    auto *region = static_cast<std::pair<Impl *, std::uint32_t> *>(user);
    auto v = static_cast<std::uint32_t>(value);
    region->first->mmio(true, region->second + static_cast<std::uint32_t>(offset), size, v);
  }

  // SRAM's bit-band alias: word n of the alias is bit n % 8 of byte n / 8 of SRAM. False beyond SRAM.
  bool bitband_read(std::uint64_t offset, std::uint32_t &value) const {
    const std::uint64_t index = offset >> 5U;
    if (index >= sram.size()) {
      return false;
    }
    value = (sram[index] >> ((offset >> 2U) & 7U)) & 1U;
    return true;
  }
  bool bitband_write(std::uint64_t offset, std::uint32_t value) {
    const std::uint64_t index = offset >> 5U;
    if (index >= sram.size()) {
      return false;
    }
    const auto mask = static_cast<std::uint8_t>(1U << ((offset >> 2U) & 7U));
    std::uint8_t &byte = sram[index];
    byte = (value & 1U) != 0 ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
    ++disturbances;
    return true;
  }
  void bitband_beyond_sram(std::uint64_t offset) {
    const std::uint32_t address = map::sram_bitband + static_cast<std::uint32_t>(offset);
    std::string cause = "bit-band access at " + hex(address) + " beyond SRAM";
    const std::uint32_t pc = faulting_access(cause);
    stop_with(FaultKind::bus_fault, cause, pc, address, exc::bus_fault);
  }
  static std::uint64_t bitband_mmio_read(uc_engine *, std::uint64_t offset, unsigned, void *user) {
    auto &self = *static_cast<Impl *>(user);
    std::uint32_t value = 0;
    if (!self.bitband_read(offset, value)) {
      self.bitband_beyond_sram(offset);
    }
    return value;
  }
  static void bitband_mmio_write(uc_engine *, std::uint64_t offset, unsigned, std::uint64_t value, void *user) {
    auto &self = *static_cast<Impl *>(user);
    if (!self.bitband_write(offset, static_cast<std::uint32_t>(value))) {
      self.bitband_beyond_sram(offset);
    }
  }

  // Last: the block hook's other fields then share a few cache lines instead of lying on both sides of 128 KiB.
  std::array<CachedBlock, 8192> blocks{};

  std::pair<Impl *, std::uint32_t> peripheral_region{this, map::peripherals};
  std::pair<Impl *, std::uint32_t> system_region{this, map::system};

  void open() {
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "open");
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3), "select Cortex-M3");
    check(uc_mem_map_ptr(uc, map::flash, flash.size(), UC_PROT_READ | UC_PROT_EXEC, flash.data()), "map flash");
    check(uc_mem_map_ptr(uc, 0, flash.size(), UC_PROT_READ | UC_PROT_EXEC, flash.data()), "map flash alias");
    check(uc_mem_map_ptr(uc, map::sram, sram.size(), UC_PROT_ALL, sram.data()), "map SRAM");
    check(uc_mmio_map(uc, map::sram_bitband, 0x02000000, bitband_mmio_read, this, bitband_mmio_write, this),
          "map bit-band");
    check(uc_mmio_map(uc, map::peripherals, map::peripherals_size, mmio_read, &peripheral_region, mmio_write,
                      &peripheral_region),
          "map peripherals");
    check(uc_mmio_map(uc, map::system, map::system_size, mmio_read, &system_region, mmio_write, &system_region),
          "map system region");
    uc_hook h{};
    check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(block_hook), this, 1, 0), "block hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void *>(intr_hook), this, 1, 0), "interrupt hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void *>(invalid_hook), this, 1, 0),
          "invalid-instruction hook");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void *>(unmapped_hook), this, 1,
                      0),
          "unmapped hook");
  }
};

Core::Core(System &system, Options options) : impl_(std::make_unique<Impl>(system, options)) { impl_->open(); }

Core::~Core() {
  if (impl_->uc != nullptr) {
    uc_close(impl_->uc);
  }
}

void Core::load(const Elf &elf) {
  for (const auto &segment : elf.segments()) {
    const std::uint32_t a = segment.address;
    if (a < map::flash || a - map::flash > map::flash_size ||
        segment.bytes.size() > map::flash_size - (a - map::flash)) {
      throw ElfError(elf.name() + ": loadable segment at " + hex(a) + " (" + std::to_string(segment.bytes.size()) +
                     " bytes) lies outside flash");
    }
    std::copy(segment.bytes.begin(), segment.bytes.end(), impl_->flash.begin() + (a - map::flash));
    impl_->code_changed(a, segment.bytes.size());
  }
  if (const auto h = elf.symbol("Default_Handler")) {
    impl_->default_handler = *h & ~1U;  // even: a block address can match it
  }
}

void Core::reset() {
  Impl &m = *impl_;
  std::uint32_t paint = stack_paint;
  for (std::size_t i = 0; i + 4 <= m.sram.size(); i += 4) {
    std::memcpy(m.sram.data() + i, &paint, 4);
  }
  // What was active ends with the reset (for a reset while handlers run: a debugger's).
  const bool was_active = !m.active.empty();
  for (const Active &a : m.active) {
    if (a.owned_by_system) {
      m.system.complete(a.exception);
    }
  }
  m.active.clear();
  m.debug_stop.reset();
  m.watch_hit.reset();
  m.halt_requested = false;
  m.block_instructions = 0;
  m.pending_since.fill(never);
  m.stats = {};
  m.fault.reset();
  m.branch_count = 0;
  m.prev_start = m.prev_end = 0;
  m.head = 0xFFFFFFFF;
  m.blocks_since_head = 0;
  m.head_regs_valid = false;
  m.pass_pure = false;
  m.sleeping = false;
  m.time = m.reset_time = m.block_start = m.advanced_to = m.system.now();
  m.refresh();
  m.forget_scb_words();
  m.check_pending = true;
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) {
    m.set_reg(r, 0);
  }
  m.set_reg(UC_ARM_REG_CONTROL, 0);
  m.set_reg(UC_ARM_REG_PRIMASK, 0);
  m.set_reg(UC_ARM_REG_BASEPRI, 0);
  m.set_reg(UC_ARM_REG_FAULTMASK, 0);
  m.set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
  m.set_reg(UC_ARM_REG_XPSR, xpsr_thumb);
  std::uint32_t sp = 0;
  std::uint32_t entry = 0;
  m.load_word(0, sp);
  m.load_word(4, entry);
  m.set_reg(UC_ARM_REG_MSP, sp & ~3U);
  m.set_reg(UC_ARM_REG_SP, sp & ~3U);
  m.set_reg(UC_ARM_REG_PC, entry | 1U);
  if (was_active && m.exception_observer) {
    m.exception_observer(exc::thread, m.time);
  }
  if ((entry & 1U) == 0) {
    m.fault = FaultReport{FaultKind::lockup,
                          "reset vector " + hex(entry) + " without the Thumb bit: lockup at reset",
                          exc::hard_fault,
                          entry,
                          0xFFFFFFFF,
                          0,
                          sp,
                          4U,
                          {},
                          m.time};
  }
}

Stop Core::run_until(std::uint64_t deadline) {
  Impl &m = *impl_;
  if (m.fault) {
    return Stop::fault;
  }
  m.update_code_hook();
  if (std::exchange(m.halt_requested, false)) {
    return Stop::halted;
  }
  return m.run(deadline);
}

Stop Core::step() {
  Impl &m = *impl_;
  if (m.fault) {
    return Stop::fault;
  }
  m.stepping = true;
  m.step_instructions = 0;
  m.update_code_hook();  // kept after the step: gdb steps in runs, and each change translates afresh
  const Stop stop = m.run(never);
  m.stepping = false;
  return stop;
}

void Core::add_breakpoint(std::uint32_t address) {
  Impl &m = *impl_;
  address &= ~1U;
  if (std::any_of(m.breakpoints.begin(), m.breakpoints.end(),
                  [address](const Impl::Breakpoint &b) { return b.address == address; })) {
    return;
  }
  Impl::Breakpoint b{address, {}};
  check(uc_hook_add(m.uc, &b.hook, UC_HOOK_CODE, reinterpret_cast<void *>(Impl::breakpoint_hook_fn), &m, address,
                    address),
        "breakpoint hook");
  m.breakpoints.push_back(b);
  m.update_skip();
  m.head_regs_valid = false;  // the skip is off while breakpoints are set, and starts over after
  m.flush_translations();
}

void Core::remove_breakpoint(std::uint32_t address) {
  Impl &m = *impl_;
  address &= ~1U;
  const auto at = std::find_if(m.breakpoints.begin(), m.breakpoints.end(),
                               [address](const Impl::Breakpoint &b) { return b.address == address; });
  if (at == m.breakpoints.end()) {
    return;
  }
  (void)uc_hook_del(m.uc, at->hook);
  m.breakpoints.erase(at);
  m.update_skip();
  m.head_regs_valid = false;
  m.flush_translations();
}

void Core::add_watchpoint(std::uint32_t address, std::uint32_t length) {
  Impl &m = *impl_;
  if (length == 0 || std::any_of(m.watches.begin(), m.watches.end(), [&](const Impl::Watch &w) {
        return w.address == address && w.length == length;
      })) {
    return;
  }
  // libunicorn matches a hook's range against the access's first byte: start it 3 bytes early, so that a word
  // store that begins below the range and reaches into it is seen too (the hook checks the overlap).
  const std::uint64_t begin = address >= 3 ? address - 3U : 0U;
  const std::uint64_t end = std::uint64_t{address} + length - 1U;
  Impl::Watch w{address, length, {}};
  check(uc_hook_add(m.uc, &w.hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(Impl::watch_hook_fn), &m, begin, end),
        "watch hook");
  m.watches.push_back(w);
  m.flush_translations();
}

void Core::remove_watchpoint(std::uint32_t address, std::uint32_t length) {
  Impl &m = *impl_;
  const auto at = std::find_if(m.watches.begin(), m.watches.end(),
                               [&](const Impl::Watch &w) { return w.address == address && w.length == length; });
  if (at == m.watches.end()) {
    return;
  }
  (void)uc_hook_del(m.uc, at->hook);
  m.watches.erase(at);
  m.flush_translations();
}

std::uint32_t Core::watch_address() const { return impl_->watch_address; }

void Core::request_halt() {
  impl_->halt_requested = true;
  (void)uc_emu_stop(impl_->uc);
}

std::uint32_t Core::read_register(CoreRegister reg) const {
  const Impl &m = *impl_;
  const auto n = static_cast<int>(reg);
  if (n <= 12) {
    return m.reg(UC_ARM_REG_R0 + n);
  }
  switch (reg) {
    case CoreRegister::sp:
      return m.reg(UC_ARM_REG_SP);
    case CoreRegister::lr:
      return m.reg(UC_ARM_REG_LR);
    case CoreRegister::pc:
      return m.reg(UC_ARM_REG_PC) & ~1U;
    case CoreRegister::xpsr:
      return m.chip_xpsr();
    case CoreRegister::msp:
      return m.reg(UC_ARM_REG_MSP);
    case CoreRegister::psp:
      return m.reg(UC_ARM_REG_PSP);
    case CoreRegister::primask:
      return m.reg(UC_ARM_REG_PRIMASK);
    case CoreRegister::basepri:
      return m.reg(UC_ARM_REG_BASEPRI);
    case CoreRegister::faultmask:
      return m.reg(UC_ARM_REG_FAULTMASK);
    case CoreRegister::control:
      return m.reg(UC_ARM_REG_CONTROL);
    default:
      return 0;
  }
}

void Core::write_register(CoreRegister reg, std::uint32_t value) {
  Impl &m = *impl_;
  const auto n = static_cast<int>(reg);
  if (n <= 12) {
    m.set_reg(UC_ARM_REG_R0 + n, value);
  } else {
    switch (reg) {
      case CoreRegister::sp:
        m.set_reg(UC_ARM_REG_SP, value & ~3U);
        break;
      case CoreRegister::lr:
        m.set_reg(UC_ARM_REG_LR, value);
        break;
      case CoreRegister::pc:
        m.set_reg(UC_ARM_REG_PC, value | 1U);
        break;
      case CoreRegister::xpsr: {
        Impl::RegisterWrites writes;
        writes.add_xpsr(value);
        m.write_registers(writes);
        break;
      }
      case CoreRegister::msp:
        m.set_reg(UC_ARM_REG_MSP, value & ~3U);
        break;
      case CoreRegister::psp:
        m.set_reg(UC_ARM_REG_PSP, value & ~3U);
        break;
      case CoreRegister::primask:
        m.set_reg(UC_ARM_REG_PRIMASK, value & 1U);
        break;
      case CoreRegister::basepri:
        m.set_reg(UC_ARM_REG_BASEPRI, value & 0xFFU);
        break;
      case CoreRegister::faultmask:
        m.set_reg(UC_ARM_REG_FAULTMASK, value & 1U);
        break;
      case CoreRegister::control:
        m.set_reg(UC_ARM_REG_CONTROL, value & 3U);
        break;
      default:
        break;
    }
  }
  // A changed register may change what a polling pass sees, or unmask a pending exception.
  ++m.disturbances;
  m.head_regs_valid = false;
  m.check_pending = true;
}

bool Core::debug_read(std::uint32_t address, std::span<std::uint8_t> out) {
  Impl &m = *impl_;
  if (read_memory(address, out)) {
    return true;
  }
  const auto size = static_cast<unsigned>(out.size());
  if ((size == 1 || size == 2 || size == 4) && address % size == 0) {
    std::uint32_t v = 0;
    if (!m.bus_read(address, size, v)) {
      return false;
    }
    for (unsigned i = 0; i < size; ++i) {
      out[i] = static_cast<std::uint8_t>(v >> (8U * i));
    }
    return true;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto a = static_cast<std::uint32_t>(address + i);
    std::uint32_t v = 0;
    if (!read_memory(a, out.subspan(i, 1)) && !m.bus_read(a, 1, v)) {
      return false;
    }
    if (m.host(a, 1) == nullptr) {
      out[i] = static_cast<std::uint8_t>(v);
    }
  }
  return true;
}

bool Core::debug_write(std::uint32_t address, std::span<const std::uint8_t> in) {
  Impl &m = *impl_;
  if (std::uint8_t *p = m.host(address, in.size())) {
    std::memcpy(p, in.data(), in.size());
    m.code_changed(address, in.size());  // code may lie there, in flash or SRAM
    ++m.disturbances;
    return true;
  }
  const auto size = static_cast<unsigned>(in.size());
  if ((size == 1 || size == 2 || size == 4) && address % size == 0) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
      v |= static_cast<std::uint32_t>(in[i]) << (8U * i);
    }
    return m.bus_write(address, size, v);
  }
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (!debug_write(static_cast<std::uint32_t>(address + i), in.subspan(i, 1))) {
      return false;
    }
  }
  return true;
}

void Core::observe_exceptions(std::function<void(int exception, std::uint64_t time)> observer) {
  impl_->exception_observer = std::move(observer);
}

const std::optional<FaultReport> &Core::fault() const { return impl_->fault; }
const Stats &Core::stats() const {
  impl_->stats.cycles = impl_->time - impl_->reset_time;
  return impl_->stats;
}
std::uint64_t Core::time() const { return impl_->time; }

Registers Core::registers() const {
  const Impl &m = *impl_;
  Registers r;
  for (int i = 0; i <= 12; ++i) {
    r.r[static_cast<std::size_t>(i)] = m.reg(UC_ARM_REG_R0 + i);
  }
  r.r[13] = m.reg(UC_ARM_REG_SP);
  r.r[14] = m.reg(UC_ARM_REG_LR);
  r.r[15] = m.reg(UC_ARM_REG_PC);
  r.xpsr = m.chip_xpsr();
  r.primask = m.reg(UC_ARM_REG_PRIMASK);
  r.basepri = m.reg(UC_ARM_REG_BASEPRI);
  r.control = m.reg(UC_ARM_REG_CONTROL);
  r.msp = m.reg(UC_ARM_REG_MSP);
  r.psp = m.reg(UC_ARM_REG_PSP);
  r.exception = m.current_exception();
  return r;
}

std::uint32_t Core::painted_low_water(std::uint32_t bottom, std::uint32_t top) const {
  std::uint32_t low = top;
  for (std::uint32_t a = top; a >= bottom + 4; a -= 4) {
    std::uint32_t v = 0;
    if (!impl_->load_word(a - 4, v)) {
      break;
    }
    if (v != stack_paint) {
      low = a - 4;
    }
  }
  return low;
}

bool Core::read_memory(std::uint32_t address, std::span<std::uint8_t> out) const {
  const std::uint8_t *p = impl_->host(address, out.size());
  if (p == nullptr) {
    return false;
  }
  std::memcpy(out.data(), p, out.size());
  return true;
}

bool Core::write_memory(std::uint32_t address, std::span<const std::uint8_t> in) {
  std::uint8_t *p = impl_->host(address, in.size());
  if (p == nullptr || address < map::sram) {
    return false;
  }
  std::memcpy(p, in.data(), in.size());
  ++impl_->disturbances;
  return true;
}

double Stats::handler_share() const {
  if (cycles == 0) {
    return 0.0;
  }
  std::uint64_t handlers = 0;
  for (std::size_t e = 1; e < exceptions.size(); ++e) {
    handlers += exceptions[e].cycles;
  }
  return static_cast<double>(handlers) / static_cast<double>(cycles);
}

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
