// Placeholder until the data instructions land.
#include "emu/insn.hpp"

namespace emu {

bool decode_data16(std::uint16_t /*hw*/, Insn & /*out*/) { return false; }
bool decode_data32(std::uint16_t /*hw1*/, std::uint16_t /*hw2*/, Insn & /*out*/) { return false; }

}  // namespace emu
