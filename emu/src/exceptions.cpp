// Exceptions as the Cortex-M3 takes them: entry (stacking, the vector, late arrival), return (unstacking,
// tail-chaining, pop pre-emption), SVC, and the faults that stop the run with a report naming the exception the
// chip would take.
#include <algorithm>
#include <cstring>
#include <utility>

#include "core_impl.hpp"
#include "sim/preemption.hpp"

namespace emu {
namespace {
// Moves the core into and out of exceptions and ends the run on a fault. take_pending and
// supervisor_call compare priorities and hand over to enter, which pushes the frame, fetches the
// vector and adds an entry to active. exception_return removes that entry, then either chains into
// enter on the same frame or unstacks. The entries in active and the mask registers decide what
// can preempt, while pending_since carries the time a request was first seen through to the
// latency figure. Failures on these paths end in stop_with, which keeps the first report.
constexpr std::uint32_t xpsr_aligned = 1U << 9;  // stacked xPSR: the frame was padded by 4 to align it to 8
constexpr std::uint32_t ccr_stkalign = 1U << 9;
constexpr std::uint32_t ccr_unalign_trp = 1U << 3;
constexpr std::uint32_t ccr_div_0_trp = 1U << 4;
constexpr std::uint32_t exc_return_handler = 0xFFFFFFF1;
constexpr std::uint32_t exc_return_thread_msp = 0xFFFFFFF9;
constexpr std::uint32_t exc_return_thread_psp = 0xFFFFFFFD;
}  // namespace

void Core::Impl::read_scb() {
  // A failed read counts as 0, which means a vector table at address 0, no frame alignment and
  // both traps off.
  auto word = [this](std::uint32_t address) {
    std::uint32_t v = 0;
    return system.read(address, 4, v) == BusStatus::ok ? v : 0U;
  };
  // enter and exception_return work from these copies of VTOR and CCR, not from the registers
  // themselves.
  vtor = word(map::vtor);
  ccr = word(map::ccr);
  cpu.div_0_trap = (ccr & ccr_div_0_trp) != 0;
  cpu.unalign_trap = (ccr & ccr_unalign_trp) != 0;
  check_pending = true;
}

// Lower numbers are more urgent, so the fixed -2 and -1 rank ahead of the configurable exceptions.
// Those compare by group priority alone: a difference in subpriority does not let one preempt
// another.
int Core::Impl::priority(int exception) const {
  if (exception == exc::nmi) {
    return -2;
  }
  if (exception == exc::hard_fault) {
    return -1;
  }
  return system.group_priority(system.priority_of(exception));
}

// The priority below which an exception must lie to preempt (the interrupt controller's rule, with the masks
// only the core has); masked says PRIMASK, BASEPRI or FAULTMASK set it.
int Core::Impl::execution_priority(bool &masked) {
  // The minimum is taken over the whole nest, not just the innermost handler; with nothing active
  // the thread priority stands.
  int active_priority = sim::preemption::kThreadPriority;
  for (const auto &a : active) {
    active_priority = std::min(active_priority, a.priority);
  }
  // BASEPRI 0 means no masking rather than priority 0, so it is passed on as the thread priority.
  const auto basepri = static_cast<std::uint8_t>(cpu.basepri & 0xFFU);
  const sim::preemption::Masks masks{(cpu.primask & 1U) != 0,
                                     basepri != 0 ? system.group_priority(basepri) : sim::preemption::kThreadPriority,
                                     (cpu.faultmask & 1U) != 0};
  const int p = sim::preemption::execution_priority(active_priority, masks);
  // Set only when the masks make the result strictly more urgent than the active exceptions
  // already do.
  masked = p < active_priority;
  return p;
}

bool Core::Impl::take_pending() {
  const int e = system.pending_exception();
  check_pending = false;
  // Zero or less means nothing is pending; the upper bound keeps the index into pending_since in
  // range.
  if (e <= 0 || e >= exc::count) {
    return false;
  }
  auto &since = pending_since[static_cast<std::size_t>(e)];
  // Only the first look stamps a request. One that is then refused keeps its stamp, so the time it
  // spends blocked counts in worst_latency once enter takes it.
  if (since == never) {
    since = std::min(last_change, time);
  }
  bool masked = false;
  const int p = priority(e);
  if (!sim::preemption::preempts(p, execution_priority(masked))) {
    return false;  // looked at again when a mask, an active exception or the board changes
  }
  return enter(e, p, pc, true, std::nullopt);
}

// Returns false when the run has stopped. owned_by_system marks a request that the system tracks,
// to be acknowledged here and completed on return; SVC passes false. With tail_exc_return set
// nothing is stacked, and return_address serves only the fault reports.
bool Core::Impl::enter(int exception, int prio, std::uint32_t return_address, bool owned_by_system,
                       std::optional<std::uint32_t> tail_exc_return) {
  charge();
  const std::uint64_t stacking = time;  // the entry begins: its observer time and the late-arrival window
  std::uint32_t exc_return = 0;
  if (!tail_exc_return) {
    // Read before CONTROL.SPSEL is cleared further down, because it selects the EXC_RETURN value
    // that leads back to the process stack.
    const bool on_psp = cpu.on_process_stack();
    const std::uint32_t sp = cpu.r[13];
    // CCR.STKALIGN as the SCB holds it: 1 aligns the frame to 8 bytes and records the padding in the stacked xPSR.
    const bool pad = (ccr & ccr_stkalign) != 0 && (sp & 4U) != 0;
    // With padding, sp 0x20001004 less 32 is 0x20000FE4, and clearing bit 2 puts the frame at
    // 0x20000FE0.
    const std::uint32_t frame = (sp - 32U) & ~(pad ? 4U : 0U);
    // The low nine bits become the number of the interrupted context, which current_exception
    // still gives since the new entry is not in active yet.
    const std::uint32_t xpsr = (cpu.xpsr() & ~(0x1FFU | xpsr_aligned)) |
                               static_cast<std::uint32_t>(current_exception()) | (pad ? xpsr_aligned : 0U);
    // exception_return picks the words out by these same positions, so the two must change
    // together.
    const std::array<std::uint32_t, 8> words{cpu.r[0], cpu.r[1],  cpu.r[2],           cpu.r[3],
                                             cpu.r[12], cpu.r[14], return_address & ~1U, xpsr};
    // An address below SRAM, flash included, is refused without asking mem.host.
    std::uint8_t *p = frame >= map::sram ? mem.host(frame, 32) : nullptr;
    if (p == nullptr) {
      cpu.r[13] = frame;  // the report shows the stack pointer below the frame it could not push
      stop_with(FaultKind::hard_fault,
                "stacking for " + exception_name(exception) + " failed: frame at " + hex(frame) +
                    " is outside SRAM (stack overflow?)",
                return_address, frame, exc::bus_fault);
      return false;
    }
    std::memcpy(p, words.data(), sizeof words);
    // The memcpy goes straight to host memory, so mem has to be told separately which bytes
    // changed.
    mem.written_from_outside(frame, 32);
    cpu.r[13] = frame;
    stats.lowest_sp = std::min(stats.lowest_sp, frame);
    // An empty active list here means that thread mode was interrupted.
    exc_return = on_psp ? exc_return_thread_psp : active.empty() ? exc_return_thread_msp : exc_return_handler;
    // Late arrival: a request of higher priority during stacking takes the entry over; the first stays pending.
    if (owned_by_system) {
      const std::uint64_t window = stacking + static_cast<std::uint64_t>(timing::late_arrival_window) * cpi;
      if (next_event <= window) {
        // Kept from before the advance, so that the later request's latency counts from the event
        // and not from the end of the window.
        const std::uint64_t arrival = next_event;
        system.advance_to(window);
        refresh();
        const int later = system.pending_exception();
        if (later > 0 && later < exc::count && later != exception) {
          // Equal priority leaves the first exception in place. Only the number and priority are
          // swapped: the pushed frame describes the interrupted code and serves either handler.
          if (const int later_prio = priority(later); later_prio < prio) {
            auto &since = pending_since[static_cast<std::size_t>(later)];
            if (since == never) {
              since = arrival;
            }
            exception = later;
            prio = later_prio;
          }
        }
      }
    }
  } else {
    exc_return = *tail_exc_return;
  }
  // The low seven bits of VTOR are ignored. SysTick, number 15, has its vector at offset 4 * 15 =
  // 0x3C.
  const std::uint32_t vector_at = (vtor & 0xFFFFFF80U) + 4U * static_cast<std::uint32_t>(exception);
  std::uint32_t vector = 0;
  if (!mem.core_read_word(vector_at, vector)) {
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
  // This waits until late arrival has settled which exception runs and its vector has proved
  // usable, so no other request loses its pending state.
  if (owned_by_system) {
    system.acknowledge(exception);
  }
  // The priority is stored with the entry, so execution_priority keeps using it even if the
  // handler's priority register is rewritten while it runs.
  active.push_back({exception, prio, owned_by_system});
  log_reads_in_thread_mode();
  // Handler mode: the main stack, whatever CONTROL.SPSEL said in thread mode.
  cpu.bank_sp();
  // Has to follow bank_sp, which needs CONTROL to still name the interrupted stack; r[13] is
  // overwritten just below.
  cpu.control &= ~2U;
  cpu.ipsr = static_cast<std::uint32_t>(exception);
  cpu.r[13] = cpu.msp;
  cpu.r[14] = exc_return;
  // The interrupted IT block survives in the stacked xPSR. Left set here, it would make the
  // handler's first instructions conditional.
  cpu.itstate = 0;
  cpu.exclusive_open = false;
  event_register = true;
  pc = vector & ~1U;
  record_branch(pc);
  prev_pipe = 0;
  prev_dest = 0;
  wide_run = 0;

  // Observers are given the time the entry began; its cycles are added only afterwards.
  if (exception_observer) {
    exception_observer(exception, stacking);
  }
  if (observer != nullptr) {  // [instruction observer]
    observer->exception(tail_exc_return ? ExceptionChange::tail_chain : ExceptionChange::entry, exception, stacking);
  }
  const std::uint32_t cycles = (tail_exc_return ? timing::tail_chain : timing::exception_entry) +
                               (pc < map::sram ? timing::flash_branch_wait(flash_latency) : 0U);
  time += std::uint64_t{cycles} * cpi;
  auto &counters = stats.exceptions[static_cast<std::size_t>(exception)];
  ++counters.entries;
  auto &since = pending_since[static_cast<std::size_t>(exception)];
  // Latency runs from the stamp to the end of the entry, stacking and vector fetch included.
  // Clearing the stamp lets the next request set its own.
  if (since != never) {
    counters.worst_latency = std::max(counters.worst_latency, time - since);
    since = never;
  }
  ++disturbances;
  check_pending = true;
  check_at = 0;
  // The entry is already complete at this point, so the report names this exception as the running
  // one.
  if (pc == default_handler) {
    stop_with(FaultKind::default_handler, exception_name(exception) + " has no handler of its own", pc, std::nullopt);
    return false;
  }
  return true;
}

void Core::Impl::exception_return(std::uint32_t exc_return) {
  const std::size_t depth = active.size();
  // EXC_RETURN must agree with the nesting: 0xFFFFFFF1 needs another handler underneath, the two
  // thread values need exactly one active exception. For example, 0xFFFFFFF9 at depth 2 stops the
  // run, as does any value at depth 0.
  const bool valid = (exc_return == exc_return_handler && depth > 1) ||
                     ((exc_return == exc_return_thread_msp || exc_return == exc_return_thread_psp) && depth == 1);
  if (!valid) {
    stop_with(FaultKind::hard_fault,
              "exception return with EXC_RETURN " + hex(exc_return) + " from " + exception_name(current_exception()) +
                  " at nesting depth " + std::to_string(depth) + " (INVPC)",
              pc, std::nullopt, exc::usage_fault);
    return;
  }
  charge();
  const std::uint64_t start = time;
  const Active done = active.back();
  // Removed before looking for a successor, so that execution_priority measures the context being
  // returned to and not the handler that just ended.
  active.pop_back();
  log_reads_in_thread_mode();
  if (done.owned_by_system) {
    system.complete(done.exception);
  }
  ++disturbances;
  check_pending = true;
  check_at = 0;
  cpu.exclusive_open = false;
  event_register = true;

  // Tail-chaining: a pending exception that can preempt the context being returned to runs on the same frame;
  // one arriving while the frame is unstacked (pop pre-emption) abandons the unstacking.
  int next_prio = 0;
  // Gives the exception to chain to, or 0 for none, and leaves its priority in next_prio for
  // enter. It stamps new requests as take_pending does.
  const auto preempting = [this, &next_prio]() {
    const int next = system.pending_exception();
    if (next <= 0 || next >= exc::count) {
      return 0;
    }
    auto &since = pending_since[static_cast<std::size_t>(next)];
    if (since == never) {
      since = std::min(last_change, time);
    }
    bool masked = false;
    next_prio = priority(next);
    return sim::preemption::preempts(next_prio, execution_priority(masked)) ? next : 0;
  };
  system.advance_to(time);
  refresh();
  int next = preempting();
  if (next == 0) {
    const std::uint64_t unstacked = start + std::uint64_t{timing::exception_return} * cpi;
    if (next_event < unstacked) {
      // Time moves to the event so that a chained entry starts there: an event 4 units after start
      // leaves 4 units charged to the finished handler.
      time = next_event;
      handle_event();
      next = preempting();
      if (next == 0) {
        // Nothing preempted, so time goes back to start; the full cost of the return is added
        // after unstacking.
        time = start;
      }
    }
  }
  const std::uint64_t looked = mem.disturbances;  // the board as the look just made saw it
  if (next != 0) {
    stats.exceptions[static_cast<std::size_t>(done.exception)].cycles += time - start;
    charged_time = time;
    cpu.ipsr = static_cast<std::uint32_t>(current_exception());
    // The return address can be 0 because the frame left on the stack holds the real one, and the
    // same EXC_RETURN will unstack it later.
    enter(next, next_prio, 0, true, exc_return);
    return;
  }

  const bool psp = exc_return == exc_return_thread_psp;
  // Saves the handler's r[13] to its bank first, since the frame address is read from the banked
  // copies.
  cpu.bank_sp();
  const std::uint32_t frame = psp ? cpu.psp : cpu.msp;
  const std::uint8_t *p = frame >= map::sram ? mem.host(frame, 32) : nullptr;
  if (p == nullptr) {
    stop_with(FaultKind::hard_fault, "unstacking from " + hex(frame) + " failed: outside SRAM", pc, frame,
              exc::bus_fault);
    return;
  }
  std::array<std::uint32_t, 8> w{};
  std::memcpy(w.data(), p, sizeof w);
  const std::uint32_t xpsr = w[7];
  // Undoes the padding: a frame at 0x20000FE0 gives 0x20001004 with bit 9 set and 0x20001000
  // without it.
  const std::uint32_t sp = frame + 32U + (((ccr & ccr_stkalign) != 0 && (xpsr & xpsr_aligned) != 0) ? 4U : 0U);
  cpu.r[0] = w[0];
  cpu.r[1] = w[1];
  cpu.r[2] = w[2];
  cpu.r[3] = w[3];
  cpu.r[12] = w[4];
  cpu.r[14] = w[5];
  cpu.set_apsr(xpsr);
  cpu.itstate = Cpu::itstate_of(xpsr);
  // Taken from active and not from the stacked word, so a handler that edits the exception number
  // in its frame does not change the mode.
  cpu.ipsr = static_cast<std::uint32_t>(current_exception());
  if (psp) {
    cpu.psp = sp;
    cpu.control |= 2U;
    cpu.r[13] = sp;
  } else {
    cpu.msp = sp;
    cpu.control &= ~2U;
    cpu.r[13] = sp;
  }
  pc = w[6] & ~1U;
  record_branch(pc);
  prev_pipe = 0;
  prev_dest = 0;
  wide_run = 0;
  const std::uint32_t cycles =
      timing::exception_return + (pc < map::sram ? timing::flash_branch_wait(flash_latency) : 0U);
  time += std::uint64_t{cycles} * cpi;
  // The cycles of the return are booked to the exception that ended, not to the code being
  // resumed.
  stats.exceptions[static_cast<std::size_t>(done.exception)].cycles += time - start;
  charged_time = time;
  if (exception_observer) {
    exception_observer(current_exception(), time);
  }
  if (observer != nullptr) {  // [instruction observer]
    observer->exception(ExceptionChange::exit, current_exception(), time);
  }
  looked_at_board(looked);
}

// SVC cannot stay pending: it is either entered at once or stops the run. return_address is the
// instruction after it, so the report steps back the 2 bytes of the SVC itself.
void Core::Impl::supervisor_call(std::uint32_t return_address) {
  bool masked = false;
  const int p = priority(exc::svcall);
  if (sim::preemption::preempts(p, execution_priority(masked))) {
    enter(exc::svcall, p, return_address, false, std::nullopt);
  } else {
    stop_with(FaultKind::hard_fault,
              "SVC while " + exception_name(current_exception()) +
                  (masked ? " runs with interrupts masked" : " runs") + ": its handler can't preempt",
              return_address - 2U, std::nullopt);
  }
}

void Core::Impl::memory_fault(std::uint32_t at) {
  const MemoryFault &f = mem.fault();
  std::string cause;
  FaultKind kind = FaultKind::bus_fault;
  const std::string size = " (" + std::to_string(f.size) + " bytes)";
  // The status is tested before the address ranges, so a broken rule or a stopped clock is
  // reported as such wherever the address lies.
  if (f.status == BusStatus::broken_rule) {
    kind = FaultKind::chip_rule;
    cause = system.broken_rule() + " (" + (f.write ? "write to " : "read of ") + hex(f.address) + ")";
  } else if (f.status == BusStatus::unclocked) {
    kind = FaultKind::unclocked;
    cause = std::string(f.write ? "write to" : "read of") + " unclocked unit at " + hex(f.address) + size;
  } else if (f.address - map::sram_bitband < map::sram_bitband_size) {
    // The unsigned subtraction tests both ends of the range at once: an address 4 below the base
    // wraps to 0xFFFFFFFC and fails.
    cause = "bit-band access at " + hex(f.address) + " beyond SRAM";
  } else if (f.write && (map::within(f.address, map::flash, map::flash_size) || map::within(f.address, 0, map::flash_size))) {
    // Flash is matched at its own address and at its alias from 0.
    cause = "data write to read-only (flash) " + hex(f.address) + size;
  } else if (f.address - map::peripherals < map::peripherals_size || f.address >= map::system) {
    cause = std::string(f.write ? "write to" : "read of") + " unmapped " + hex(f.address) + size;
  } else {
    cause = std::string(f.write ? "data write to" : "data read of") + " unmapped " + hex(f.address) + size;
  }
  stop_with(kind, cause, at, f.address, exc::bus_fault);
}

std::vector<std::uint32_t> Core::Impl::branch_history() const {
  std::vector<std::uint32_t> out;
  // branches is a ring and branch_count the running total. If it had 16 slots, 20 recorded
  // branches would give i from 4 to 19, oldest first.
  const std::size_t n = std::min(branch_count, branches.size());
  for (std::size_t i = branch_count - n; i < branch_count; ++i) {
    out.push_back(branches[i % branches.size()]);
  }
  return out;
}

// Stops the run. A fault that has a configurable handler (MemManage 4, BusFault 5, UsageFault 6) arrives as a
// HardFault, as on the chip, unless SHCSR enables that handler and it can preempt; while HardFault or NMI runs
// the core locks up instead.
void Core::Impl::stop_with(FaultKind kind, std::string cause, std::uint32_t at, std::optional<std::uint32_t> address,
                           int configurable) {
  // The first fault wins; a later call must not replace the report with a consequence of it.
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
    std::uint32_t shcsr = 0;
    (void)system.read(map::shcsr, 4, shcsr);
    // MemManage has bit 16, so BusFault, number 5, gives 1 << 17. An enabled handler that is not
    // more urgent than the running code still leaves HardFault as the target.
    const std::uint32_t enable_bit = 1U << (16U + static_cast<unsigned>(configurable - exc::mem_manage));
    if ((shcsr & enable_bit) != 0 && priority(configurable) < running) {
      target = configurable;
    }
  }
  // These kinds are reported against whatever is running and skip the lockup test. For the others,
  // a negative running priority leaves HardFault unable to preempt.
  if (kind == FaultKind::default_handler || kind == FaultKind::unclocked || kind == FaultKind::breakpoint ||
      kind == FaultKind::emulator || kind == FaultKind::chip_rule) {
    target = current_exception();
  } else if (target == exc::hard_fault && running < 0) {
    r.kind = FaultKind::lockup;
    r.cause += " while " + exception_name(current_exception()) + " runs: lockup";
  }
  r.exception = target;
  r.pc = at;
  r.lr = cpu.r[14];
  r.xpsr = (cpu.xpsr() & ~0x1FFU) | static_cast<std::uint32_t>(current_exception());
  r.sp = cpu.r[13];
  r.branches = branch_history();
  r.time = time;
  fault = std::move(r);
  check_at = 0;
}

}  // namespace emu
