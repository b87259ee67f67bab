#include "script.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <system_error>

#include "quote.hpp"

namespace runner {

namespace {

// Longer runs than this would not be asked for; the bound keeps every board
// time well inside 64 bits of cycles.
constexpr double kMaxSeconds = 1e9;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// The next blank-separated word of `rest`, which is advanced past it.
std::string_view next_word(std::string_view &rest) {
  rest = trim(rest);
  std::size_t end = 0;
  while (end < rest.size() && !is_space(rest[end])) {
    ++end;
  }
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

sim::Line parse_line(std::string_view word) {
  if (word == "console") {
    return sim::Line::console;
  }
  if (word == "module") {
    return sim::Line::module;
  }
  throw InputError("unknown line '" + quote_input(word) + "' (console or module)");
}

sim::RxError parse_rx_error(std::string_view word) {
  if (word == "framing") {
    return sim::RxError::framing;
  }
  if (word == "noise") {
    return sim::RxError::noise;
  }
  if (word == "overrun") {
    return sim::RxError::overrun;
  }
  throw InputError("unknown receive error '" + quote_input(word) + "' (framing, noise or overrun)");
}

std::uint8_t parse_hex_byte(std::string_view word) {
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    word.remove_prefix(2);
  }
  if (word.empty() || word.size() > 2 || hex_digit(word[0]) < 0 || (word.size() == 2 && hex_digit(word[1]) < 0)) {
    throw InputError("bad hex byte '" + quote_input(word) + "'");
  }
  const int value = word.size() == 1 ? hex_digit(word[0]) : hex_digit(word[0]) * 16 + hex_digit(word[1]);
  return static_cast<std::uint8_t>(value);
}

// Nothing left on the line but blanks and perhaps a comment: a complete
// event may end in one ("# ..." after a blank).
bool at_end(std::string_view rest) {
  const std::string_view t = trim(rest);
  return t.empty() || t.front() == '#';
}

// The payload of a script line after its time and line.
void parse_payload(std::string_view rest, InputEvent &event) {
  rest = trim(rest);
  if (at_end(rest)) {
    throw InputError("missing payload (\"TEXT\", hex HH ..., error KIND or brown-out)");
  }
  if (rest.front() == '"') {
    // The closing quote is the last unescaped one.
    std::size_t i = 1;
    while (i < rest.size() && rest[i] != '"') {
      i += (rest[i] == '\\') ? 2 : 1;
    }
    if (i >= rest.size()) {
      throw InputError("unterminated string");
    }
    if (!at_end(rest.substr(i + 1))) {
      throw InputError("unexpected text after the closing quote");
    }
    event.bytes = unescape(rest.substr(1, i - 1));
    if (event.bytes.empty()) {
      throw InputError("empty string");
    }
    return;
  }
  const std::string_view kind = next_word(rest);
  if (kind == "hex") {
    while (!at_end(rest)) {
      event.bytes.push_back(parse_hex_byte(next_word(rest)));
    }
    if (event.bytes.empty()) {
      throw InputError("hex needs at least one byte");
    }
    return;
  }
  if (kind == "error") {
    const std::string_view what = next_word(rest);
    if (at_end(what)) {
      throw InputError("error needs a kind (framing, noise or overrun)");
    }
    event.is_error = true;
    event.error = parse_rx_error(what);
    if (!at_end(rest)) {
      throw InputError("unexpected text after the error kind");
    }
    return;
  }
  if (kind == "brown-out") {
    if (event.line != sim::Line::module) {
      throw InputError("brown-out is an event of the module line");
    }
    if (!at_end(rest)) {
      throw InputError("unexpected text after brown-out");
    }
    event.brown_out = true;
    return;
  }
  throw InputError("unknown payload '" + quote_input(kind) + "' (\"TEXT\", hex, error or brown-out)");
}

InputEvent parse_script_line(std::string_view text) {
  InputEvent event;
  std::string_view rest = text;
  const std::string_view time = next_word(rest);
  event.at = parse_board_seconds(time);
  const std::string_view line = next_word(rest);
  if (line.empty()) {
    throw InputError("missing line (console or module)");
  }
  event.line = parse_line(line);
  parse_payload(rest, event);
  return event;
}

bool starts_comment(std::string_view text) {
  const std::string_view t = trim(text);
  return t.empty() || t.front() == '#';
}

// Events of the same time keep their order.
void sort_by_time(std::vector<InputEvent> &events) {
  std::stable_sort(events.begin(), events.end(), [](const InputEvent &a, const InputEvent &b) { return a.at < b.at; });
}

// One line of a script: its event, or nothing for a comment or a blank line.
std::optional<InputEvent> parse_numbered_line(std::string_view line, const std::string &source, std::size_t number) {
  if (starts_comment(line)) {
    return std::nullopt;
  }
  try {
    return parse_script_line(line);
  } catch (const InputError &e) {
    throw LocatedError(quote_input(source) + ":" + std::to_string(number) + ": " + e.what());
  }
}

std::string reason(int error) { return std::generic_category().message(error); }

constexpr std::size_t kReadChunk = std::size_t{64} << 10U;

// A file the options name, open for reading, with the bound on its size.
class InputFile {
 public:
  explicit InputFile(const std::string &path) : file_(std::fopen(path.c_str(), "rbe")) {
    if (file_ == nullptr) {
      throw InputError("cannot read: " + reason(errno));
    }
    struct stat info {};
    if (::fstat(::fileno(file_), &info) != 0) {
      const int error = errno;
      (void)std::fclose(file_);
      throw InputError("cannot read: " + reason(error));
    }
    if (S_ISDIR(info.st_mode)) {
      (void)std::fclose(file_);
      throw InputError("is a folder");
    }
    regular_ = S_ISREG(info.st_mode);
  }
  ~InputFile() { (void)std::fclose(file_); }
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;
  InputFile(InputFile &&) = delete;
  InputFile &operator=(InputFile &&) = delete;

  [[nodiscard]] bool is_regular() const { return regular_; }

  // Up to chunk.size() bytes; 0 at the end.
  std::size_t read(std::span<char> chunk) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file_);
    if (n == 0 && std::ferror(file_) != 0) {
      throw InputError("cannot read: " + reason(errno));
    }
    total_ += n;
    if (total_ > kMaxInputFileBytes) {
      throw InputError("larger than " + std::to_string(kMaxInputFileBytes >> 20U) + " MiB");
    }
    return n;
  }

  void rewind() {
    std::rewind(file_);
    total_ = 0;
  }

 private:
  std::FILE *file_;
  bool regular_ = false;
  std::size_t total_ = 0;
};

}  // namespace

sim::Cycles parse_board_seconds(std::string_view text) {
  double seconds = 0.0;
  const char *const end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
  if (text.empty() || ec != std::errc{} || ptr != end || !std::isfinite(seconds)) {
    throw InputError("bad time '" + quote_input(text) + "' (seconds, e.g. 1.5)");
  }
  if (seconds < 0.0 || seconds > kMaxSeconds) {
    throw InputError("time " + quote_input(text) + " is outside 0 to 1e9 seconds");
  }
  return sim::from_seconds(seconds);
}

std::vector<std::uint8_t> unescape(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      out.push_back(static_cast<std::uint8_t>(c));
      continue;
    }
    if (++i == text.size()) {
      throw InputError("a lone backslash at the end");
    }
    const char e = text[i];
    switch (e) {
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'e':
        out.push_back(0x1b);
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '"':
        out.push_back('"');
        break;
      case '\'':
        out.push_back('\'');
        break;
      case 'x': {
        int value = 0;
        std::size_t digits = 0;
        while (digits < 2 && i + 1 < text.size() && hex_digit(text[i + 1]) >= 0) {
          value = value * 16 + hex_digit(text[++i]);
          ++digits;
        }
        if (digits == 0) {
          throw InputError("\\x needs one or two hex digits");
        }
        out.push_back(static_cast<std::uint8_t>(value));
        break;
      }
      default: {
        if (!is_octal(e)) {
          throw InputError("unknown escape " + quote_input(std::string{'\\', e}));
        }
        int value = e - '0';
        for (int digits = 1; digits < 3 && i + 1 < text.size() && is_octal(text[i + 1]); ++digits) {
          value = value * 8 + (text[++i] - '0');
        }
        if (value > 0xFF) {
          throw InputError("octal escape above \\377");
        }
        out.push_back(static_cast<std::uint8_t>(value));
        break;
      }
    }
  }
  return out;
}

std::vector<InputEvent> parse_script(std::string_view text, const std::string &source) {
  std::vector<InputEvent> events;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (std::optional<InputEvent> event = parse_numbered_line(line, source, number)) {
      events.push_back(std::move(*event));
    }
  }
  sort_by_time(events);
  return events;
}

InputEvent parse_send(std::string_view arg) {
  const std::size_t at = arg.find('@');
  const std::size_t eq = arg.find('=');
  if (at == std::string_view::npos || eq == std::string_view::npos || eq < at) {
    throw InputError("expected LINE@SECONDS=TEXT");
  }
  InputEvent event;
  event.line = parse_line(arg.substr(0, at));
  event.at = parse_board_seconds(arg.substr(at + 1, eq - at - 1));
  event.bytes = unescape(arg.substr(eq + 1));
  if (event.bytes.empty()) {
    throw InputError("empty text");
  }
  return event;
}

std::string read_input_file(const std::string &path) {
  InputFile file(path);
  std::string text;
  std::array<char, kReadChunk> chunk{};
  while (const std::size_t n = file.read(chunk)) {
    text.append(chunk.data(), n);
  }
  return text;
}

// Lines of a file, read in chunks; each line is good until the next call.
class ScriptFile::Lines {
 public:
  explicit Lines(const std::string &path) : file_(path) {}

  [[nodiscard]] bool is_regular() const { return file_.is_regular(); }
  [[nodiscard]] std::size_t number() const { return number_; }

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
      scanned_ -= start_;
      start_ = 0;
      const std::size_t n = file_.read(chunk_);
      ended_ = n == 0;
      buffer_.append(chunk_.data(), n);
    }
  }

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
    std::optional<InputEvent> event = parse_numbered_line(line, path_, lines_->number());
    if (!event) {
      continue;
    }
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
    while (std::optional<InputEvent> event = next_streamed()) {
      held_.push_back(std::move(*event));
    }
  }
  lines_.reset();
  sort_by_time(held_);
}

ScriptFile::~ScriptFile() = default;

std::optional<InputEvent> ScriptFile::next_streamed() {
  std::string_view line;
  while (lines_->next(line)) {
    if (std::optional<InputEvent> event = parse_numbered_line(line, path_, lines_->number())) {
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
    return std::move(held_[next_held_++]);
  }
  return std::nullopt;
}

}  // namespace runner
