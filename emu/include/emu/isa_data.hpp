// The data-processing family's decoding tables, one row per encoding in the manner of a decodetree file: the bits
// that identify it (mask and match), its name, the function that fills the Insn from its fields, an example
// encoding of it, and, where its pattern lies inside a more general one, the entries it takes precedence over.
// decode_data16/decode_data32 take the first row that matches; the tests walk the tables.
#pragma once

#include <cstdint>
#include <span>

#include "emu/insn.hpp"

namespace emu::data {

struct Encoding {
  std::uint32_t mask;   // 16-bit: the halfword; 32-bit: hw1 << 16 | hw2
  std::uint32_t match;
  const char *name;
  // Fills the instruction from the encoding's fields; false when the encoding is UNPREDICTABLE or a form the
  // Cortex-M3 lacks and should be left undefined.
  bool (*decode)(std::uint32_t bits, Insn &out);
  std::uint32_t example;
  const char *over;  // the names (separated by ";") of later rows this one is carved out of, or nullptr
};

std::span<const Encoding> table16();
std::span<const Encoding> table32();

}  // namespace emu::data
