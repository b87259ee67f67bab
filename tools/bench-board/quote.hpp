// Text from the user (an option's value, a word of a script, a path) shown
// inside an error line: one printable line of bounded length, whatever bytes
// it was given.
#ifndef BENCH_BOARD_QUOTE_HPP
#define BENCH_BOARD_QUOTE_HPP

#include <cstddef>
#include <string>
#include <string_view>

namespace runner {

// Quoted text longer than this many characters (after escaping) is cut,
// with "..." to say so: enough to recognise a path or a word.
inline constexpr std::size_t kQuotedChars = 60;

// `text` with every byte outside printable ASCII as an escape (\r, \n, \t,
// \xHH), cut to kQuotedChars. A backslash stays as it is: the user's own
// escapes (a --send text) read as typed.
std::string quote_input(std::string_view text);

// A whole message made safe for one line: escapes as above, no cut.
std::string printable(std::string_view text);

}  // namespace runner

#endif  // BENCH_BOARD_QUOTE_HPP
