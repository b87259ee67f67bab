// Timed input for the board's lines: what a script (--input FILE) or a
// --send option asks the runner to put on the console or the module line.
#ifndef BENCH_BOARD_SCRIPT_HPP
#define BENCH_BOARD_SCRIPT_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board.hpp"
#include "text.hpp"
#include "values.hpp"

namespace runner {

struct InputEvent {
  sim::Cycles at = 0;
  sim::Line line = sim::Line::console;
  bool is_error = false;
  sim::RxError error = sim::RxError::framing;  // when is_error
  // The module's supply dips (module line only): the module model restarts.
  bool brown_out = false;
  std::vector<std::uint8_t> bytes;  // otherwise
};

// The script format, one event a line ('#' starts a comment):
//   SECONDS LINE "TEXT"          C-style escapes in TEXT
//   SECONDS LINE hex HH [HH ...]
//   SECONDS LINE error framing|noise|overrun
//   SECONDS module brown-out
// LINE is console or module; SECONDS is board time. `source` names the text
// in messages ("file:line: ..."). Events come back in time order; events of
// the same time keep the order of the script.
std::vector<InputEvent> parse_script(std::string_view text, const std::string &source);

// One line of a script: its event, or nothing for a comment or a blank line.
// Throws LocatedError "SOURCE:NUMBER: ...".
std::optional<InputEvent> parse_script_line(std::string_view line, const std::string &source, std::size_t number);

// LINE@SECONDS=TEXT, TEXT with C-style escapes. The caller names the option
// in messages.
InputEvent parse_send(std::string_view arg);

// In time order; events of the same time keep their order.
void sort_by_time(std::vector<InputEvent> &events);

}  // namespace runner

#endif  // BENCH_BOARD_SCRIPT_HPP
