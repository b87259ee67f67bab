// Placeholder until the control instructions land.
#include "emu/insn.hpp"

namespace emu {

bool decode_control16(std::uint16_t /*hw*/, Insn & /*out*/) { return false; }
bool decode_control32(std::uint16_t /*hw1*/, std::uint16_t /*hw2*/, Insn & /*out*/) { return false; }

}  // namespace emu
