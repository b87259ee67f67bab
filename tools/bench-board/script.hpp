// Timed input for the board's lines: what a script (--input FILE) or a
// --send option asks the runner to put on the console or the module line.
#ifndef BENCH_BOARD_SCRIPT_HPP
#define BENCH_BOARD_SCRIPT_HPP

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board.hpp"

namespace runner {

struct InputEvent {
  sim::Cycles at = 0;
  sim::Line line = sim::Line::console;
  bool is_error = false;
  sim::RxError error = sim::RxError::framing;  // when is_error
  std::vector<std::uint8_t> bytes;             // otherwise
};

// A malformed script line or option value; what() is one line, ready to show.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The script format, one event a line ('#' starts a comment):
//   SECONDS LINE "TEXT"          C-style escapes in TEXT
//   SECONDS LINE hex HH [HH ...]
//   SECONDS LINE error framing|noise|overrun
// LINE is console or module; SECONDS is board time. `source` names the text
// in messages ("file:line: ..."). Events come back in time order; events of
// the same time keep the order of the script.
std::vector<InputEvent> parse_script(std::string_view text, const std::string &source);

// LINE@SECONDS=TEXT, TEXT with C-style escapes.
InputEvent parse_send(std::string_view spec);

// C-style escapes: \r \n \t \0 \\ \" \' \a \b \e \f \v \xHH and octal \NNN.
// Throws InputError (without position) on a bad escape.
std::vector<std::uint8_t> unescape(std::string_view text);

// Non-negative seconds of board time, up to a bound that keeps cycles exact.
sim::Cycles parse_board_seconds(std::string_view text);

// The whole of a file the options name (a script, analog steps), or nothing
// when it can't be read; the caller says which option failed.
std::optional<std::string> read_text_file(const std::string &path);

}  // namespace runner

#endif  // BENCH_BOARD_SCRIPT_HPP
