// The console line on the runner's own standard input and output.
#ifndef BENCH_BOARD_CONSOLE_IO_HPP
#define BENCH_BOARD_CONSOLE_IO_HPP

#include <chrono>
#include <cstdint>
#include <vector>

#include "sim/board.hpp"

namespace runner {

// Keys that quit when standard input is a terminal: Ctrl-] as in telnet, and
// Ctrl-C, which raw mode turns into a byte.
inline constexpr std::uint8_t kQuitKey = 0x1d;
inline constexpr std::uint8_t kInterruptKey = 0x03;

// Piped input starts after the firmware's start-up lines, once its console
// reception is armed; bytes sent earlier would be dropped by the board.
inline constexpr sim::Cycles kPipedInputStart = sim::milliseconds(100);

// How long a --fast run waits for a writer on standard input before it goes
// on without waiting: long enough for any writer that has its bytes ready
// (printf, a file, another program's output), short enough that an input
// left open and silent (an inherited pipe) costs a moment, not the run.
inline constexpr std::chrono::milliseconds kInputPatience{1000};

// Moves what arrives on `fd` to the board's console line between slices.
// From a terminal: each key at once, at the board's present time. From a pipe
// or a file: from kPipedInputStart on, at the line's character rate, read only
// as the line needs more, so that a long input is not held in memory. With a
// `patience` (the --fast runs) a read waits that long for the writer, so the
// result does not depend on how fast the other process writes; once a wait
// runs out, reads take what is there and never wait again.
class ConsoleInput {
 public:
  ConsoleInput(int fd, bool is_terminal, std::chrono::nanoseconds patience);

  // Hands the board what is ready. False once the quit key was typed or the
  // terminal has gone.
  bool pump(sim::Board &board);

  // The next board time at which pump() wants to run, or sim::kNever.
  [[nodiscard]] sim::Cycles next_wake() const;

 private:
  std::size_t read_some(std::uint8_t *buffer, std::size_t size);
  bool pump_terminal(sim::Board &board);
  void pump_piped(sim::Board &board);
  [[nodiscard]] bool wants_more(sim::Cycles now) const;

  int fd_;
  bool is_terminal_;
  std::chrono::nanoseconds patience_;
  bool ended_ = false;
  sim::Cycles line_free_at_ = 0;
};

// Collects the bytes the board sends on the console line and writes them to
// `fd` after each slice, unchanged, except on a terminal that does not turn a
// line feed into a new line itself (raw mode): there a line feed the board
// sent without a carriage return before it is shown as CR LF, as a terminal
// in its own mode would show it. Only the display changes: the line, the
// trace, pipes and pseudo-terminals carry the board's bytes.
class ConsoleOutput {
 public:
  explicit ConsoleOutput(int fd);

  void add(std::uint8_t byte) {
    if (byte == '\n' && new_line_on_terminal_ && last_ != '\r') {
      pending_.push_back('\r');
    }
    last_ = byte;
    pending_.push_back(byte);
  }
  // False when the reader has gone (a closed pipe); throws std::runtime_error
  // on another write error.
  bool flush();

 private:
  int fd_;
  bool new_line_on_terminal_;
  std::uint8_t last_ = 0;
  std::vector<std::uint8_t> pending_;
};

}  // namespace runner

#endif  // BENCH_BOARD_CONSOLE_IO_HPP
