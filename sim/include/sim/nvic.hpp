// The interrupt controller of the board's Cortex-M3 core (NVIC) for SysTick
// (exception 15) and the 60 device lines (exceptions 16 to 75), with its
// register file.
//
// Supported: a pending bit per source (an event while pending merges into
// it), an enable bit per line, a priority byte per source (4 bits
// implemented, 7:4; SysTick's lives in the SCB's SHPR3), the priority grouping
// (PRIGROUP, from the SCB): the group priority decides preemption, the whole
// byte and then the lowest exception number decide the order among pending
// sources; active bits, so handlers nest by priority. Peripheral lines are
// level signals: a rising level sets the pending bit, a level still high
// when the handler returns pends it again, and clearing the pending bit of a
// line held high pends it again. SysTick is an event (pulse).
// Registers: ISER, ICER, ISPR, ICPR, IABR (read only), IPR and STIR.
// Not modelled here: the core's own exceptions (faults, SVCall, PendSV, NMI),
// PRIMASK, BASEPRI and FAULTMASK, which belong to the core that takes the
// exceptions; the host board has none of them.
#ifndef BENCH_SIM_NVIC_HPP
#define BENCH_SIM_NVIC_HPP

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "sim/preemption.hpp"

namespace sim {

class InterruptController {
 public:
  // Sources are numbered by exception number minus 15: 0 is SysTick, 1 + n
  // is device line IRQn.
  static constexpr int kLines = 60;
  static constexpr int kSources = kLines + 1;
  static constexpr int kSysTick = 0;
  static constexpr int kSysTickException = 15;
  static constexpr int kFirstLineException = 16;
  static constexpr int line(int irq) { return irq + 1; }
  static constexpr int exception_of(int source) { return source + kSysTickException; }
  static constexpr int source_of(int exception) { return exception - kSysTickException; }
  // No exception active: the thread's priority, below every byte.
  static constexpr int kThreadPriority = preemption::kThreadPriority;

  // Register offsets within the system control space (0xE000E000).
  static constexpr std::uint32_t kIser = 0x100;
  static constexpr std::uint32_t kIcer = 0x180;
  static constexpr std::uint32_t kIspr = 0x200;
  static constexpr std::uint32_t kIcpr = 0x280;
  static constexpr std::uint32_t kIabr = 0x300;
  static constexpr std::uint32_t kIpr = 0x400;
  static constexpr std::uint32_t kIprEnd = 0x4F0;
  static constexpr std::uint32_t kStir = 0xF00;

  // ---- The signals.
  // SysTick: an event while pending is lost.
  void pulse(int source) { pending_ |= bit(source); }
  // A peripheral's interrupt signal.
  void set_level(int source, bool high) {
    const std::uint64_t b = bit(source);
    if (high) {
      if ((level_ & b) == 0) {
        pending_ |= b;
      }
      level_ |= b;
    } else {
      level_ &= ~b;
    }
  }

  // ---- State, by source.
  [[nodiscard]] bool enabled(int source) const { return (enabled_ & bit(source)) != 0; }
  [[nodiscard]] bool pending(int source) const { return (pending_ & bit(source)) != 0; }
  [[nodiscard]] bool level(int source) const { return (level_ & bit(source)) != 0; }
  [[nodiscard]] bool active(int source) const { return (active_ & bit(source)) != 0; }
  [[nodiscard]] std::uint8_t priority(int source) const { return priority_[static_cast<std::size_t>(source)]; }
  void set_priority(int source, std::uint8_t value) {
    priority_.at(static_cast<std::size_t>(source)) = static_cast<std::uint8_t>(value & 0xF0U);
  }
  // AIRCR.PRIGROUP: the bits of a priority byte below the group priority.
  void set_priority_grouping(unsigned prigroup) { prigroup_ = prigroup & 7U; }
  [[nodiscard]] unsigned priority_grouping() const { return prigroup_; }
  [[nodiscard]] int group_priority(std::uint8_t priority) const {
    return preemption::group_priority(priority, prigroup_);
  }

  // ---- Taking exceptions, by exception number (15: SysTick, 16 + n: IRQn).
  // The pending, enabled source first in order (priority byte, then
  // exception number), or 0 if none; it may not preempt (see preempts()).
  [[nodiscard]] int pending_exception() const {
    const std::uint64_t ready = pending_ & enabled_;
    if ((ready & (ready - 1)) == 0) {  // none, or only one
      return ready == 0 ? 0 : exception_of(std::countr_zero(ready));
    }
    return first_in_order(ready);
  }
  [[nodiscard]] std::uint8_t priority_of(int exception) const { return priority(source_of(exception)); }
  // The group priority the core runs at, from the active exceptions
  // (kThreadPriority when none is active).
  [[nodiscard]] int execution_priority() const {
    int lowest = kThreadPriority;
    std::uint64_t act = active_;
    while (act != 0) {
      const int source = std::countr_zero(act);
      act &= act - 1;
      lowest = std::min(lowest, group_priority(priority(source)));
    }
    return lowest;
  }
  // `exception` may be entered now over what is active.
  [[nodiscard]] bool preempts(int exception) const {
    if (active_ == 0) {
      // The thread's priority is below every group priority a byte can have.
      return exception != 0;
    }
    return exception != 0 &&
           preemption::preempts(group_priority(priority_of(exception)),
                                preemption::execution_priority(execution_priority(), {}));
  }
  // Entry: pending cleared, active set.
  void acknowledge(int exception) {
    const std::uint64_t b = bit(source_of(exception));
    pending_ &= ~b;
    active_ |= b;
  }
  // Return: active cleared; a line still high is pending again.
  void complete(int exception) {
    const int source = source_of(exception);
    const std::uint64_t b = bit(source);
    active_ &= ~b;
    if ((level_ & b) != 0) {
      pending_ |= b;
    }
  }
  [[nodiscard]] bool any_active() const { return active_ != 0; }
  // The exception running now (ICSR.VECTACTIVE): of the active ones, the one
  // of highest priority, since each preempted the others; 0 in thread mode.
  [[nodiscard]] int current_exception() const { return first_in_order(active_); }
  // An exception could be entered now.
  [[nodiscard]] bool deliverable() const {
    return (pending_ & enabled_) != 0 && (active_ == 0 || preempts(pending_exception()));
  }

  // ---- The register file (offsets within the system control space).
  [[nodiscard]] std::uint32_t peek(std::uint32_t offset) const;
  void write(std::uint32_t offset, std::uint32_t value);
  // SysTick's pending bit through ICSR.PENDSTSET / PENDSTCLR.
  void set_pending(int source) { pending_ |= bit(source); }
  void clear_pending(int source) {
    const std::uint64_t b = bit(source);
    pending_ &= ~b;
    if ((level_ & b) != 0 && (active_ & b) == 0) {
      pending_ |= b;
    }
  }

 private:
  // Of the sources in `mask`, the exception of the lowest priority byte,
  // then of the lowest number; 0 for none.
  [[nodiscard]] int first_in_order(std::uint64_t mask) const {
    int best = -1;
    while (mask != 0) {
      const int source = std::countr_zero(mask);
      mask &= mask - 1;
      if (best < 0 || priority(source) < priority(best)) {
        best = source;
      }
    }
    return best < 0 ? 0 : exception_of(best);
  }
  static constexpr std::uint64_t bit(int source) { return std::uint64_t{1} << static_cast<unsigned>(source); }
  // Bits of register word `word` (0 or 1: lines 0..31, 32..59) from a source mask.
  static std::uint32_t lines_word(std::uint64_t mask, unsigned word) {
    return static_cast<std::uint32_t>((mask >> 1U) >> (32U * word)) & (word == 0 ? 0xFFFF'FFFFU : 0x0FFF'FFFFU);
  }
  static std::uint64_t sources_of(std::uint32_t value, unsigned word) {
    const std::uint32_t valid = word == 0 ? value : value & 0x0FFF'FFFFU;
    return (static_cast<std::uint64_t>(valid) << (32U * word)) << 1U;
  }

  std::uint64_t pending_ = 0;
  // SysTick has no enable of its own here; TICKINT gates its events.
  std::uint64_t enabled_ = bit(kSysTick);
  std::uint64_t level_ = 0;
  std::uint64_t active_ = 0;
  unsigned prigroup_ = 0;  // AIRCR.PRIGROUP: 0 at reset, 7 bits of group (all four of ours)
  std::array<std::uint8_t, kSources> priority_{};
};

inline std::uint32_t InterruptController::peek(std::uint32_t offset) const {
  const auto word = (offset & 0x7FU) / 4U;
  if (offset >= kIpr && offset < kIprEnd) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) {
      const unsigned irq = (offset - kIpr) + i;
      if (irq < static_cast<unsigned>(kLines)) {
        value |= static_cast<std::uint32_t>(priority(line(static_cast<int>(irq)))) << (8U * i);
      }
    }
    return value;
  }
  if (word > 1) {
    return 0;
  }
  switch (offset & ~0x7FU) {
    case kIser:
    case kIcer:
      return lines_word(enabled_, word);
    case kIspr:
    case kIcpr:
      return lines_word(pending_, word);
    case kIabr:
      return lines_word(active_, word);
    default:
      return 0;
  }
}

inline void InterruptController::write(std::uint32_t offset, std::uint32_t value) {
  if (offset >= kIpr && offset < kIprEnd) {
    for (unsigned i = 0; i < 4; ++i) {
      const unsigned irq = (offset - kIpr) + i;
      if (irq < static_cast<unsigned>(kLines)) {
        set_priority(line(static_cast<int>(irq)), static_cast<std::uint8_t>(value >> (8U * i)));
      }
    }
    return;
  }
  if (offset == kStir) {
    if ((value & 0x1FFU) < static_cast<unsigned>(kLines)) {
      pending_ |= bit(line(static_cast<int>(value & 0x1FFU)));
    }
    return;
  }
  const auto word = (offset & 0x7FU) / 4U;
  if (word > 1) {
    return;
  }
  const std::uint64_t mask = sources_of(value, word);
  switch (offset & ~0x7FU) {
    case kIser:
      enabled_ |= mask;
      break;
    case kIcer:
      enabled_ &= ~mask;
      break;
    case kIspr:
      pending_ |= mask;
      break;
    case kIcpr: {
      std::uint64_t m = mask;
      while (m != 0) {
        const int source = std::countr_zero(m);
        m &= m - 1;
        clear_pending(source);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace sim

#endif  // BENCH_SIM_NVIC_HPP
