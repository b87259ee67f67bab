// The data-processing family's exec functions, shared by its 16-bit and 32-bit decoders. Each is a template over
// what decoding already knows (the operation, the form of the second operand, whether flags are set), so that
// at run time it is a few lines over the Insn's fields.
#pragma once

#include <bit>
#include <cstdint>

#include "alu.hpp"
#include "emu/cpu.hpp"
#include "emu/insn.hpp"
#include "emu/timing.hpp"

namespace emu::data {

// --- decoding helpers -------------------------------------------------------------------------------------------
// `width` bits of an encoding from bit `lo` (a 32-bit encoding is hw1 << 16 | hw2).
constexpr std::uint8_t field(std::uint32_t bits, unsigned lo, unsigned width) {
  return static_cast<std::uint8_t>((bits >> lo) & ((1U << width) - 1U));
}
constexpr std::uint16_t reg_bit(unsigned reg) { return static_cast<std::uint16_t>(1U << reg); }

// When an instruction sets the flags.
enum class Flags : std::uint8_t { none, always, outside_it };

template <Flags F>
inline bool wants_flags(const Cpu &cpu) {
  if constexpr (F == Flags::none) {
    return false;
  } else if constexpr (F == Flags::always) {
    return true;
  } else {
    return !cpu.in_it_block();
  }
}

// --- the second operand ---------------------------------------------------------------------------------------
// value(): the operand; with_carry(): the operand and the shifter's carry out (carry comes in as APSR.C).

struct Imm {  // an immediate that leaves the carry alone
  static std::uint32_t value(const Cpu & /*cpu*/, const Insn &in) { return in.imm; }
  static std::uint32_t with_carry(const Cpu & /*cpu*/, const Insn &in, bool & /*carry*/) { return in.imm; }
};
struct ImmCarry {  // a modified immediate whose rotation gives a carry (imm_carry 0 or 1)
  static std::uint32_t value(const Cpu & /*cpu*/, const Insn &in) { return in.imm; }
  static std::uint32_t with_carry(const Cpu & /*cpu*/, const Insn &in, bool &carry) {
    carry = in.imm_carry != 0;
    return in.imm;
  }
};
struct Reg {  // Rm unshifted
  static std::uint32_t value(const Cpu &cpu, const Insn &in) { return cpu.r[in.rm]; }
  static std::uint32_t with_carry(const Cpu &cpu, const Insn &in, bool & /*carry*/) { return cpu.r[in.rm]; }
};
struct Lsl {  // shift_n 1 to 31
  static std::uint32_t value(const Cpu &cpu, const Insn &in) { return cpu.r[in.rm] << in.shift_n; }
  static std::uint32_t with_carry(const Cpu &cpu, const Insn &in, bool &carry) {
    const std::uint32_t x = cpu.r[in.rm];
    carry = ((x >> (32U - in.shift_n)) & 1U) != 0;
    return x << in.shift_n;
  }
};
struct Lsr {  // shift_n 1 to 32
  static std::uint32_t value(const Cpu &cpu, const Insn &in) {
    return static_cast<std::uint32_t>(std::uint64_t{cpu.r[in.rm]} >> in.shift_n);
  }
  static std::uint32_t with_carry(const Cpu &cpu, const Insn &in, bool &carry) {
    const std::uint64_t x = cpu.r[in.rm];
    carry = ((x >> (in.shift_n - 1U)) & 1U) != 0;
    return static_cast<std::uint32_t>(x >> in.shift_n);
  }
};
struct Asr {  // shift_n 1 to 32
  static std::uint32_t value(const Cpu &cpu, const Insn &in) {
    return static_cast<std::uint32_t>(std::int64_t{static_cast<std::int32_t>(cpu.r[in.rm])} >> in.shift_n);
  }
  static std::uint32_t with_carry(const Cpu &cpu, const Insn &in, bool &carry) {
    const std::int64_t x = static_cast<std::int32_t>(cpu.r[in.rm]);
    carry = ((x >> (in.shift_n - 1U)) & 1) != 0;
    return static_cast<std::uint32_t>(x >> in.shift_n);
  }
};
struct Ror {  // shift_n 1 to 31
  static std::uint32_t value(const Cpu &cpu, const Insn &in) { return std::rotr(cpu.r[in.rm], in.shift_n); }
  static std::uint32_t with_carry(const Cpu &cpu, const Insn &in, bool &carry) {
    const std::uint32_t result = std::rotr(cpu.r[in.rm], in.shift_n);
    carry = (result >> 31U) != 0;
    return result;
  }
};
struct Rrx {
  static std::uint32_t value(const Cpu &cpu, const Insn &in) {
    return (cpu.c ? 0x80000000U : 0U) | (cpu.r[in.rm] >> 1U);
  }
  static std::uint32_t with_carry(const Cpu &cpu, const Insn &in, bool &carry) {
    const std::uint32_t x = cpu.r[in.rm];
    carry = (x & 1U) != 0;
    return (cpu.c ? 0x80000000U : 0U) | (x >> 1U);
  }
};

// --- operations on Rn and the second operand ------------------------------------------------------------------
enum class Op : std::uint8_t { and_, bic, orr, orn, eor, mov, mvn, tst, teq, add, adc, sub, sbc, rsb, cmp, cmn };

constexpr bool is_logical(Op op) { return op <= Op::teq; }
constexpr bool writes_result(Op op) { return op != Op::tst && op != Op::teq && op != Op::cmp && op != Op::cmn; }

template <Op op>
constexpr std::uint32_t logic(std::uint32_t a, std::uint32_t b) {
  switch (op) {
    case Op::and_:
    case Op::tst: return a & b;
    case Op::bic: return a & ~b;
    case Op::orr: return a | b;
    case Op::orn: return a | ~b;
    case Op::eor:
    case Op::teq: return a ^ b;
    case Op::mov: return b;
    default: return ~b;  // mvn
  }
}

// The adder's inputs for an arithmetic operation: x + y + carry_in.
template <Op op>
constexpr bool inverts_rn() {
  return op == Op::rsb;
}
template <Op op>
constexpr bool inverts_operand() {
  return op == Op::sub || op == Op::sbc || op == Op::cmp;
}
template <Op op>
inline bool carry_in(const Cpu &cpu) {
  if constexpr (op == Op::adc || op == Op::sbc) {
    return cpu.c;
  } else {
    return op == Op::sub || op == Op::rsb || op == Op::cmp;
  }
}

template <Op op, class Src, Flags F>
void exec_dp(Cpu &cpu, const Insn &in) {
  if constexpr (is_logical(op)) {
    if (wants_flags<F>(cpu)) {
      bool carry = cpu.c;
      const std::uint32_t result = logic<op>(cpu.r[in.rn], Src::with_carry(cpu, in, carry));
      if constexpr (writes_result(op)) {
        alu::write_reg(cpu, in.rd, result);
      }
      cpu.set_nz(result);
      cpu.c = carry;
    } else if constexpr (writes_result(op)) {
      alu::write_reg(cpu, in.rd, logic<op>(cpu.r[in.rn], Src::value(cpu, in)));
    }
  } else {
    const std::uint32_t a = cpu.r[in.rn];
    const std::uint32_t b = Src::value(cpu, in);
    const std::uint32_t x = inverts_rn<op>() ? ~a : a;
    const std::uint32_t y = inverts_operand<op>() ? ~b : b;
    const bool c_in = carry_in<op>(cpu);
    if (wants_flags<F>(cpu)) {
      const std::uint32_t result = alu::add_with_carry(cpu, x, y, c_in);
      if constexpr (writes_result(op)) {
        alu::write_reg(cpu, in.rd, result);
      }
    } else if constexpr (writes_result(op)) {
      alu::write_reg(cpu, in.rd, x + y + (c_in ? 1U : 0U));
    }
  }
}

// The exec for an operation on a register shifted by an immediate (DecodeImmShift's type and amount).
template <Op op, Flags F>
constexpr Exec shifted(std::uint8_t type, std::uint8_t n) {
  switch (type) {
    case alu::shift::lsl: return n == 0 ? exec_dp<op, Reg, F> : exec_dp<op, Lsl, F>;
    case alu::shift::lsr: return exec_dp<op, Lsr, F>;
    case alu::shift::asr: return exec_dp<op, Asr, F>;
    default: return n == 0 ? exec_dp<op, Rrx, F> : exec_dp<op, Ror, F>;
  }
}

// 16-bit ADD PC, Rm and MOV PC, Rm: ALUWritePC, a branch that ignores bit 0.
inline void exec_add_pc(Cpu &cpu, const Insn &in) { cpu.branch(cpu.r[15] + cpu.r[in.rm]); }
inline void exec_mov_pc(Cpu &cpu, const Insn &in) { cpu.branch(cpu.r[in.rm]); }

// ADR (all forms): Align(PC, 4) + imm, the subtracting form's imm negated at decode.
inline void exec_adr(Cpu &cpu, const Insn &in) { alu::write_reg(cpu, in.rd, (cpu.r[15] & ~3U) + in.imm); }

// Register-controlled shifts: Rn shifted by Rm[7:0].
template <std::uint8_t type, Flags F>
void exec_shift_reg(Cpu &cpu, const Insn &in) {
  bool carry = cpu.c;
  const std::uint32_t result = alu::shift_c<type>(cpu.r[in.rn], cpu.r[in.rm] & 0xFFU, carry);
  alu::write_reg(cpu, in.rd, result);
  if (wants_flags<F>(cpu)) {
    cpu.set_nz(result);
    cpu.c = carry;
  }
}

// --- multiplies and divides -------------------------------------------------------------------------------------
template <Flags F>
void exec_mul(Cpu &cpu, const Insn &in) {
  const std::uint32_t result = cpu.r[in.rn] * cpu.r[in.rm];
  alu::write_reg(cpu, in.rd, result);
  if (wants_flags<F>(cpu)) {
    cpu.set_nz(result);  // C and V are left alone
  }
}
inline void exec_mla(Cpu &cpu, const Insn &in) {
  alu::write_reg(cpu, in.rd, cpu.r[in.ra] + cpu.r[in.rn] * cpu.r[in.rm]);
}
inline void exec_mls(Cpu &cpu, const Insn &in) {
  alu::write_reg(cpu, in.rd, cpu.r[in.ra] - cpu.r[in.rn] * cpu.r[in.rm]);
}

// Long multiplies: rd is RdLo, ra is RdHi.
template <bool is_signed, bool accumulate>
void exec_long_multiply(Cpu &cpu, const Insn &in) {
  const std::uint32_t a = cpu.r[in.rn];
  const std::uint32_t b = cpu.r[in.rm];
  std::uint64_t result = 0;
  if constexpr (is_signed) {
    result = static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(a)} * static_cast<std::int32_t>(b));
  } else {
    result = std::uint64_t{a} * b;
  }
  if constexpr (accumulate) {
    result += (std::uint64_t{cpu.r[in.ra]} << 32U) | cpu.r[in.rd];
  }
  cpu.extra_cycles = timing::long_multiply_extra(a, b, is_signed, accumulate);
  alu::write_reg(cpu, in.rd, static_cast<std::uint32_t>(result));
  alu::write_reg(cpu, in.ra, static_cast<std::uint32_t>(result >> 32U));
}

template <bool is_signed>
void exec_divide(Cpu &cpu, const Insn &in) {
  const std::uint32_t n = cpu.r[in.rn];
  const std::uint32_t m = cpu.r[in.rm];
  if (m == 0) {
    if (cpu.div_0_trap) {
      cpu.event = Event::divide_by_zero;
      return;
    }
    alu::write_reg(cpu, in.rd, 0);
    return;
  }
  cpu.extra_cycles = timing::divide_extra(n, m, is_signed);
  if constexpr (is_signed) {
    // INT_MIN / -1 overflows to INT_MIN on the chip (and is undefined in C++).
    const std::uint32_t q = n == 0x80000000U && m == 0xFFFFFFFFU
                                ? n
                                : static_cast<std::uint32_t>(static_cast<std::int32_t>(n) / static_cast<std::int32_t>(m));
    alu::write_reg(cpu, in.rd, q);
  } else {
    alu::write_reg(cpu, in.rd, n / m);
  }
}

// --- extend, reverse, count ------------------------------------------------------------------------------------
enum class Extend : std::uint8_t { sxth, sxtb, uxth, uxtb };

template <Extend kind>
void exec_extend(Cpu &cpu, const Insn &in) {
  const std::uint32_t x = std::rotr(cpu.r[in.rm], in.shift_n);
  std::uint32_t result = 0;
  if constexpr (kind == Extend::sxth) {
    result = static_cast<std::uint32_t>(std::int32_t{static_cast<std::int16_t>(x & 0xFFFFU)});
  } else if constexpr (kind == Extend::sxtb) {
    result = static_cast<std::uint32_t>(std::int32_t{static_cast<std::int8_t>(x & 0xFFU)});
  } else if constexpr (kind == Extend::uxth) {
    result = x & 0xFFFFU;
  } else {
    result = x & 0xFFU;
  }
  alu::write_reg(cpu, in.rd, result);
}

enum class Bits : std::uint8_t { rev, rev16, revsh, rbit, clz };

constexpr std::uint32_t reverse_bits(std::uint32_t x) {
  x = ((x >> 1U) & 0x55555555U) | ((x & 0x55555555U) << 1U);
  x = ((x >> 2U) & 0x33333333U) | ((x & 0x33333333U) << 2U);
  x = ((x >> 4U) & 0x0F0F0F0FU) | ((x & 0x0F0F0F0FU) << 4U);
  return __builtin_bswap32(x);
}

template <Bits kind>
void exec_bits(Cpu &cpu, const Insn &in) {
  const std::uint32_t x = cpu.r[in.rm];
  std::uint32_t result = 0;
  if constexpr (kind == Bits::rev) {
    result = __builtin_bswap32(x);
  } else if constexpr (kind == Bits::rev16) {
    result = ((x >> 8U) & 0x00FF00FFU) | ((x << 8U) & 0xFF00FF00U);
  } else if constexpr (kind == Bits::revsh) {
    const auto half = static_cast<std::int16_t>(((x & 0xFFU) << 8U) | ((x >> 8U) & 0xFFU));
    result = static_cast<std::uint32_t>(std::int32_t{half});
  } else if constexpr (kind == Bits::rbit) {
    result = reverse_bits(x);
  } else {
    result = static_cast<std::uint32_t>(std::countl_zero(x));
  }
  alu::write_reg(cpu, in.rd, result);
}

// --- 32-bit plain immediates ---------------------------------------------------------------------------------------
inline void exec_movt(Cpu &cpu, const Insn &in) { alu::write_reg(cpu, in.rd, (cpu.r[in.rd] & 0xFFFFU) | in.imm); }

// Bit-fields. UBFX: (Rn >> lsb) & mask, shift_n = lsb, imm = mask. SBFX: Rn shifted up to put the field's top at
// bit 31, then arithmetically down: shift_n = 31 - msb, imm = 32 - width. BFI/BFC: imm = the field's mask,
// shift_n = lsb.
inline void exec_ubfx(Cpu &cpu, const Insn &in) { alu::write_reg(cpu, in.rd, (cpu.r[in.rn] >> in.shift_n) & in.imm); }
inline void exec_sbfx(Cpu &cpu, const Insn &in) {
  const auto up = static_cast<std::int32_t>(cpu.r[in.rn] << in.shift_n);
  alu::write_reg(cpu, in.rd, static_cast<std::uint32_t>(up >> in.imm));
}
inline void exec_bfi(Cpu &cpu, const Insn &in) {
  alu::write_reg(cpu, in.rd, (cpu.r[in.rd] & ~in.imm) | ((cpu.r[in.rn] << in.shift_n) & in.imm));
}
inline void exec_bfc(Cpu &cpu, const Insn &in) { alu::write_reg(cpu, in.rd, cpu.r[in.rd] & ~in.imm); }

// Saturation of Rn shifted (Src reads rm, which decode sets to Rn). SSAT: imm = 2^(N-1) - 1, the bounds are
// imm and ~imm. USAT: imm = 2^N - 1, the bounds 0 and imm. Q is set when the value was clipped, never cleared.
template <class Src>
void exec_ssat(Cpu &cpu, const Insn &in) {
  const auto value = static_cast<std::int32_t>(Src::value(cpu, in));
  const auto high = static_cast<std::int32_t>(in.imm);
  const std::int32_t low = ~high;
  std::int32_t result = value;
  if (value > high) {
    result = high;
    cpu.q = true;
  } else if (value < low) {
    result = low;
    cpu.q = true;
  }
  alu::write_reg(cpu, in.rd, static_cast<std::uint32_t>(result));
}
template <class Src>
void exec_usat(Cpu &cpu, const Insn &in) {
  const std::uint32_t value = Src::value(cpu, in);
  std::uint32_t result = value;
  if ((value >> 31U) != 0) {  // negative
    result = 0;
    cpu.q = true;
  } else if (value > in.imm) {
    result = in.imm;
    cpu.q = true;
  }
  alu::write_reg(cpu, in.rd, result);
}

}  // namespace emu::data
