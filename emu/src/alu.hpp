// The arithmetic the instruction set shares: immediate shifts decoded, the shifter with its carry out, the adder
// with its carry and overflow, the modified immediate expanded, and the register write that keeps SP aligned.
// Private to emu/src: each family's exec functions include it.
#pragma once

#include <bit>
#include <cstdint>

#include "emu/cpu.hpp"
#include "emu/insn.hpp"

namespace emu::alu {

namespace shift {
constexpr std::uint8_t lsl = 0, lsr = 1, asr = 2, ror = 3;  // SRType; RRX is ROR with an amount of 0
}

// DecodeImmShift: LSR and ASR #0 mean #32, ROR #0 means RRX (kept as ROR, 0).
struct ImmShift {
  std::uint8_t type;
  std::uint8_t n;
};
constexpr ImmShift decode_imm_shift(std::uint32_t type, std::uint32_t imm5) {
  const auto t = static_cast<std::uint8_t>(type & 3U);
  const auto n = static_cast<std::uint8_t>(imm5 & 31U);
  if ((t == shift::lsr || t == shift::asr) && n == 0) {
    return {t, 32};
  }
  return {t, n};
}

// ThumbExpandImm_C of i:imm3:imm8. carry is 0 or 1, or 2 when the expansion leaves the carry flag as it is (the
// replicated byte patterns), as Insn::imm_carry holds it.
struct Expanded {
  std::uint32_t value;
  std::uint8_t carry;
};
constexpr Expanded thumb_expand_imm(std::uint32_t imm12) {
  const std::uint32_t byte = imm12 & 0xFFU;
  if ((imm12 >> 10U) == 0) {
    switch ((imm12 >> 8U) & 3U) {
      case 0: return {byte, 2};
      case 1: return {byte * 0x00010001U, 2};
      case 2: return {byte * 0x01000100U, 2};
      default: return {byte * 0x01010101U, 2};
    }
  }
  const std::uint32_t value = std::rotr(0x80U | (imm12 & 0x7FU), static_cast<int>((imm12 >> 7U) & 31U));
  return {value, static_cast<std::uint8_t>(value >> 31U)};
}

// Shift_C by a run-time amount (the register-controlled shifts: Rm[7:0], 0 to 255). An amount of 0 leaves the
// value and the carry as they are.
template <std::uint8_t type>
constexpr std::uint32_t shift_c(std::uint32_t value, std::uint32_t amount, bool &carry) {
  if (amount == 0) {
    return value;
  }
  if constexpr (type == shift::lsl) {
    if (amount > 32) {
      carry = false;
      return 0;
    }
    const std::uint64_t wide = std::uint64_t{value} << amount;
    carry = ((wide >> 32U) & 1U) != 0;
    return static_cast<std::uint32_t>(wide);
  } else if constexpr (type == shift::lsr) {
    if (amount > 32) {
      carry = false;
      return 0;
    }
    const std::uint64_t wide = value;
    carry = ((wide >> (amount - 1U)) & 1U) != 0;
    return static_cast<std::uint32_t>(wide >> amount);
  } else if constexpr (type == shift::asr) {
    const std::uint32_t n = amount > 32 ? 32U : amount;  // every bit is the sign bit from 32 on
    const std::int64_t wide = static_cast<std::int32_t>(value);
    carry = ((wide >> (n - 1U)) & 1) != 0;
    return static_cast<std::uint32_t>(wide >> n);
  } else {
    const std::uint32_t result = std::rotr(value, static_cast<int>(amount & 31U));
    carry = (result >> 31U) != 0;
    return result;
  }
}

// AddWithCarry, setting N Z C V.
inline std::uint32_t add_with_carry(Cpu &cpu, std::uint32_t x, std::uint32_t y, bool carry_in) {
  const std::uint64_t wide = std::uint64_t{x} + y + (carry_in ? 1U : 0U);
  const auto result = static_cast<std::uint32_t>(wide);
  cpu.set_nz(result);
  cpu.c = (wide >> 32U) != 0;
  cpu.v = (((x ^ result) & (y ^ result)) >> 31U) != 0;
  return result;
}

// Whether an instruction sets the flags: always with S, and the 16-bit forms outside an IT block.
inline bool sets_flags(const Cpu &cpu, const Insn &in) {
  return (in.flags & insn_flag::set_flags) != 0 ||
         ((in.flags & insn_flag::set_flags_outside_it) != 0 && !cpu.in_it_block());
}

// A register write other than to the PC: the M-profile SP keeps bits [1:0] clear.
inline void write_reg(Cpu &cpu, std::uint8_t rd, std::uint32_t value) {
  cpu.r[rd] = rd == 13 ? (value & ~3U) : value;
}

}  // namespace emu::alu
