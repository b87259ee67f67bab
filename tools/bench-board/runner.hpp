// The run loop: the board in slices of board time, with the runner's input
// and output handled between slices.
#ifndef BENCH_BOARD_RUNNER_HPP
#define BENCH_BOARD_RUNNER_HPP

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console_io.hpp"
#include "options.hpp"
#include "sim/board.hpp"

namespace runner {

struct RunIo {
  int in_fd = 0;
  int out_fd = 1;
  bool in_is_terminal = false;
  // False: another endpoint has the console line, and in_fd and out_fd are
  // left alone.
  bool console_on_stdio = true;
  // How long a --fast run waits for piped input (see ConsoleInput).
  std::chrono::nanoseconds input_patience = kInputPatience;
  // Called between slices, while the board is paused (the links to the
  // outside: a TCP bridge, a pseudo-terminal).
  std::vector<std::function<void(sim::Board &)>> between_slices;
  // Add the descriptors whose readiness (a client connecting, data coming
  // in) has that work done at once during a paced run's wait for the wall
  // clock, rather than after it.
  std::vector<std::function<void(std::vector<int> &)>> wake_fds;
  // A scripted brown-out of the module, called on the board's context at
  // its board time; empty when no module model is on the line.
  std::function<void(sim::Cycles at)> module_brown_out;

  // A debugger that can hold the board (--gdb). While held() says so, no
  // slice runs: board time, the models and the scripted input stand still,
  // while the between-slice work goes on and the loop waits on wake_fds.
  // run_slice, when set, runs each slice instead of Board::run_for; ended()
  // ends the run with status 0 (gdb's kill).
  std::function<bool()> held;
  std::function<void(sim::Board &, sim::Cycles)> run_slice;
  std::function<bool()> ended;

  // The wall clock a paced run keeps to; empty: std::chrono::steady_clock.
  // A test gives a clock of its own.
  std::function<std::chrono::steady_clock::time_point()> wall_clock;

  // Signals of the board's own on the waveform (--vcd), such as the
  // emulated core's running exception: `connect` is called once before the
  // run with the function that records a change of the signal.
  struct WaveVector {
    std::string name;
    unsigned width;
    std::function<void(std::function<void(sim::Cycles t, std::uint64_t value)>)> connect;
  };
  std::vector<WaveVector> wave_vectors;
};

// A device, a port or an input the run can't have: the runner shows it as
// one line and exits 2, as for a bad option.
class SetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Paced runs go in slices this long, so that output and typed keys follow
// the wall clock closely; --fast runs in longer ones, since each slice costs
// two thread hand-overs (tens of microseconds on a loaded host).
inline constexpr sim::Cycles kPacedSlice = sim::milliseconds(5);
inline constexpr sim::Cycles kFastSlice = sim::milliseconds(250);

// Runs the board as `options` ask. Returns the exit status: 0 after --for or
// the quit key, 128+N after stop signal N, 141 (128 + SIGPIPE) when the
// reader of standard output has gone. Throws SetupError from the
// between-slice work, std::runtime_error on another failure (the trace
// cannot be written); the console output and the trace are completed first.
int run(sim::Board &board, const Options &options, RunIo &io);

}  // namespace runner

#endif  // BENCH_BOARD_RUNNER_HPP
