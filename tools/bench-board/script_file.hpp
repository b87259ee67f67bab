// A script file given to --input, checked whole when it is opened and then
// read as the run goes.
#ifndef BENCH_BOARD_SCRIPT_FILE_HPP
#define BENCH_BOARD_SCRIPT_FILE_HPP

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "script.hpp"

namespace runner {

// The whole file is checked when it is opened, so that a bad line stops the
// runner before the board starts. A regular file whose events are already in
// time order is then read again as the run goes, one event at a time, so that
// a long script costs no memory; any other (events out of order, a pipe) is
// held in memory, sorted.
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

#endif  // BENCH_BOARD_SCRIPT_FILE_HPP
