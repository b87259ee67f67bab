#include "quote.hpp"

namespace runner {

namespace {

void escape_into(std::string &out, char c) {
  constexpr std::string_view kHex = "0123456789abcdef";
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

}  // namespace

std::string quote_input(std::string_view text) {
  std::string out;
  for (const char c : text) {
    std::string piece;
    escape_into(piece, c);
    if (out.size() + piece.size() > kQuotedChars) {
      return out + "...";
    }
    out += piece;
  }
  return out;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    escape_into(out, c);
  }
  return out;
}

}  // namespace runner
