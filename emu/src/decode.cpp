#include "emu/insn.hpp"

#include "emu/timing.hpp"

namespace emu {

void exec_undefined(Cpu &cpu, const Insn & /*in*/) { cpu.event = Event::undefined; }

Insn decode(std::uint16_t hw1, std::uint16_t hw2) {
  // Each family sees a fresh instruction: one that declines an encoding may have filled fields first.
  const bool wide = is_wide(hw1);
  const auto fresh = [wide] {
    Insn in;
    in.size = wide ? 4 : 2;
    return in;
  };
  Insn in = fresh();
  bool known = false;
  if (wide) {
    known = decode_data32(hw1, hw2, in) || ((in = fresh()), decode_memory32(hw1, hw2, in)) ||
            ((in = fresh()), decode_control32(hw1, hw2, in));
  } else {
    known = decode_data16(hw1, in) || ((in = fresh()), decode_memory16(hw1, in)) ||
            ((in = fresh()), decode_control16(hw1, in));
  }
  if (!known || in.exec == nullptr) {
    const std::uint8_t size = in.size;
    in = Insn{};
    in.size = size;
    in.exec = exec_undefined;
    in.kind = Kind::exception;
  }
  timing::annotate(in);
  return in;
}

}  // namespace emu
