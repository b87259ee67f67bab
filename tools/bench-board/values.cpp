#include "values.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "quote.hpp"

namespace runner {

namespace {

// Longer runs than this would not be asked for; the bound keeps every board
// time well inside 64 bits of cycles.
constexpr double kMaxSeconds = 1e9;

}  // namespace

std::string at_line(const std::string &source, std::size_t line, const char *what) {
  return quote_input(source) + ":" + std::to_string(line) + ": " + what;
}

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

}  // namespace runner
