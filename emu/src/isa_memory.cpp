// Placeholder until the memory instructions land.
#include "emu/insn.hpp"

namespace emu {

bool decode_memory16(std::uint16_t /*hw*/, Insn & /*out*/) { return false; }
bool decode_memory32(std::uint16_t /*hw1*/, std::uint16_t /*hw2*/, Insn & /*out*/) { return false; }

}  // namespace emu
