// Pacing of board time to the wall clock for a person at a terminal. The
// runner is the only place that reads the wall clock; the arithmetic here takes
// the clock's readings as arguments.
#ifndef BENCH_BOARD_PACER_HPP
#define BENCH_BOARD_PACER_HPP

#include <chrono>

#include "sim/time.hpp"

namespace runner {

// The real time that `board` cycles of board time stand for.
constexpr std::chrono::nanoseconds wall_of(sim::Cycles board) {
  // 1 cycle = 15.625 ns = 125/8 ns; split so that the product cannot overflow.
  return std::chrono::nanoseconds(
      static_cast<std::chrono::nanoseconds::rep>((board / 8) * 125 + (board % 8) * 125 / 8));
}

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  // Falling further behind than this (the process was stopped, the host was
  // busy) restarts the pacing from where things stand instead of running a
  // burst of board time to catch up.
  static constexpr std::chrono::milliseconds kMaxLag{250};
  // Two restarts this close together mean the board runs slower than the
  // wall clock on this host; one alone may be a process stopped for a while.
  static constexpr std::chrono::seconds kBehindWindow{10};

  Pacer(sim::Cycles board_start, Clock::time_point wall_start) : board_anchor_(board_start), wall_anchor_(wall_start) {}

  // When the wall clock reaches the returned point, board time `board_now`
  // is due: the runner sleeps until then before the next slice.
  Clock::time_point due(sim::Cycles board_now, Clock::time_point wall_now) {
    const Clock::time_point target = wall_anchor_ + wall_of(board_now - board_anchor_);
    if (wall_now - target > kMaxLag) {
      board_anchor_ = board_now;
      wall_anchor_ = wall_now;
      behind_ = behind_ || (restarted_ && wall_now - last_restart_ <= kBehindWindow);
      restarted_ = true;
      last_restart_ = wall_now;
      return wall_now;
    }
    return target;
  }

  // Whether board time has been seen to fall behind the wall clock for good
  // (see kBehindWindow); it stays so.
  [[nodiscard]] bool behind() const { return behind_; }

 private:
  sim::Cycles board_anchor_;
  Clock::time_point wall_anchor_;
  bool restarted_ = false;
  Clock::time_point last_restart_{};
  bool behind_ = false;
};

}  // namespace runner

#endif  // BENCH_BOARD_PACER_HPP
