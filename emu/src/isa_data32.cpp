// The 32-bit data-processing encodings: modified and plain immediates, shifted registers, register-controlled
// shifts, extends, the miscellaneous group (REV, RBIT, CLZ), multiplies, long multiplies and divides. The DSP
// forms that share these groups (SXTAB and the other extend-and-add forms, SXTB16, PKHBT, QADD, SEL, SMLAxy,
// the parallel add/subtract, SSAT16/USAT16, UMAAL...) are not in the table, so they decode as undefined.
#include <algorithm>
#include <array>

#include "emu/isa_data.hpp"
#include "isa_data_exec.hpp"

namespace emu::data {
namespace {

// An operation with a destination (the compare forms have none) and an S bit. Rd = PC is UNPREDICTABLE in every
// 32-bit form here (the compare forms with Rd = 1111 have rows of their own): left undefined, so no
// data-processing instruction writes the PC but the 16-bit ADD and MOV.
template <Op op, class Src>
bool operation(Insn &out, bool s) {
  if constexpr (!writes_result(op)) {
    out.exec = exec_dp<op, Src, Flags::always>;
    out.flags = insn_flag::set_flags;
    return true;
  } else {
    if (out.rd == 15) {
      return false;
    }
    out.dest_regs = reg_bit(out.rd);
    out.exec = s ? exec_dp<op, Src, Flags::always> : exec_dp<op, Src, Flags::none>;
    out.flags = s ? insn_flag::set_flags : std::uint8_t{0};
    return true;
  }
}

bool writes_pc(const Insn &out) { return out.rd == 15; }

std::uint8_t rn_of(std::uint32_t bits) { return field(bits, 16, 4); }
std::uint8_t rd_of(std::uint32_t bits) { return field(bits, 8, 4); }
std::uint8_t rm_of(std::uint32_t bits) { return field(bits, 0, 4); }
bool s_of(std::uint32_t bits) { return field(bits, 20, 1) != 0; }
std::uint32_t imm12_of(std::uint32_t bits) {
  return (std::uint32_t{field(bits, 26, 1)} << 11U) | (std::uint32_t{field(bits, 12, 3)} << 8U) | field(bits, 0, 8);
}
std::uint32_t imm16_of(std::uint32_t bits) { return (std::uint32_t{field(bits, 16, 4)} << 12U) | imm12_of(bits); }
std::uint8_t imm5_of(std::uint32_t bits) {  // imm3:imm2 of the shifts, bit-fields and saturations
  return static_cast<std::uint8_t>((field(bits, 12, 3) << 2U) | field(bits, 6, 2));
}

// --- data processing (modified immediate) -------------------------------------------------------------------
template <Op op>
bool modified_imm(std::uint32_t bits, Insn &out) {
  out.rn = rn_of(bits);
  out.rd = rd_of(bits);
  const alu::Expanded e = alu::thumb_expand_imm(imm12_of(bits));
  out.imm = e.value;
  out.imm_carry = e.carry;
  if constexpr (is_logical(op)) {
    return e.carry == 2 ? operation<op, Imm>(out, s_of(bits)) : operation<op, ImmCarry>(out, s_of(bits));
  } else {
    return operation<op, Imm>(out, s_of(bits));
  }
}

// --- data processing (shifted register), MOV and the immediate shifts among them ------------------------------
template <Op op>
bool shifted_reg(std::uint32_t bits, Insn &out) {
  out.rn = rn_of(bits);
  out.rd = rd_of(bits);
  out.rm = rm_of(bits);
  const alu::ImmShift sh = alu::decode_imm_shift(field(bits, 4, 2), imm5_of(bits));
  out.shift_type = sh.type;
  out.shift_n = sh.n;
  if constexpr (!writes_result(op)) {
    out.exec = shifted<op, Flags::always>(sh.type, sh.n);
    out.flags = insn_flag::set_flags;
  } else {
    if (writes_pc(out)) {
      return false;
    }
    const bool s = s_of(bits);
    out.exec = s ? shifted<op, Flags::always>(sh.type, sh.n) : shifted<op, Flags::none>(sh.type, sh.n);
    out.flags = s ? insn_flag::set_flags : std::uint8_t{0};
    out.dest_regs = reg_bit(out.rd);
  }
  return true;
}

// --- data processing (plain binary immediate) ---------------------------------------------------------------
// ADDW/SUBW Rd, Rn, #imm12.
template <Op op>
bool wide_imm(std::uint32_t bits, Insn &out) {
  out.rn = rn_of(bits);
  out.rd = rd_of(bits);
  out.imm = imm12_of(bits);
  return operation<op, Imm>(out, false);
}

// ADR.W Rd, label: ADDW/SUBW with Rn = PC, from Align(PC, 4).
template <bool subtract>
bool adr_wide(std::uint32_t bits, Insn &out) {
  out.rd = rd_of(bits);
  if (writes_pc(out)) {
    return false;
  }
  out.imm = subtract ? 0U - imm12_of(bits) : imm12_of(bits);
  out.exec = exec_adr;
  out.dest_regs = reg_bit(out.rd);
  return true;
}

bool movw(std::uint32_t bits, Insn &out) {
  out.rd = rd_of(bits);
  out.imm = imm16_of(bits);
  return operation<Op::mov, Imm>(out, false);
}

bool movt(std::uint32_t bits, Insn &out) {
  out.rd = rd_of(bits);
  if (writes_pc(out)) {
    return false;
  }
  out.imm = imm16_of(bits) << 16U;
  out.exec = exec_movt;
  out.dest_regs = reg_bit(out.rd);
  return true;
}

// SSAT/USAT Rd, #sat, Rn{, LSL/ASR #n}. The ASR #0 form is SSAT16/USAT16, a DSP instruction.
template <bool is_signed>
bool saturate(std::uint32_t bits, Insn &out) {
  const bool asr = field(bits, 21, 1) != 0;
  const std::uint8_t amount = imm5_of(bits);
  if (asr && amount == 0) {
    return false;
  }
  out.rn = out.rm = rn_of(bits);
  out.rd = rd_of(bits);
  if (writes_pc(out)) {
    return false;
  }
  out.shift_type = asr ? alu::shift::asr : alu::shift::lsl;
  out.shift_n = amount;
  // The field is the width - 1 for SSAT (the bound 2^(width-1) - 1), the width for USAT (2^width - 1).
  out.imm = (1U << field(bits, 0, 5)) - 1U;
  if constexpr (is_signed) {
    out.exec = asr ? exec_ssat<Asr> : amount == 0 ? exec_ssat<Reg> : exec_ssat<Lsl>;
  } else {
    out.exec = asr ? exec_usat<Asr> : amount == 0 ? exec_usat<Reg> : exec_usat<Lsl>;
  }
  out.dest_regs = reg_bit(out.rd);
  return true;
}

// SBFX/UBFX Rd, Rn, #lsb, #width.
template <bool is_signed>
bool bitfield_extract(std::uint32_t bits, Insn &out) {
  const unsigned lsb = imm5_of(bits);
  const unsigned width_minus_1 = field(bits, 0, 5);
  const unsigned msb = lsb + width_minus_1;
  out.rn = rn_of(bits);
  out.rd = rd_of(bits);
  if (msb > 31 || writes_pc(out)) {
    return false;
  }
  if constexpr (is_signed) {
    out.shift_n = static_cast<std::uint8_t>(31U - msb);
    out.imm = 31U - width_minus_1;
    out.exec = exec_sbfx;
  } else {
    out.shift_n = static_cast<std::uint8_t>(lsb);
    out.imm = (2U << width_minus_1) - 1U;
    out.exec = exec_ubfx;
  }
  out.dest_regs = reg_bit(out.rd);
  return true;
}

// BFI Rd, Rn, #lsb, #width and BFC Rd, #lsb, #width (BFI with Rn = 1111), the field from lsb to msb.
template <bool clear>
bool bitfield_insert(std::uint32_t bits, Insn &out) {
  const unsigned lsb = imm5_of(bits);
  const unsigned msb = field(bits, 0, 5);
  out.rn = rn_of(bits);
  out.rd = rd_of(bits);
  if (msb < lsb || writes_pc(out)) {
    return false;
  }
  out.shift_n = static_cast<std::uint8_t>(lsb);
  out.imm = ((2U << msb) - 1U) & ~((1U << lsb) - 1U);
  out.exec = clear ? exec_bfc : exec_bfi;
  out.dest_regs = reg_bit(out.rd);
  return true;
}

// --- data processing (register) -------------------------------------------------------------------------------
// LSL/LSR/ASR/ROR{S}.W Rd, Rn, Rm.
template <std::uint8_t type>
bool shift_reg(std::uint32_t bits, Insn &out) {
  out.rn = rn_of(bits);
  out.rd = rd_of(bits);
  out.rm = rm_of(bits);
  if (writes_pc(out)) {
    return false;
  }
  const bool s = s_of(bits);
  out.exec = s ? exec_shift_reg<type, Flags::always> : exec_shift_reg<type, Flags::none>;
  out.flags = s ? insn_flag::set_flags : std::uint8_t{0};
  out.dest_regs = reg_bit(out.rd);
  return true;
}

// SXTH/UXTH/SXTB/UXTB.W Rd, Rm{, ROR #8/16/24}.
template <Extend kind>
bool extend(std::uint32_t bits, Insn &out) {
  out.rd = rd_of(bits);
  out.rm = rm_of(bits);
  if (writes_pc(out)) {
    return false;
  }
  out.shift_n = static_cast<std::uint8_t>(field(bits, 4, 2) * 8U);
  out.exec = exec_extend<kind>;
  out.dest_regs = reg_bit(out.rd);
  return true;
}

// REV/REV16/RBIT/REVSH/CLZ Rd, Rm (Rm is in both halfwords; the second one's is used).
template <Bits kind>
bool bits_op(std::uint32_t bits, Insn &out) {
  out.rd = rd_of(bits);
  out.rm = rm_of(bits);
  if (writes_pc(out)) {
    return false;
  }
  out.exec = exec_bits<kind>;
  out.dest_regs = reg_bit(out.rd);
  return true;
}

// --- multiplies and divides -----------------------------------------------------------------------------------
bool multiply_regs(std::uint32_t bits, Insn &out) {
  out.rn = rn_of(bits);
  out.rd = rd_of(bits);
  out.rm = rm_of(bits);
  out.ra = field(bits, 12, 4);
  out.dest_regs = reg_bit(out.rd);
  return !writes_pc(out);
}

bool mul(std::uint32_t bits, Insn &out) {
  out.exec = exec_mul<Flags::none>;
  return multiply_regs(bits, out);
}

template <bool subtract>
bool multiply_accumulate(std::uint32_t bits, Insn &out) {
  out.exec = subtract ? exec_mls : exec_mla;
  out.kind = Kind::multiply_acc;
  return multiply_regs(bits, out);
}

// SMULL/UMULL/SMLAL/UMLAL RdLo, RdHi, Rn, Rm: rd is RdLo, ra RdHi.
template <bool is_signed, bool accumulate>
bool long_multiply(std::uint32_t bits, Insn &out) {
  out.rn = rn_of(bits);
  out.rm = rm_of(bits);
  out.rd = field(bits, 12, 4);
  out.ra = field(bits, 8, 4);
  if (out.rd == 15 || out.ra == 15) {
    return false;
  }
  out.exec = exec_long_multiply<is_signed, accumulate>;
  out.kind = accumulate ? Kind::long_mult_acc : Kind::long_multiply;
  out.dest_regs = static_cast<std::uint16_t>(reg_bit(out.rd) | reg_bit(out.ra));
  return true;
}

template <bool is_signed>
bool divide(std::uint32_t bits, Insn &out) {
  out.rn = rn_of(bits);
  out.rd = rd_of(bits);
  out.rm = rm_of(bits);
  if (writes_pc(out)) {
    return false;
  }
  out.exec = exec_divide<is_signed>;
  out.kind = Kind::divide;
  out.dest_regs = reg_bit(out.rd);
  return true;
}

using alu::shift::asr;
using alu::shift::lsl;
using alu::shift::lsr;
using alu::shift::ror;

// The first matching row wins; a row carved out of a later one names it in its last column. The bits the
// encodings fix as (0) or (1) are in the masks: an encoding that breaks them is left undefined, as the reference
// emulator the differential tests compare against leaves it.
// clang-format off
constexpr std::array table{
    // Data processing (modified immediate): 11110 i 0 op S Rn | 0 imm3 Rd imm8
    //       mask         match        name                              decode                          example (assembly)
    Encoding{0xFBF08F00, 0xF0100F00, "TST (immediate)",                 modified_imm<Op::tst>,  0xF0110FFF, "AND (immediate)"},  // tst r1, #0xff
    Encoding{0xFBE08000, 0xF0000000, "AND (immediate)",                 modified_imm<Op::and_>, 0xF00100FF, nullptr},  // and r0, r1, #0xff
    Encoding{0xFBE08000, 0xF0200000, "BIC (immediate)",                 modified_imm<Op::bic>,  0xF02100FF, nullptr},  // bic r0, r1, #0xff
    Encoding{0xFBEF8000, 0xF04F0000, "MOV (immediate)",                 modified_imm<Op::mov>,  0xF04F00FF, "ORR (immediate)"},  // mov.w r0, #0xff
    Encoding{0xFBE08000, 0xF0400000, "ORR (immediate)",                 modified_imm<Op::orr>,  0xF04100FF, nullptr},  // orr r0, r1, #0xff
    Encoding{0xFBEF8000, 0xF06F0000, "MVN (immediate)",                 modified_imm<Op::mvn>,  0xF06F00FF, "ORN (immediate)"},  // mvn r0, #0xff
    Encoding{0xFBE08000, 0xF0600000, "ORN (immediate)",                 modified_imm<Op::orn>,  0xF06100FF, nullptr},  // orn r0, r1, #0xff
    Encoding{0xFBF08F00, 0xF0900F00, "TEQ (immediate)",                 modified_imm<Op::teq>,  0xF0910FFF, "EOR (immediate)"},  // teq r1, #0xff
    Encoding{0xFBE08000, 0xF0800000, "EOR (immediate)",                 modified_imm<Op::eor>,  0xF08100FF, nullptr},  // eor r0, r1, #0xff
    Encoding{0xFBF08F00, 0xF1100F00, "CMN (immediate)",                 modified_imm<Op::cmn>,  0xF1110FFF, "ADD (immediate)"},  // cmn r1, #0xff
    Encoding{0xFBE08000, 0xF1000000, "ADD (immediate)",                 modified_imm<Op::add>,  0xF10100FF, nullptr},  // add.w r0, r1, #0xff
    Encoding{0xFBE08000, 0xF1400000, "ADC (immediate)",                 modified_imm<Op::adc>,  0xF14100FF, nullptr},  // adc r0, r1, #0xff
    Encoding{0xFBE08000, 0xF1600000, "SBC (immediate)",                 modified_imm<Op::sbc>,  0xF16100FF, nullptr},  // sbc r0, r1, #0xff
    Encoding{0xFBF08F00, 0xF1B00F00, "CMP (immediate)",                 modified_imm<Op::cmp>,  0xF1B10FFF, "SUB (immediate)"},  // cmp.w r1, #0xff
    Encoding{0xFBE08000, 0xF1A00000, "SUB (immediate)",                 modified_imm<Op::sub>,  0xF1A100FF, nullptr},  // sub.w r0, r1, #0xff
    Encoding{0xFBE08000, 0xF1C00000, "RSB (immediate)",                 modified_imm<Op::rsb>,  0xF1C100FF, nullptr},  // rsb r0, r1, #0xff

    // Data processing (plain binary immediate): 11110 i 1 op Rn | 0 imm3 Rd imm8 (i and bit 5 (0) in the
    // saturations and bit-fields)
    Encoding{0xFBFF8000, 0xF20F0000, "ADR (add, wide)",                 adr_wide<false>,        0xF20F00C4, "ADDW"},  // adr.w r0, . + 196
    Encoding{0xFBF08000, 0xF2000000, "ADDW",                            wide_imm<Op::add>,      0xF60170FF, nullptr},  // addw r0, r1, #0xfff
    Encoding{0xFBF08000, 0xF2400000, "MOVW",                            movw,                   0xF2412034, nullptr},  // movw r0, #0x1234
    Encoding{0xFBFF8000, 0xF2AF0000, "ADR (subtract, wide)",            adr_wide<true>,         0xF2AF0004, "SUBW"},  // subw r0, pc, #4
    Encoding{0xFBF08000, 0xF2A00000, "SUBW",                            wide_imm<Op::sub>,      0xF6A170FF, nullptr},  // subw r0, r1, #0xfff
    Encoding{0xFBF08000, 0xF2C00000, "MOVT",                            movt,                   0xF2C12034, nullptr},  // movt r0, #0x1234
    Encoding{0xFFD08020, 0xF3000000, "SSAT",                            saturate<true>,         0xF3010087, nullptr},  // ssat r0, #8, r1, lsl #2
    Encoding{0xFFF08020, 0xF3400000, "SBFX",                            bitfield_extract<true>, 0xF3411007, nullptr},  // sbfx r0, r1, #4, #8
    Encoding{0xFFFF8020, 0xF36F0000, "BFC",                             bitfield_insert<true>,  0xF36F100B, "BFI"},  // bfc r0, #4, #8
    Encoding{0xFFF08020, 0xF3600000, "BFI",                             bitfield_insert<false>, 0xF361100B, nullptr},  // bfi r0, r1, #4, #8
    Encoding{0xFFD08020, 0xF3800000, "USAT",                            saturate<false>,        0xF3A10088, nullptr},  // usat r0, #8, r1, asr #2
    Encoding{0xFFF08020, 0xF3C00000, "UBFX",                            bitfield_extract<false>, 0xF3C11007, nullptr},  // ubfx r0, r1, #4, #8

    // Data processing (shifted register): 1110101 op S Rn | (0) imm3 Rd imm2 type Rm
    Encoding{0xFFF08F00, 0xEA100F00, "TST (register)",                  shifted_reg<Op::tst>,   0xEA110FC2, "AND (register)"},  // tst.w r1, r2, lsl #3
    Encoding{0xFFE08000, 0xEA000000, "AND (register)",                  shifted_reg<Op::and_>,  0xEA0100C2, nullptr},  // and.w r0, r1, r2, lsl #3
    Encoding{0xFFE08000, 0xEA200000, "BIC (register)",                  shifted_reg<Op::bic>,   0xEA2100D2, nullptr},  // bic.w r0, r1, r2, lsr #3
    Encoding{0xFFEF8000, 0xEA4F0000, "MOV, LSL/LSR/ASR/ROR/RRX (immediate)", shifted_reg<Op::mov>, 0xEA4F00C2, "ORR (register)"},  // lsl.w r0, r2, #3
    Encoding{0xFFE08000, 0xEA400000, "ORR (register)",                  shifted_reg<Op::orr>,   0xEA4100E2, nullptr},  // orr.w r0, r1, r2, asr #3
    Encoding{0xFFEF8000, 0xEA6F0000, "MVN (register)",                  shifted_reg<Op::mvn>,   0xEA6F00F2, "ORN (register)"},  // mvn.w r0, r2, ror #3
    Encoding{0xFFE08000, 0xEA600000, "ORN (register)",                  shifted_reg<Op::orn>,   0xEA6100C2, nullptr},  // orn r0, r1, r2, lsl #3
    Encoding{0xFFF08F00, 0xEA900F00, "TEQ (register)",                  shifted_reg<Op::teq>,   0xEA910FC2, "EOR (register)"},  // teq r1, r2, lsl #3
    Encoding{0xFFE08000, 0xEA800000, "EOR (register)",                  shifted_reg<Op::eor>,   0xEA8100C2, nullptr},  // eor.w r0, r1, r2, lsl #3
    Encoding{0xFFF08F00, 0xEB100F00, "CMN (register)",                  shifted_reg<Op::cmn>,   0xEB110FC2, "ADD (register)"},  // cmn.w r1, r2, lsl #3
    Encoding{0xFFE08000, 0xEB000000, "ADD (register)",                  shifted_reg<Op::add>,   0xEB0100C2, nullptr},  // add.w r0, r1, r2, lsl #3
    Encoding{0xFFE08000, 0xEB400000, "ADC (register)",                  shifted_reg<Op::adc>,   0xEB410032, nullptr},  // adc.w r0, r1, r2, rrx
    Encoding{0xFFE08000, 0xEB600000, "SBC (register)",                  shifted_reg<Op::sbc>,   0xEB6100C2, nullptr},  // sbc.w r0, r1, r2, lsl #3
    Encoding{0xFFF08F00, 0xEBB00F00, "CMP (register)",                  shifted_reg<Op::cmp>,   0xEBB10FC2, "SUB (register)"},  // cmp.w r1, r2, lsl #3
    Encoding{0xFFE08000, 0xEBA00000, "SUB (register)",                  shifted_reg<Op::sub>,   0xEBA100C2, nullptr},  // sub.w r0, r1, r2, lsl #3
    Encoding{0xFFE08000, 0xEBC00000, "RSB (register)",                  shifted_reg<Op::rsb>,   0xEBC100C2, nullptr},  // rsb r0, r1, r2, lsl #3

    // Data processing (register): 11111010 op1 Rn | 1111 Rd op2 Rm (extends: op2 = 1 (0) rotate)
    Encoding{0xFFE0F0F0, 0xFA00F000, "LSL (register)",                  shift_reg<lsl>,         0xFA01F002, nullptr},  // lsl.w r0, r1, r2
    Encoding{0xFFE0F0F0, 0xFA20F000, "LSR (register)",                  shift_reg<lsr>,         0xFA21F002, nullptr},  // lsr.w r0, r1, r2
    Encoding{0xFFE0F0F0, 0xFA40F000, "ASR (register)",                  shift_reg<asr>,         0xFA41F002, nullptr},  // asr.w r0, r1, r2
    Encoding{0xFFE0F0F0, 0xFA60F000, "ROR (register)",                  shift_reg<ror>,         0xFA61F002, nullptr},  // ror.w r0, r1, r2
    Encoding{0xFFFFF0C0, 0xFA0FF080, "SXTH",                            extend<Extend::sxth>,   0xFA0FF091, nullptr},  // sxth.w r0, r1, ror #8
    Encoding{0xFFFFF0C0, 0xFA1FF080, "UXTH",                            extend<Extend::uxth>,   0xFA1FF091, nullptr},  // uxth.w r0, r1, ror #8
    Encoding{0xFFFFF0C0, 0xFA4FF080, "SXTB",                            extend<Extend::sxtb>,   0xFA4FF091, nullptr},  // sxtb.w r0, r1, ror #8
    Encoding{0xFFFFF0C0, 0xFA5FF080, "UXTB",                            extend<Extend::uxtb>,   0xFA5FF091, nullptr},  // uxtb.w r0, r1, ror #8
    Encoding{0xFFF0F0F0, 0xFA90F080, "REV",                             bits_op<Bits::rev>,     0xFA91F081, nullptr},  // rev.w r0, r1
    Encoding{0xFFF0F0F0, 0xFA90F090, "REV16",                           bits_op<Bits::rev16>,   0xFA91F091, nullptr},  // rev16.w r0, r1
    Encoding{0xFFF0F0F0, 0xFA90F0A0, "RBIT",                            bits_op<Bits::rbit>,    0xFA91F0A1, nullptr},  // rbit r0, r1
    Encoding{0xFFF0F0F0, 0xFA90F0B0, "REVSH",                           bits_op<Bits::revsh>,   0xFA91F0B1, nullptr},  // revsh.w r0, r1
    Encoding{0xFFF0F0F0, 0xFAB0F080, "CLZ",                             bits_op<Bits::clz>,     0xFAB1F081, nullptr},  // clz r0, r1

    // Multiply and multiply accumulate: 111110110 op1 Rn | Ra Rd 00 op2 Rm
    Encoding{0xFFF0F0F0, 0xFB00F000, "MUL",                             mul,                    0xFB01F002, "MLA"},  // mul r0, r1, r2
    Encoding{0xFFF000F0, 0xFB000000, "MLA",                             multiply_accumulate<false>, 0xFB013002, nullptr},  // mla r0, r1, r2, r3
    Encoding{0xFFF000F0, 0xFB000010, "MLS",                             multiply_accumulate<true>,  0xFB013012, nullptr},  // mls r0, r1, r2, r3

    // Long multiply, long multiply accumulate and divide: 111110111 op1 Rn | RdLo RdHi op2 Rm (divides: RdLo = (1111))
    Encoding{0xFFF000F0, 0xFB800000, "SMULL",                           long_multiply<true, false>,  0xFB820103, nullptr},  // smull r0, r1, r2, r3
    Encoding{0xFFF0F0F0, 0xFB90F0F0, "SDIV",                            divide<true>,                0xFB91F0F2, nullptr},  // sdiv r0, r1, r2
    Encoding{0xFFF000F0, 0xFBA00000, "UMULL",                           long_multiply<false, false>, 0xFBA20103, nullptr},  // umull r0, r1, r2, r3
    Encoding{0xFFF0F0F0, 0xFBB0F0F0, "UDIV",                            divide<false>,               0xFBB1F0F2, nullptr},  // udiv r0, r1, r2
    Encoding{0xFFF000F0, 0xFBC00000, "SMLAL",                           long_multiply<true, true>,   0xFBC20103, nullptr},  // smlal r0, r1, r2, r3
    Encoding{0xFFF000F0, 0xFBE00000, "UMLAL",                           long_multiply<false, true>,  0xFBE20103, nullptr},  // umlal r0, r1, r2, r3
};
// clang-format on

}  // namespace

std::span<const Encoding> table32() { return table; }

}  // namespace emu::data

namespace emu {

bool decode_data32(std::uint16_t hw1, std::uint16_t hw2, Insn &out) {
  const std::uint32_t bits = (std::uint32_t{hw1} << 16U) | hw2;
  const auto *const row = std::find_if(data::table.begin(), data::table.end(),
                                       [bits](const data::Encoding &e) { return (bits & e.mask) == e.match; });
  return row != data::table.end() && row->decode(bits, out);
}

}  // namespace emu
