// What the user gives the runner, checked: the error a bad value raises, and
// board time in seconds, which the options, the input scripts and the analog
// steps all take.
#ifndef BENCH_BOARD_VALUES_HPP
#define BENCH_BOARD_VALUES_HPP

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/time.hpp"

namespace runner {

// A malformed script line or option value; what() is one line, ready to show.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A fault of a file's own line: what() starts with "FILE:LINE: ", so the
// option that named the file need not be told again.
class LocatedError : public InputError {
 public:
  using InputError::InputError;
};

// "SOURCE:LINE: what", the message of a LocatedError, SOURCE quoted as a
// message shows a user's text.
std::string at_line(const std::string &source, std::size_t line, const char *what);

// Non-negative seconds of board time, up to a bound that keeps cycles exact.
sim::Cycles parse_board_seconds(std::string_view text);

}  // namespace runner

#endif  // BENCH_BOARD_VALUES_HPP
