/*
 * Splits text into blank-separated words and converts between raw bytes and backslash escapes in
 * both directions. The word functions return views into the caller's text and copy nothing, so
 * that text must outlive the results. Reading escapes is strict and throws InputError on a
 * malformed one; writing them is for display, and since a backslash goes out unchanged the result
 * can't always be read back.
 */
#include "text.hpp"

#include <cstddef>

#include "quote.hpp"

namespace runner {

namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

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

// Returns an empty word once only blanks are left. The trim cuts trailing blanks too, so from "
// at 5 " the word is "at" and rest becomes " 5".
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

std::vector<std::uint8_t> unescape(std::string_view text) {
  std::vector<std::uint8_t> out;
  // Each escape yields one byte from at least two characters, so the output never outgrows this.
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
        // Stops after two digits, so \x414 is the byte 0x41 followed by the character 4.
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
        // Also the path for \0. Three digits can reach 0777, hence the range check below: \377
        // gives 255, while \400 would be 256 and is refused.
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

void append_escaped(std::string &out, char c) {
  constexpr std::string_view kHex = "0123456789abcdef";
  // Unsigned, since a plain char may be negative from 0x80 up, which would break the index into
  // kHex.
  const auto byte = static_cast<unsigned char>(c);
  switch (c) {
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (byte >= 0x20 && byte < 0x7f) {
    out += c;
    return;
  }
  out += "\\x";
  out += kHex[byte >> 4U];
  out += kHex[byte & 0xfU];
}

}  // namespace runner
