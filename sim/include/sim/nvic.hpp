// The interrupt controller of the board's Cortex-M3 core: SysTick and the 60
// device lines, as the firmware sees them.
//
// Supported: one pending bit per source (a second event while pending merges
// into it); an enable bit per line; priorities recorded (every source of this
// board runs at one level, so they do not order delivery); delivery of the
// lowest exception number first (SysTick, exception 15, before IRQ0,
// exception 16, and so on); no nesting: while a handler runs nothing else is
// taken. Peripheral lines are level signals: a rising level sets the pending
// bit, and a level still high when the handler returns sets it again. SysTick
// is an event (pulse).
// Not modelled: preemption between priority levels, NMI and the fault
// exceptions, PendSV/SVCall, the active bits beyond "a handler runs", tail
// chaining and late arrival.
#ifndef BENCH_SIM_NVIC_HPP
#define BENCH_SIM_NVIC_HPP

#include <array>
#include <bit>
#include <cstdint>

namespace sim {

class InterruptController {
 public:
  // Sources are numbered by exception number minus 15: 0 is SysTick, 1 + n
  // is device line IRQn.
  static constexpr int kLines = 60;
  static constexpr int kSources = kLines + 1;
  static constexpr int kSysTick = 0;
  static constexpr int line(int irq) { return irq + 1; }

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

  void enable(int source) { enabled_ |= bit(source); }
  void disable(int source) { enabled_ &= ~bit(source); }
  [[nodiscard]] bool enabled(int source) const { return (enabled_ & bit(source)) != 0; }
  [[nodiscard]] bool pending(int source) const { return (pending_ & bit(source)) != 0; }
  [[nodiscard]] bool level(int source) const { return (level_ & bit(source)) != 0; }
  void clear_pending(int source) { pending_ &= ~bit(source); }

  void set_priority(int source, std::uint8_t priority) { priority_.at(static_cast<std::size_t>(source)) = priority; }
  [[nodiscard]] std::uint8_t priority(int source) const { return priority_.at(static_cast<std::size_t>(source)); }

  [[nodiscard]] bool in_handler() const { return active_ >= 0; }
  [[nodiscard]] int active() const { return active_; }

  // A handler could be entered now.
  [[nodiscard]] bool deliverable() const { return active_ < 0 && (pending_ & enabled_) != 0; }

  // Enters the handler of the lowest pending enabled source; -1 if none.
  int take() {
    const std::uint64_t ready = pending_ & enabled_;
    if (active_ >= 0 || ready == 0) {
      return -1;
    }
    const int source = std::countr_zero(ready);
    pending_ &= ~bit(source);
    active_ = source;
    return source;
  }

  // The handler of `active()` returned.
  void finish() {
    if (active_ < 0) {
      return;
    }
    if ((level_ & bit(active_)) != 0) {
      pending_ |= bit(active_);
    }
    active_ = -1;
  }

 private:
  static constexpr std::uint64_t bit(int source) { return std::uint64_t{1} << static_cast<unsigned>(source); }

  std::uint64_t pending_ = 0;
  std::uint64_t enabled_ = bit(kSysTick);  // SysTick has no enable of its own here; TICKINT gates its events
  std::uint64_t level_ = 0;
  int active_ = -1;
  std::array<std::uint8_t, kSources> priority_{};
};

}  // namespace sim

#endif  // BENCH_SIM_NVIC_HPP
