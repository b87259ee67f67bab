/*
 * Derives an instruction's cycles and pipe bits from its kind, plus the low-16-bit register list
 * of multiple loads and stores.
 */
#include "emu/timing.hpp"

#include <bit>

namespace emu::timing {

void annotate(Insn &in) {
  const bool multiple = in.kind == Kind::load_multiple || in.kind == Kind::store_multiple;
  const unsigned registers = multiple ? static_cast<unsigned>(std::popcount(in.imm & 0xFFFFU)) : 0U;
  in.cycles = static_cast<std::uint8_t>(base(in.kind, registers));
  in.pipe = pipe_bits(in.kind);
}

}  // namespace emu::timing
