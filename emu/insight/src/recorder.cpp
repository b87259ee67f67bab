/*
 * Turns the core's stream of retired instructions and exception changes into cycle costs per
 * address, per exception number and per call site. A stack of contexts holds the running code,
 * with the interrupted ones beneath, each with its own call frames and running total. Every report
 * first moves last_time_ forward, so a stretch of time is charged once. Inclusive call costs are
 * booked when a frame is left, so finish() must run before calls still open are counted.
 */
#include "emu/insight/recorder.hpp"

#include <algorithm>

namespace emu::insight {

namespace {
constexpr std::uint16_t lr_bit = 1U << 14U;
constexpr std::uint32_t flash_base = 0x08000000U;
constexpr std::uint32_t flash_bytes = 512U * 1024U;
}  // namespace

AddressRecord &Recorder::at(std::uint32_t address) {
  // Unsigned subtraction wraps for addresses below flash, so one comparison checks both ends.
  // Slots are per halfword: 0x08000102 gives index 0x81.
  if (address - flash_base < flash_bytes) {
    return flash_[(address - flash_base) >> 1U];
  }
  return elsewhere_[address];
}

std::map<std::uint32_t, AddressRecord> Recorder::addresses() const {
  std::map<std::uint32_t, AddressRecord> out(elsewhere_.begin(), elsewhere_.end());
  for (std::size_t i = 0; i < flash_.size(); ++i) {
    const AddressRecord &a = flash_[i];
    // The cost is tested too: an instruction skipped by its IT condition has cycles but no
    // executions.
    if (a.executed != 0 || a.decision || a.self != Cost{}) {
      out.emplace(flash_base + static_cast<std::uint32_t>(2 * i), a);
    }
  }
  return out;
}

std::map<int, Cost> Recorder::by_exception() const {
  std::map<int, Cost> out;
  for (std::size_t e = 0; e < by_exception_.size(); ++e) {
    if (by_exception_[e] != Cost{}) {
      out.emplace(static_cast<int>(e), by_exception_[e]);
    }
  }
  return out;
}

Recorder::Recorder(const ImageMap &map, std::uint64_t start_time)
    : map_(map), last_time_(start_time), flash_(flash_bytes / 2) {
  // This base context is never popped, so contexts_.back() is valid throughout.
  contexts_.push_back({0, {}, {}, std::nullopt});
}

int Recorder::function_index(std::uint32_t address) const {
  const Function *fn = map_.function_at(address);
  return fn == nullptr ? -1 : static_cast<int>(fn - map_.functions().data());
}

void Recorder::charge(std::uint32_t address, const Cost &c) {
  at(address).self += c;
  Context &cx = contexts_.back();
  cx.total += c;
  by_exception_[static_cast<std::size_t>(cx.exception) % by_exception_.size()] += c;
}

// The time since the last observation, to what ran last in the running context (a sleep, an unstacking).
void Recorder::charge_gap(std::uint64_t time) {
  const std::uint64_t gap = time - std::min(time, last_time_);
  last_time_ = std::max(time, last_time_);
  const Context &cx = contexts_.back();
  if (gap != 0 && cx.last) {
    charge(*cx.last, {gap, 0, 0});
  } else if (gap != 0) {
    // Nothing has run in this context yet, so the next retired instruction takes the time.
    pending_ += gap;
  }
}

void Recorder::enter(Context &cx, int function, std::uint32_t return_to, bool tail, CallKey key) {
  if (std::get<0>(key) != -2) {
    ++calls_[key].calls;
  }
  // The total at entry is kept so that leave() can subtract it: entered at 100 and left at 160
  // books 60 cycles, nested calls included. Interrupting handlers add to their own context's
  // total, not this one.
  cx.frames.push_back({function, return_to, tail, key, cx.total});
}

void Recorder::leave(Context &cx) {
  const Frame f = cx.frames.back();
  cx.frames.pop_back();
  if (std::get<0>(f.key) != -2) {
    calls_[f.key].inclusive += cx.total - f.at_entry;
  }
}

void Recorder::follow_calls(Context &cx, const Retired &r) {
  const Insn &in = *r.insn;
  const std::uint32_t fallthrough = r.pc + in.size;
  if (cx.frames.empty()) {
    enter(cx, function_index(r.pc), 0, false, {-2, 0, 0});  // the context's root: no caller
  }
  if (!r.executed || r.next == fallthrough || r.next >= 0xF0000000U) {
    return;  // no branch, or an exception return (told apart)
  }
  const int from = cx.frames.back().function;
  if (in.kind == Kind::branch && (in.dest_regs & lr_bit) != 0) {
    enter(cx, function_index(r.next), fallthrough, false, {from, r.pc, function_index(r.next)});
    return;
  }
  const int to = function_index(r.next);
  // A recursive call returns into its own function, so a jump to the frame's return address is not
  // taken for a local branch.
  if (to == from && cx.frames.back().return_to != r.next) {
    return;  // a branch inside the function
  }
  const auto back = std::find_if(cx.frames.rbegin(), cx.frames.rend(),
                                 [&r](const Frame &f) { return f.return_to == r.next && f.return_to != 0; });
  if (back != cx.frames.rend()) {
    // Index of the matching frame from the bottom: with 5 frames and a match one below the top,
    // keep is 3, and the loop leaves frames until the match is on top.
    const std::size_t keep = cx.frames.size() - 1 - static_cast<std::size_t>(back - cx.frames.rbegin());
    while (cx.frames.size() > keep + 1) {
      leave(cx);
    }
    // The frame returned from, and those it was tail-called from.
    bool tail = true;
    // Stops after the first frame that was not tail-called, so an outer recursive frame with the
    // same return address stays open.
    while (tail && !cx.frames.empty() && cx.frames.back().return_to == r.next) {
      tail = cx.frames.back().tail;
      leave(cx);
    }
    if (cx.frames.empty()) {
      enter(cx, function_index(r.next), 0, false, {-2, 0, 0});
    }
    return;
  }
  if (to != from) {
    // A jump into another function without a link is a tail call, and inherits the return address
    // its caller would have used.
    enter(cx, to, cx.frames.back().return_to, true, {from, r.pc, to});
  }
}

void Recorder::retired(const Retired &r) {
  Context &cx = contexts_.back();
  const std::uint64_t delta = r.time - std::min(r.time, last_time_);
  last_time_ = std::max(r.time, last_time_);
  // With 10 cycles elapsed and 3 reported, 3 go to this instruction and 7 to the one before it.
  const std::uint64_t own = std::min<std::uint64_t>(delta, r.cycles);
  Cost c{own + pending_, 1, r.waits};
  pending_ = 0;
  if (delta > own) {
    if (cx.last) {
      charge(*cx.last, {delta - own, 0, 0});
    } else {
      c.cycles += delta - own;  // a handler's stacking, before its first instruction
    }
  }
  charge(r.pc, c);
  cx.last = r.pc;

  AddressRecord &a = at(r.pc);
  if (r.executed) {
    ++a.executed;
  }
  if (r.insn->kind == Kind::cond_branch && r.executed) {
    a.decision = true;
    ++(r.next != r.pc + r.insn->size ? a.taken : a.not_taken);
  }
  if (open_it_ && r.in_it) {
    AddressRecord &it = at(*open_it_);
    it.decision = true;
    ++(r.executed ? it.taken : it.not_taken);
  }
  // Cleared after one instruction, so an IT's outcome is judged by the first instruction of its
  // block alone.
  open_it_.reset();
  if (r.insn->kind == Kind::it) {
    open_it_ = r.pc;
  }
  // Runs after the charge, so a call's own cost stays with the caller and a return's with the
  // callee.
  follow_calls(cx, r);
}

void Recorder::exception(ExceptionChange change, int exception, std::uint64_t time) {
  // Must come before the contexts change, so the gap goes to the code that was running.
  charge_gap(time);
  open_it_.reset();
  switch (change) {
    case ExceptionChange::entry:
      contexts_.push_back({exception, {}, {}, std::nullopt});
      break;
    case ExceptionChange::tail_chain: {
      Context &cx = contexts_.back();
      // Frames are left before the context is overwritten, or their inclusive costs would be lost.
      while (!cx.frames.empty()) {
        leave(cx);
      }
      cx = {exception, {}, {}, std::nullopt};
      break;
    }
    case ExceptionChange::exit: {
      Context &cx = contexts_.back();
      while (!cx.frames.empty()) {
        leave(cx);
      }
      if (contexts_.size() > 1) {
        contexts_.pop_back();
      } else {
        cx = {exception, {}, {}, std::nullopt};
      }
      break;
    }
  }
}

void Recorder::finish(std::uint64_t time) {
  charge_gap(time);
  for (Context &cx : contexts_) {
    while (!cx.frames.empty()) {
      leave(cx);
    }
  }
}

}  // namespace emu::insight
