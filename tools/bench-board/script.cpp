/*
 * Turns script text and --send arguments into InputEvent values. A script line passes through
 * parse_script_line, which drops blank lines and comments, to parse_event, which takes the time
 * and the line name off the front and leaves the rest to parse_payload. Bad input is reported by
 * throwing InputError, to which parse_script_line adds the source and line number. parse_send has
 * its own syntax but shares the line and time parsers. Nothing here keeps state between calls.
 */
#include "script.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "quote.hpp"

namespace runner {

namespace {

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

// Takes one or two hex digits, with or without a prefix: "0x1f" becomes "1f", then 1 * 16 + 15 =
// 31. A bare "0x" is too short to lose its prefix, so it fails on the x.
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
    // A backslash takes the next character with it, so an escaped quote does not end the string.
    // One at the very end can carry i past the size, hence the >= below.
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
    // Tested before a word is taken, so "hex 41 # note" gives one byte and stops at the comment.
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
    // A comment straight after "error" counts as a missing kind, not as an unknown one.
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
    // Relies on parse_event having set event.line before it calls here.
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

InputEvent parse_event(std::string_view text) {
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

}  // namespace

void sort_by_time(std::vector<InputEvent> &events) {
  std::stable_sort(events.begin(), events.end(), [](const InputEvent &a, const InputEvent &b) { return a.at < b.at; });
}

// An empty result means there was nothing to parse; a faulty line throws instead, so callers can
// skip empty results without losing an error.
std::optional<InputEvent> parse_script_line(std::string_view line, const std::string &source, std::size_t number) {
  if (starts_comment(line)) {
    return std::nullopt;
  }
  try {
    return parse_event(line);
  } catch (const InputError &e) {
    throw LocatedError(at_line(source, number, e.what()));
  }
}

std::vector<InputEvent> parse_script(std::string_view text, const std::string &source) {
  std::vector<InputEvent> events;
  std::size_t number = 0;
  while (!text.empty()) {
    // Counted before parsing, so blank and comment lines have numbers too and messages match the
    // file.
    ++number;
    const std::size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    // A last line without a newline uses up the rest; a final newline adds no extra empty line.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (std::optional<InputEvent> event = parse_script_line(line, source, number)) {
      events.push_back(std::move(*event));
    }
  }
  sort_by_time(events);
  return events;
}

InputEvent parse_send(std::string_view arg) {
  const std::size_t at = arg.find('@');
  const std::size_t eq = arg.find('=');
  // The first '@' and the first '=' split the argument, so TEXT may contain both. In
  // "console@2=a=b", at is 7 and eq is 9: the time is "2" and the text "a=b".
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

}  // namespace runner
