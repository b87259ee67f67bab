// The decode tables of the memory and control families (isa_memory.cpp, isa_control.cpp), exposed so that the
// tests can walk them. Each table lists encodings as patterns in the manner of a decodetree file: the bits under
// `mask` fixed to `match`, the fields read by the entry's decoder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "emu/insn.hpp"

namespace emu::memctl {

// A 32-bit encoding is the first halfword above the second: hw1 << 16 | hw2.
constexpr std::uint32_t wide(std::uint16_t hw1, std::uint16_t hw2) {
  return (std::uint32_t{hw1} << 16U) | hw2;
}

// Fills the instruction from the encoding's fields. False: an encoding of the pattern that the Cortex-M3 leaves
// undefined (or one we treat as such because the manual calls it UNPREDICTABLE and running it would break the
// core's invariants, a load of an odd value into SP for one).
using Decoder = bool (*)(std::uint32_t encoding, Insn &out);

struct Pattern {
  std::uint32_t mask;
  std::uint32_t match;
  const char *name;
  Decoder decode;
  std::uint32_t example;  // one encoding of this entry, as the assembler writes it
  // Patterns that overlap are a special case carved out of a wider one (PLD out of LDRB, LDR literal out of
  // LDR immediate, the hints out of IT): the special case has the higher rank and comes first in its table, and
  // the first match decides.
  std::uint8_t rank;
};

inline const Pattern *lookup(std::span<const Pattern> table, std::uint32_t encoding) {
  const auto it = std::find_if(table.begin(), table.end(),
                               [encoding](const Pattern &p) { return (encoding & p.mask) == p.match; });
  return it == table.end() ? nullptr : &*it;
}

// Decodes `encoding` by the first pattern of `table` it matches; false when none does or that one refuses it.
inline bool decode_by(std::span<const Pattern> table, std::uint32_t encoding, Insn &out) {
  const Pattern *p = lookup(table, encoding);
  return p != nullptr && p->decode(encoding, out);
}

std::span<const Pattern> memory16_patterns();
std::span<const Pattern> memory32_patterns();
std::span<const Pattern> control16_patterns();
std::span<const Pattern> control32_patterns();

}  // namespace emu::memctl
