// The runner's own terminal and signals: raw mode while it runs, the
// terminal's settings back on every way out.
#ifndef BENCH_BOARD_TERMINAL_HPP
#define BENCH_BOARD_TERMINAL_HPP

#include <chrono>
#include <span>

namespace runner {

// Raw mode on the terminal `fd` for the life of the object. The settings are
// restored by the destructor (normal return, exception) and, should the
// process die of a fatal signal (an abort, a crash), by that signal's handler
// before the signal takes its course.
class RawTerminal {
 public:
  // Throws std::runtime_error (one line) when the terminal refuses.
  explicit RawTerminal(int fd);
  RawTerminal(const RawTerminal &) = delete;
  RawTerminal &operator=(const RawTerminal &) = delete;
  ~RawTerminal();
};

// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the runner. During set-up (call
// this first in main) one ends it at once with 128+N, the terminal restored:
// set-up may wait on a file (a FIFO without a writer) and has nothing to
// finish. SIGPIPE is ignored, so a closed standard output shows as a write
// error.
void install_stop_signals();
// From here the stop signals only note the signal: the run loop sees it
// between slices and ends the run the ordinary way, restoring the terminal
// and closing the trace. They are held off in the calling thread and in
// every thread it starts later (call this before the board's first run,
// which starts the firmware's thread), and let through only inside the
// waits below, so a signal always wakes the runner's own waits and never
// lands on the firmware's thread. Does nothing without install_stop_signals().
void hold_stop_signals();
// The stop signal received, or 0.
int stop_signal();

// Lets held stop signals in and sleeps up to `timeout` (zero: only lets them
// in), returning early when one arrives.
void wait_for_stop_signal(std::chrono::nanoseconds timeout);
enum class WaitResult : unsigned char { ready, timed_out, signalled };
// Waits up to `timeout` until `fd` is readable, letting stop signals in.
WaitResult wait_readable(int fd, std::chrono::nanoseconds timeout);
// The same for any of `fds`.
WaitResult wait_readable(std::span<const int> fds, std::chrono::nanoseconds timeout);

}  // namespace runner

#endif  // BENCH_BOARD_TERMINAL_HPP
