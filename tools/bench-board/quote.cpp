/*
 * Escapes text byte by byte through append_escaped, with or without a length limit.
 */
#include "quote.hpp"

#include "text.hpp"

namespace runner {

std::string quote_input(std::string_view text) {
  std::string out;
  for (const char c : text) {
    std::string piece;
    append_escaped(piece, c);
    // Testing the whole piece first keeps the cut from splitting an escape; the dots come on top
    // of the limit.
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
    append_escaped(out, c);
  }
  return out;
}

}  // namespace runner
