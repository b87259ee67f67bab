// Timed input for the board's lines: what a script (--input FILE) or a
// --send option asks the runner to put on the console or the module line.
#ifndef BENCH_BOARD_SCRIPT_HPP
#define BENCH_BOARD_SCRIPT_HPP

#include <cstdint>
#include <memory>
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
  // The module's supply dips (module line only): the module model restarts.
  bool brown_out = false;
  std::vector<std::uint8_t> bytes;  // otherwise
};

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

// The script format, one event a line ('#' starts a comment):
//   SECONDS LINE "TEXT"          C-style escapes in TEXT
//   SECONDS LINE hex HH [HH ...]
//   SECONDS LINE error framing|noise|overrun
//   SECONDS module brown-out
// LINE is console or module; SECONDS is board time. `source` names the text
// in messages ("file:line: ..."). Events come back in time order; events of
// the same time keep the order of the script.
std::vector<InputEvent> parse_script(std::string_view text, const std::string &source);

// LINE@SECONDS=TEXT, TEXT with C-style escapes. The caller names the option
// in messages.
InputEvent parse_send(std::string_view arg);

// C-style escapes: \r \n \t \0 \\ \" \' \a \b \e \f \v \xHH and octal \NNN.
// Throws InputError (without position) on a bad escape.
std::vector<std::uint8_t> unescape(std::string_view text);

// Non-negative seconds of board time, up to a bound that keeps cycles exact.
sim::Cycles parse_board_seconds(std::string_view text);

// Every file the options name (a script, analog steps) is read up to this
// size; a larger one, or one without end (/dev/zero), is refused.
inline constexpr std::size_t kMaxInputFileBytes = std::size_t{64} << 20U;

// The whole of a file the options name. Throws InputError (without the
// option, which the caller names): a folder, more than kMaxInputFileBytes,
// or why it can't be read.
std::string read_input_file(const std::string &path);

// A script file given to --input. The whole file is checked when it is
// opened, so that a bad line stops the runner before the board starts. A
// regular file whose events are already in time order is then read again as
// the run goes, one event at a time, so that a long script costs no memory;
// any other (events out of order, a pipe) is held in memory, sorted.
class ScriptFile {
 public:
  // Throws InputError: the file's own faults as "PATH:LINE: ...", others as
  // read_input_file does.
  explicit ScriptFile(const std::string &path);
  ~ScriptFile();
  ScriptFile(const ScriptFile &) = delete;
  ScriptFile &operator=(const ScriptFile &) = delete;
  ScriptFile(ScriptFile &&) = delete;
  ScriptFile &operator=(ScriptFile &&) = delete;

  // The next event in time order, or nothing after the last. Throws
  // InputError if a streamed file was changed into a bad one meanwhile.
  std::optional<InputEvent> next();

  [[nodiscard]] bool streamed() const { return streaming_; }
  [[nodiscard]] bool has_brown_out() const { return has_brown_out_; }

 private:
  class Lines;
  std::optional<InputEvent> next_streamed();

  std::string path_;
  std::unique_ptr<Lines> lines_;
  bool streaming_ = false;
  bool has_brown_out_ = false;
  std::vector<InputEvent> held_;
  std::size_t next_held_ = 0;
};

}  // namespace runner

#endif  // BENCH_BOARD_SCRIPT_HPP
