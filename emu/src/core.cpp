// The run loop and the core's public face. Each instruction: fetch its decoded form, run it, charge its cycles
// (the table's, the pipelining and flash rules, its memory waits, a taken branch's refill), and compare the time
// with the one moment the board needs looking at (the next model event, the deadline, or at once after a write
// that may change either or pend an exception).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core_impl.hpp"

namespace emu {

std::string hex(std::uint32_t v) {
  char buf[16];
  (void)std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(v));
  return buf;
}

Core::Impl::Impl(System &s, Options o) : system(s), options(o), mem(s) {
  cpu.mem = &mem;
  log_reads_in_thread_mode();
  mem.force_check = &check_at;
  mem.on_code_written = [this](std::uint32_t address, std::size_t n) {
    code_to_forget.emplace_back(address, n);
    check_at = 0;
  };
  pending_since.fill(never);
}

namespace {
constexpr std::uint32_t flash_acr = 0x40022000;
}

void Core::Impl::refresh() {
  next_event = system.next_event();
  if (!mem.clock_written && !clock_stale) {
    return;
  }
  // The core's clock (HSI or PLL) and FLASH_ACR change by a write to RCC or the flash interface, or at a model
  // event after one (a clock switch completing).
  mem.clock_written = false;
  clock_stale = false;
  cpi = std::max(1U, system.cycles_per_instruction());
  std::uint32_t acr = 0;
  flash_latency = system.read(flash_acr, 4, acr) == BusStatus::ok ? std::min(acr & 7U, 2U) : 0U;
  mem.flash_data_wait = timing::flash_data_wait(flash_latency);
  wide_stall = timing::wide_pair_stall(flash_latency);
  flash_branch_wait = timing::flash_branch_wait(flash_latency);
}

void Core::Impl::handle_event() {
  last_change = next_event;
  clock_stale = true;
  system.advance_to(time);
  ++disturbances;
  check_pending = true;
  refresh();
}

void Core::Impl::forget_written_code() {
  for (const auto &[address, n] : code_to_forget) {
    code.forget(address, n);
  }
  code_to_forget.clear();
  ++code_changes;
}

void Core::Impl::charge() {
  auto &c = stats.exceptions[static_cast<std::size_t>(current_exception())];
  c.instructions += stats.instructions - charged_instructions;
  c.cycles += time - charged_time;
  charged_instructions = stats.instructions;
  charged_time = time;
}

// WFI (and WFE with no event): time passes to the next event until an exception is pending or the run ends.
void Core::Impl::sleep_until_woken() {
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
  sleeping = system.pending_exception() == 0;
}

bool Core::Impl::look_at_board() {
  for (;;) {
    if (fault || debug_stop) {
      return false;
    }
    if (!code_to_forget.empty()) {
      forget_written_code();
    }
    if (mem.scb_written) {
      mem.scb_written = false;
      read_scb();
    }
    refresh();
    if (mem.disturbances != disturbances_seen) {
      disturbances_seen = mem.disturbances;  // a write or a read with a side effect: what is pending dates from it
      last_change = time;
    }
    check_pending = true;
    if (time >= next_event) {
      handle_event();
      continue;
    }
    if (halt_requested) {
      halt_requested = false;
      debug_stop = Stop::halted;
      return false;
    }
    if (sleeping) {
      sleep_until_woken();
      if (sleeping) {
        return false;  // the deadline came first: the next run sleeps on
      }
      continue;
    }
    if (time >= deadline) {
      return false;
    }
    if (check_pending && !stepping && take_pending()) {
      continue;  // entered: the entry took time, look again
    }
    break;
  }
  check_at = std::min(next_event, deadline);
  return true;
}

// The look the run loop would make at once after an exception return that chained nothing: the return has just
// looked at the board (run the models to its time, taken their events, read the clock, asked what is pending and
// whether it preempts), and `seen` is mem.disturbances then. When no register access, stop, write over code or
// event has come since, that look would find the same and only date pending exceptions and set the next look's
// time: both are done here instead.
void Core::Impl::looked_at_board(std::uint64_t seen) {
  if (fault || debug_stop || halt_requested || sleeping || mem.disturbances != seen || !code_to_forget.empty() ||
      mem.scb_written || mem.clock_written || clock_stale || time >= next_event || time >= deadline) {
    check_at = 0;
    return;
  }
  if (mem.disturbances != disturbances_seen) {
    disturbances_seen = mem.disturbances;
    last_change = time;
  }
  check_at = std::min(next_event, deadline);
}

void Core::Impl::after_event(const Insn &in, std::uint32_t at) {
  const Event e = cpu.event;
  ++events;
  switch (e) {
    case Event::none:
      break;
    case Event::svc:
      pc = cpu.next_pc;
      supervisor_call(pc);
      break;
    case Event::bkpt:
      pc = at;
      stop_with(FaultKind::breakpoint, "BKPT with no debugger attached", at, std::nullopt);
      break;
    case Event::undefined: {
      std::uint16_t hw[2] = {0, 0};
      if (const std::uint8_t *p = mem.host(at, in.size)) {
        std::memcpy(hw, p, in.size);
      }
      char buf[32];
      if (in.size == 4) {
        (void)std::snprintf(buf, sizeof buf, " %04x %04x", hw[0], hw[1]);
      } else {
        (void)std::snprintf(buf, sizeof buf, " %04x", hw[0]);
      }
      pc = at;
      stop_with(FaultKind::invalid_instruction, std::string("undefined instruction") + buf, at, std::nullopt,
                exc::usage_fault);
      break;
    }
    case Event::invalid_state:
      pc = at;
      stop_with(FaultKind::hard_fault, "interworking branch to " + hex(cpu.next_pc) + " without the Thumb bit (INVSTATE)",
                at, std::nullopt, exc::usage_fault);
      break;
    case Event::unaligned:
      pc = at;
      stop_with(FaultKind::hard_fault, "unaligned multiple, doubleword or exclusive access (UNALIGNED)", at,
                std::nullopt, exc::usage_fault);
      break;
    case Event::divide_by_zero:
      pc = at;
      stop_with(FaultKind::hard_fault, "division by zero with CCR.DIV_0_TRP set (DIVBYZERO)", at, std::nullopt,
                exc::usage_fault);
      break;
    case Event::bus_fault:
      pc = at;
      memory_fault(at);
      break;
    case Event::exc_return:
      exception_return(cpu.exc_return);
      break;
    case Event::wfi:
      pc = cpu.next_pc;
      sleeping = true;
      check_at = 0;
      break;
    case Event::wfe:
      pc = cpu.next_pc;
      if (event_register) {
        event_register = false;
      } else {
        sleeping = true;
        check_at = 0;
      }
      break;
    case Event::sev:
      pc = cpu.next_pc;
      event_register = true;
      break;
    case Event::masks_changed:
      pc = cpu.next_pc;
      ++disturbances;
      check_pending = true;
      check_at = 0;
      break;
  }
}

// The fast path, from an instruction `c` at `ca` that has just run (its condition passed) and gone on to the next
// one: the instructions that follow, each with its cost against the one before worked out once (a linked pair),
// or at a branch's target as the exact path works it out. It hands back (the loop's state in the references) at an
// instruction it does not run, a condition failed in an IT block, an event, or when time reaches check_at. True
// when it has written the state back to the members (an event was taken): the caller reads it again.
[[gnu::always_inline]] inline bool Core::Impl::run_fast(Insn *c, std::uint32_t ca, std::uint64_t &t, std::uint32_t &p, std::uint8_t &last_pipe,
                          std::uint16_t &last_dest, unsigned &wides, std::uint64_t &count, Insn *&last,
                          std::uint32_t &last_at) {
  const unsigned clock = cpi;
  std::uint64_t now = t;
  unsigned w = wides;
  Insn *n = nullptr;     // the next instruction to run, at na, its cost at zero wait states sc
  std::uint32_t na = 0;  // (set with `ready` after a taken branch; else c's linked successor)
  unsigned sc = 0;
  bool ready = false;
  const auto leave = [&](Insn *prev, std::uint32_t prev_at, std::uint32_t next, bool prev_passed) {
    t = now;
    p = next;
    last_pipe = prev_passed ? prev->pipe : std::uint8_t{0};
    last_dest = prev_passed ? prev->dest_regs : std::uint16_t{0};
    wides = w;
    last = prev;
    last_at = prev_at;
  };
  const auto store = [&] {
    time = t;
    pc = p;
    prev_pipe = last_pipe;
    prev_dest = last_dest;
    wide_run = wides;
    stats.instructions += count;
    count = 0;
  };
  for (;;) {
    if (!ready) {
      if ((c->seq & insn_seq::linked) == 0 && !CodeCache::link_successor(*c, ca)) {
        leave(c, ca, ca + c->size, true);
        return false;
      }
      n = c + (c->size >> 1U);
      na = ca + c->size;
      sc = c->next_cost;
    }
    ready = false;
    const std::uint8_t it = cpu.itstate;
    cpu.r[15] = na + 4U;
    mem.now = now;
    if ((n->seq & insn_seq::branches) != 0) {
      cpu.next_pc = na + n->size;
    }
    // What the rest needs of n is read again after its execute: kept across the call, it would be saved and
    // restored around it, which costs more than the loads.
    if ((it & 0xFU) == 0) {
      n->exec(cpu, *n);
    } else {
      const bool holds = cpu.passed(static_cast<std::uint8_t>(it >> 4U));
      if (holds) {
        n->exec(cpu, *n);
      }
      cpu.itstate = Cpu::it_advanced(it);
      if (!holds) {
        // Its issue cycle only, and nothing pipelines against it: the exact path goes on.
        unsigned cost = 1;
        cost += pair_stall(n->seq, w);
        ++stats.instructions;
        now += static_cast<std::uint64_t>(cost) * clock;
        leave(n, na, na + n->size, false);
        return false;
      }
    }
    const std::uint8_t seq = n->seq;
    unsigned cost = sc + mem.wait;
    mem.wait = 0;
    ++stats.instructions;  // counted in place: a local would be saved and restored around each call
    if ((seq & (insn_seq::wide_flash | insn_seq::branches)) == 0 && cpu.event == Event::none) {
      // The common case, tested once: a straight instruction with no pair stall, gone on to the next.
      w = 0;
      now += static_cast<std::uint64_t>(cost) * clock;
      c = n;
      ca = na;
      if (now >= check_at) {
        leave(c, ca, ca + c->size, true);
        return false;
      }
      continue;
    }
    const std::uint32_t fallthrough = na + n->size;
    cost += pair_stall(seq, w);
    if (cpu.event != Event::none) {
      // As on the exact path: the instruction has completed, its event is taken now.
      now += static_cast<std::uint64_t>(cost) * clock;
      if ((seq & insn_seq::branches) == 0) {
        cpu.next_pc = fallthrough;
      }
      leave(n, na, na, true);
      store();
      after_event(*n, na);
      return true;
    }
    if ((seq & insn_seq::branches) != 0) {
      const std::uint32_t target = cpu.next_pc;
      if (target != fallthrough || (n->pipe & timing::pipe::refills) != 0) {
        Insn *to = nullptr;
        if (((target ^ na) >> Memory::page_shift) == 0) {
          to = n + (static_cast<std::int32_t>(target - na) >> 1);
          if (to->exec == nullptr) {
            to = nullptr;
          }
        } else {
          to = code.at(target);  // another page: decoded now if need be, as the exact path would at its fetch
        }
        cost += to != nullptr ? branch_cost(target, to->size == 4) : branch_cost(target);
        w = 0;
        record_branch(target);
        now += static_cast<std::uint64_t>(cost) * clock;
        if (options.skip_polling && target < na) {
          if (!head_backs_off(target)) {
            leave(n, na, target, true);
            store();
            at_loop_head(target);
            now = time;
          }
        }
        const int first = to == nullptr ? -1 : to->cycles - timing::pipelining_bits(n->pipe, n->dest_regs, *to);
        if (first < 0 || (to->seq & (insn_seq::straight | insn_seq::branches)) == 0 || now >= check_at) {
          leave(n, na, target, true);
          return false;
        }
        c = n;
        ca = na;
        n = to;
        na = target;
        sc = static_cast<unsigned>(first);
        ready = true;
        continue;
      }
    }
    now += static_cast<std::uint64_t>(cost) * clock;
    c = n;
    ca = na;
    if (now >= check_at) {
      leave(c, ca, fallthrough, true);
      return false;
    }
  }
}

// The loop keeps the time, the pc and the pipelining state in locals: the instruction's execute is a call the
// compiler can't see into, and members would be reloaded after it. They are written back before anything else
// runs (the board, an exception, the skip), and read again after.
//
// Two paths give the same cycles. The exact one prices each instruction from the state the last one left (the
// pipelining, the 32-bit pair parity, a condition failed in an IT block, a branch's refill). Once an instruction
// has gone on to the next one outside an IT block, the fast one runs the straight instructions that follow it in
// its page with the cost worked out once per pair (Insn::next_cost), adding only what varies: the memory waits
// and the pair stall. It hands back at anything else (a branch, an IT, an event, the page's end, time to look
// at the board).
template <bool Debug>
void Core::Impl::run_instructions() {
  const bool skip = !Debug && options.skip_polling;
  for (;;) {
    if (time >= check_at && !look_at_board()) {
      return;
    }
    std::uint64_t t = time;
    std::uint32_t p = pc;
    std::uint8_t last_pipe = prev_pipe;
    std::uint16_t last_dest = prev_dest;
    unsigned wides = wide_run;
    std::uint64_t count = 0;
    const unsigned clock = cpi;
    // The instruction run last and its address: the next one in its page is found from it.
    Insn *last = nullptr;
    std::uint32_t last_at = 0;
    const auto write_back = [&] {
      time = t;
      pc = p;
      prev_pipe = last_pipe;
      prev_dest = last_dest;
      wide_run = wides;
      stats.instructions += count;
      count = 0;
    };
    const auto read_back = [&] {
      t = time;
      p = pc;
      last_pipe = prev_pipe;
      last_dest = prev_dest;
      wides = wide_run;
    };
    for (;;) {
      if constexpr (Debug) {
        if (!stepping && std::find(breakpoints.begin(), breakpoints.end(), p) != breakpoints.end()) {
          write_back();
          debug_stop = Stop::breakpoint;
          return;
        }
      }
      Insn *in = nullptr;
      if (last != nullptr && ((p ^ last_at) >> Memory::page_shift) == 0) {
        Insn *near = last + (static_cast<std::int32_t>(p - last_at) >> 1);
        in = near->exec != nullptr ? near : code.at(p);
      } else {
        in = code.at(p);
      }
      if (in == nullptr) {
        write_back();
        if (p >= 0xE0000000U) {
          stop_with(FaultKind::hard_fault, "instruction fetch from " + hex(p) + ": execute-never region", p, p,
                    exc::mem_manage);
        } else {
          stop_with(FaultKind::bus_fault, "instruction fetch from unmapped " + hex(p), p, p, exc::bus_fault);
        }
        return;
      }
      const std::uint32_t at = p;
      const std::uint32_t fallthrough = at + in->size;
      mem.now = t;
      int cycles = 1;
      [[maybe_unused]] const bool in_it = (cpu.itstate & 0xFU) != 0;  // the instruction observer's
      const bool passed = step_insn(cpu, *in, at);
      if (passed) {
        cycles = in->cycles + static_cast<int>(cpu.extra_cycles + mem.wait) -
                 timing::pipelining_bits(last_pipe, last_dest, *in);
        cycles = std::max(cycles, 0);  // 0: a store before it was credited its second cycle here
        last_pipe = in->pipe;
        last_dest = in->dest_regs;
      } else {
        last_pipe = 0;
        last_dest = 0;
      }
      const unsigned stall = pair_stall(in->seq, wides);
      [[maybe_unused]] const unsigned waited = mem.wait + stall;  // the instruction observer's
      // [instruction observer] what it is told of the instruction, its cycles counted when told.
      [[maybe_unused]] const auto tell = [&](std::uint32_t next, unsigned waits) {
        Retired r;
        r.pc = at;
        r.next = next;
        r.insn = in;
        r.time = t;
        r.cycles = static_cast<std::uint32_t>(cycles) * clock;
        r.waits = waits * clock;
        r.executed = passed;
        r.in_it = in_it;
        observer->retired(r);
      };
      mem.wait = 0;
      cycles += static_cast<int>(stall);
      ++count;
      last = in;
      last_at = at;
      if (cpu.event != Event::none) {
        t += static_cast<std::uint64_t>(cycles) * clock;
        write_back();
        if constexpr (Debug) {
          // [instruction observer] an instruction with an event: told before the event is taken (an exception
          // return, an SVC's entry).
          if (observer != nullptr) {
            tell(cpu.next_pc, waited);
          }
        }
        after_event(*in, at);
        if (fault || debug_stop) {
          return;
        }
        read_back();
        last = nullptr;
      } else {
        p = cpu.next_pc;
        // A branch whose IT condition failed did not branch: no refill.
        if (p != fallthrough || (passed && (in->pipe & timing::pipe::refills) != 0)) {
          cycles += static_cast<int>(branch_cost(p));
          wides = 0;
          record_branch(p);
          t += static_cast<std::uint64_t>(cycles) * clock;
          if constexpr (Debug) {
            // [instruction observer] a branch, its refill and the flash's wait for its target included.
            if (observer != nullptr) {
              tell(p, waited + (p < map::sram ? flash_branch_wait : 0U));
            }
          }
          if (skip && p < at) {
            if (!head_backs_off(p)) {
              write_back();
              at_loop_head(p);
              read_back();
            }
          }
        } else {
          t += static_cast<std::uint64_t>(cycles) * clock;
          if constexpr (Debug) {
            // [instruction observer] an instruction that went on to the next.
            if (observer != nullptr) {
              tell(p, waited);
            }
          }
          if constexpr (!Debug) {
            if (passed && t < check_at) {
              if (run_fast(in, at, t, p, last_pipe, last_dest, wides, count, last, last_at)) {
                if (fault || debug_stop) {
                  return;
                }
                read_back();
                last = nullptr;
              }
            }
          }
        }
      }
      if constexpr (Debug) {
        if (mem.watch_hit) {
          write_back();
          mem.watch_hit = false;
          watch_address = mem.watch_address;
          debug_stop = Stop::watchpoint;
          return;
        }
        if (stepping) {
          write_back();
          if (sleeping) {
            sleep_until_woken();
          }
          if (!code_to_forget.empty()) {
            forget_written_code();
          }
          debug_stop = Stop::step;
          return;
        }
      }
      if (t >= check_at) {
        break;
      }
    }
    write_back();
  }
}

Stop Core::Impl::run(std::uint64_t until) {
  deadline = until;
  clock_stale = true;  // between runs a debugger or a test may have changed the clock or FLASH_ACR
  check_at = 0;
  check_pending = true;
  read_scb();
  // [instruction observer] the one test of it: an observer runs the exact path.
  if (stepping || !breakpoints.empty() || mem.watching || observer != nullptr) {
    run_instructions<true>();
  } else {
    run_instructions<false>();
  }
  return finish_run();
}

Stop Core::Impl::finish_run() {
  charge();
  stats.cycles = time - reset_time;
  if (fault) {
    debug_stop.reset();
    return Stop::fault;
  }
  return std::exchange(debug_stop, std::nullopt).value_or(Stop::deadline);
}

// --- the public face -------------------------------------------------------------------------------------------

Core::Core(System &system, Options options) : impl_(std::make_unique<Impl>(system, options)) {}
Core::~Core() = default;

void Core::load(const Elf &elf) {
  for (const auto &segment : elf.segments()) {
    const std::uint32_t a = segment.address;
    if (a < map::flash || a - map::flash > map::flash_size ||
        segment.bytes.size() > map::flash_size - (a - map::flash)) {
      throw ElfError(elf.name() + ": loadable segment at " + hex(a) + " (" + std::to_string(segment.bytes.size()) +
                     " bytes) lies outside flash");
    }
    std::copy(segment.bytes.begin(), segment.bytes.end(), impl_->mem.flash.begin() + (a - map::flash));
    impl_->code.forget(a, segment.bytes.size());
    ++impl_->code_changes;
  }
  if (const auto h = elf.symbol("Default_Handler")) {
    impl_->default_handler = *h & ~1U;
  }
}

void Core::reset() {
  Impl &m = *impl_;
  const std::uint32_t paint = stack_paint;
  for (std::size_t i = 0; i + 4 <= m.mem.sram.size(); i += 4) {
    std::memcpy(m.mem.sram.data() + i, &paint, 4);
  }
  m.code.forget_all();
  m.code_to_forget.clear();
  const bool was_active = !m.active.empty();
  for (const Active &a : m.active) {
    if (a.owned_by_system) {
      m.system.complete(a.exception);
    }
  }
  m.active.clear();
  m.log_reads_in_thread_mode();
  m.debug_stop.reset();
  m.mem.watch_hit = false;
  m.halt_requested = false;
  m.pending_since.fill(never);
  m.stats = {};
  m.charged_instructions = 0;
  m.fault.reset();
  m.branch_count = 0;
  m.last_branch = 1;
  m.heads = {};
  m.mem.reads = 0;
  m.sleeping = false;
  m.event_register = false;
  m.prev_pipe = 0;
  m.prev_dest = 0;
  m.wide_run = 0;
  m.time = m.reset_time = m.charged_time = m.last_change = m.system.now();
  m.clock_stale = true;
  m.refresh();
  m.read_scb();
  m.check_pending = true;
  m.check_at = 0;
  Memory *mem = m.cpu.mem;
  m.cpu = Cpu{};
  m.cpu.mem = mem;
  m.cpu.r[14] = 0xFFFFFFFFU;
  // What the architecture leaves unknown at reset reads as a pattern, not as zeros, so that code relying on a
  // zero fails here as it may on a chip: R0-R12 and PSP (SRAM is painted above).
  for (unsigned n = 0; n <= 12; ++n) {
    m.cpu.r[n] = reset_register_paint + n;
  }
  m.cpu.psp = reset_psp_paint;
  std::uint32_t sp = 0;
  std::uint32_t entry = 0;
  (void)m.mem.core_read_word(0, sp);
  (void)m.mem.core_read_word(4, entry);
  m.cpu.r[13] = m.cpu.msp = sp & ~3U;
  m.pc = entry & ~1U;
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
  const Stop stop = m.run(never);
  m.stepping = false;
  return stop;
}

void Core::request_halt() {
  impl_->halt_requested = true;
  impl_->check_at = 0;
}

void Core::stop_for(FaultKind kind, std::string cause) {
  Impl &m = *impl_;
  m.stop_with(kind, std::move(cause), m.pc, std::nullopt);
}

void Core::observe_instructions(InstructionObserver *observer) { impl_->observer = observer; }

void Core::observe_exceptions(std::function<void(int exception, std::uint64_t time)> observer) {
  impl_->exception_observer = std::move(observer);
}

const std::optional<FaultReport> &Core::fault() const { return impl_->fault; }
const Stats &Core::stats() const {
  impl_->charge();
  impl_->stats.cycles = impl_->time - impl_->reset_time;
  return impl_->stats;
}
std::uint64_t Core::time() const { return impl_->time; }

Registers Core::registers() const {
  const Impl &m = *impl_;
  Registers r;
  r.r = m.cpu.r;
  r.r[15] = m.pc;
  r.xpsr = (m.cpu.xpsr() & ~0x1FFU) | static_cast<std::uint32_t>(m.current_exception());
  r.primask = m.cpu.primask;
  r.basepri = m.cpu.basepri;
  r.control = m.cpu.control;
  r.msp = m.cpu.read_msp();
  r.psp = m.cpu.read_psp();
  r.exception = m.current_exception();
  return r;
}

std::uint32_t Core::painted_low_water(std::uint32_t bottom, std::uint32_t top) const {
  std::uint32_t low = top;
  for (std::uint32_t a = top; a >= bottom + 4; a -= 4) {
    std::uint32_t v = 0;
    if (!impl_->mem.core_read_word(a - 4, v)) {
      break;
    }
    if (v != stack_paint) {
      low = a - 4;
    }
  }
  return low;
}

bool Core::read_memory(std::uint32_t address, std::span<std::uint8_t> out) const {
  const std::uint8_t *p = impl_->mem.host(address, out.size());
  if (p == nullptr) {
    return false;
  }
  std::memcpy(out.data(), p, out.size());
  return true;
}

bool Core::write_memory(std::uint32_t address, std::span<const std::uint8_t> in) {
  Impl &m = *impl_;
  std::uint8_t *p = m.mem.host(address, in.size());
  if (p == nullptr || address < map::sram) {
    return false;
  }
  std::memcpy(p, in.data(), in.size());
  ++m.disturbances;
  m.mem.written_from_outside(address, in.size());  // a DMA may write over code in SRAM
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

}  // namespace emu
