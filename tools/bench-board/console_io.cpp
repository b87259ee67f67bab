/*
 * Moves bytes between the process's descriptors and the board's console line. ConsoleInput::pump()
 * passes a terminal's keys on at once and feeds a pipe at the line's pace, which line_free_at_
 * keeps; next_wake() tells when a pipe needs the next pump. Both paths read through read_some(),
 * which sets ended_ at the end of input. ConsoleOutput gathers bytes in add(), and flush() writes
 * them all, waiting for a slow reader.
 */
#include "console_io.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>

#include "terminal.hpp"

namespace runner {

namespace {

constexpr sim::Cycles kCharacter = sim::kDeviceCharacter;
// Piped input is read ahead by this many characters of line time.
constexpr sim::Cycles kReadAhead = 16 * kCharacter;
constexpr std::size_t kChunk = 64;

// poll() also returns above zero on a hang-up, so the read that follows gets to find the end of
// input.
bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace

// A terminal gets no patience whatever the caller asks for: waiting for a key would hold up the
// board.
ConsoleInput::ConsoleInput(int fd, bool is_terminal, std::chrono::nanoseconds patience)
    : fd_(fd), is_terminal_(is_terminal), patience_(is_terminal ? std::chrono::nanoseconds{0} : patience) {}

// Zero bytes with ended_ set: end of input (or an unreadable descriptor,
// which is the same to the board).
std::size_t ConsoleInput::read_some(std::uint8_t *buffer, std::size_t size) {
  if (patience_ > std::chrono::nanoseconds{0}) {
    const WaitResult waited = wait_readable(fd_, patience_);
    if (waited == WaitResult::timed_out) {
      patience_ = std::chrono::nanoseconds{0};
    }
    if (waited != WaitResult::ready) {
      return 0;
    }
  } else if (!readable_now(fd_)) {
    return 0;
  }
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n > 0) {
      return static_cast<std::size_t>(n);
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Nothing there yet is not the end: ended_ stays false and a later pump tries again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return 0;
    }
    ended_ = true;
    return 0;
  }
}

bool ConsoleInput::pump(sim::Board &board) {
  // After its end a pipe lets the run go on without input, while a terminal keeps answering false,
  // which means quit.
  if (ended_) {
    return !is_terminal_;
  }
  if (is_terminal_) {
    return pump_terminal(board);
  }
  pump_piped(board);
  return true;
}

bool ConsoleInput::pump_terminal(sim::Board &board) {
  std::array<std::uint8_t, kChunk> buffer{};
  const std::size_t n = read_some(buffer.data(), buffer.size());
  const std::span<const std::uint8_t> typed(buffer.data(), n);
  // Keys before the quit key still reach the board, those after it are dropped: "ab", Ctrl-], "c"
  // sends "ab" and returns false.
  const auto quit =
      std::find_if(typed.begin(), typed.end(), [](std::uint8_t b) { return b == kQuitKey || b == kInterruptKey; });
  const auto keys = static_cast<std::size_t>(quit - typed.begin());
  if (keys > 0) {
    board.send_to_board(sim::Line::console, typed.first(keys), board.now());
  }
  // A terminal that has gone (hung up) quits as the quit key does.
  return quit == typed.end() && !ended_;
}

bool ConsoleInput::wants_more(sim::Cycles now) const {
  return now >= kPipedInputStart && line_free_at_ <= now + kReadAhead;
}

void ConsoleInput::pump_piped(sim::Board &board) {
  const sim::Cycles now = board.now();
  while (!ended_ && wants_more(now)) {
    std::array<std::uint8_t, kChunk> buffer{};
    const std::size_t n = read_some(buffer.data(), buffer.size());
    if (n == 0) {
      return;
    }
    board.send_to_board(sim::Line::console, std::span<const std::uint8_t>(buffer.data(), n), now);
    // After a pause the line is busy from now, not from when it last fell idle. A full read of 64
    // characters on an idle line makes it free at now + 64 characters; that is beyond the
    // read-ahead of 16, so the loop stops and next_wake() asks for now + 48.
    line_free_at_ = std::max(line_free_at_, now) + n * kCharacter;
  }
}

sim::Cycles ConsoleInput::next_wake() const {
  if (ended_ || is_terminal_) {
    return sim::kNever;
  }
  // The comparison keeps the subtraction from going below zero early in the run.
  return std::max(kPipedInputStart, line_free_at_ > kReadAhead ? line_free_at_ - kReadAhead : 0);
}

namespace {

// A terminal whose output processing would not turn LF into CR LF.
bool needs_carriage_returns(int fd) {
  termios settings{};
  return ::isatty(fd) == 1 && ::tcgetattr(fd, &settings) == 0 &&
         ((settings.c_oflag & OPOST) == 0 || (settings.c_oflag & ONLCR) == 0);
}

}  // namespace

// The terminal's mode is read once, here, so raw mode has to be set before this object is built.
ConsoleOutput::ConsoleOutput(int fd) : fd_(fd), new_line_on_terminal_(needs_carriage_returns(fd)) {}

bool ConsoleOutput::flush() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A full non-blocking descriptor: sleep until it takes bytes again instead of spinning.
      pollfd p{fd_, POLLOUT, 0};
      (void)::poll(&p, 1, -1);
      continue;
    }
    // write() returns EPIPE only if SIGPIPE is ignored, blocked or handled; by default the signal
    // ends the process first.
    if (n < 0 && errno == EPIPE) {
      pending_.clear();
      return false;
    }
    throw std::runtime_error(std::string("cannot write the console to standard output: ") +
                             std::generic_category().message(errno));
  }
  pending_.clear();
  return true;
}

}  // namespace runner
