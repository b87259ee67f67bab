/*
 * Reads a script file through Lines, which cuts chunks into lines, and parses it with
 * parse_script_line. The constructor goes through the whole file once, then either rewinds it for
 * streaming or fills held_ with sorted events. next() hides which of the two was chosen. While
 * streaming, lines_ must stay open; otherwise it is released once held_ is full.
 */
#include "script_file.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "input_file.hpp"

namespace runner {

// Lines of a file, read in chunks; each line is good until the next call.
class ScriptFile::Lines {
 public:
  explicit Lines(const std::string &path) : file_(path) {}

  [[nodiscard]] bool is_regular() const { return file_.is_regular(); }
  [[nodiscard]] std::size_t number() const { return number_; }

  // The line is a view into buffer_, which the erase and append below may move. Searching resumes
  // at scanned_, so a line spanning several chunks is not searched again from its start. At the
  // end of the file, leftover bytes without a newline come back as a last line.
  bool next(std::string_view &line) {
    for (;;) {
      const std::size_t eol = buffer_.find('\n', scanned_);
      if (eol != std::string::npos) {
        line = std::string_view(buffer_).substr(start_, eol - start_);
        start_ = eol + 1;
        scanned_ = start_;
        ++number_;
        return true;
      }
      scanned_ = buffer_.size();
      if (ended_) {
        if (start_ == buffer_.size()) {
          return false;
        }
        line = std::string_view(buffer_).substr(start_);
        start_ = buffer_.size();
        ++number_;
        return true;
      }
      buffer_.erase(0, start_);
      // Erasing the consumed front shifts the rest down, so both offsets move with it.
      scanned_ -= start_;
      start_ = 0;
      const std::size_t n = file_.read(chunk_);
      ended_ = n == 0;
      buffer_.append(chunk_.data(), n);
    }
  }

  // Resets the line count too, so errors in a second pass name the right line.
  void rewind() {
    file_.rewind();
    buffer_.clear();
    start_ = 0;
    scanned_ = 0;
    number_ = 0;
    ended_ = false;
  }

 private:
  InputFile file_;
  std::array<char, kReadChunk> chunk_{};
  std::string buffer_;
  std::size_t start_ = 0;    // the first unread byte
  std::size_t scanned_ = 0;  // no line end before here
  std::size_t number_ = 0;
  bool ended_ = false;
};

ScriptFile::ScriptFile(const std::string &path) : path_(path), lines_(std::make_unique<Lines>(path)) {
  // A pipe can be read only once: its events are kept as they come.
  const bool again = lines_->is_regular();
  bool in_order = true;
  sim::Cycles last = 0;
  std::string_view line;
  while (lines_->next(line)) {
    std::optional<InputEvent> event = parse_script_line(line, path_, lines_->number());
    if (!event) {
      continue;
    }
    // Equal times still count as in order, which agrees with the stable sort.
    in_order = in_order && event->at >= last;
    has_brown_out_ = has_brown_out_ || event->brown_out;
    last = event->at;
    if (!again) {
      held_.push_back(std::move(*event));
    }
  }
  if (again) {
    lines_->rewind();
    if (in_order) {
      streaming_ = true;
      return;
    }
    // The first pass kept no events of a regular file, so an unordered one is parsed again here.
    while (std::optional<InputEvent> event = next_streamed()) {
      held_.push_back(std::move(*event));
    }
  }
  lines_.reset();
  sort_by_time(held_);
}

// Defined here because destroying lines_ needs the complete Lines type.
ScriptFile::~ScriptFile() = default;

std::optional<InputEvent> ScriptFile::next_streamed() {
  std::string_view line;
  while (lines_->next(line)) {
    if (std::optional<InputEvent> event = parse_script_line(line, path_, lines_->number())) {
      return event;
    }
  }
  return std::nullopt;
}

std::optional<InputEvent> ScriptFile::next() {
  if (streaming_) {
    return next_streamed();
  }
  if (next_held_ < held_.size()) {
    // Moves the event out, so held events can be read through just once.
    return std::move(held_[next_held_++]);
  }
  return std::nullopt;
}

}  // namespace runner
