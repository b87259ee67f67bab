// Text as a user writes it on a script line or in an option's value:
// blank-separated words, and C-style escapes both ways (read in a TEXT field,
// written wherever a message shows the user's bytes).
#ifndef BENCH_BOARD_TEXT_HPP
#define BENCH_BOARD_TEXT_HPP

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "values.hpp"

namespace runner {

// Blanks between words: space, tab, and the CR of a CRLF line end.
bool is_space(char c);

// `s` without its leading and trailing blanks.
std::string_view trim(std::string_view s);

// The next blank-separated word of `rest`, which is advanced past it.
std::string_view next_word(std::string_view &rest);

// The value of a hex digit, or -1 for any other character.
int hex_digit(char c);

// C-style escapes: \r \n \t \0 \\ \" \' \a \b \e \f \v \xHH and octal \NNN.
// Throws InputError (without position) on a bad escape.
std::vector<std::uint8_t> unescape(std::string_view text);

// `c` appended as a message shows it: \r, \n, \t, printable ASCII as it is
// (a backslash too, so the user's own escapes read as typed), any other byte
// as \xHH.
void append_escaped(std::string &out, char c);

}  // namespace runner

#endif  // BENCH_BOARD_TEXT_HPP
