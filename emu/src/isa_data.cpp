// The 16-bit data-processing encodings: shifts by an immediate, add/subtract, move/compare with an 8-bit
// immediate, the register ALU group, the high-register ADD/CMP/MOV, ADR, the SP arithmetic, extend and reverse.
#include <algorithm>
#include <array>

#include "emu/isa_data.hpp"
#include "isa_data_exec.hpp"

namespace emu::data {
namespace {

// The 16-bit forms that set the flags (CMP, CMN, TST always; the rest outside an IT block only).
template <Op op, class Src>
bool operation(Insn &out) {
  if constexpr (writes_result(op)) {
    out.exec = exec_dp<op, Src, Flags::outside_it>;
    out.flags = insn_flag::set_flags_outside_it;
    out.dest_regs = reg_bit(out.rd);
  } else {
    out.exec = exec_dp<op, Src, Flags::always>;
    out.flags = insn_flag::set_flags;
  }
  return true;
}

// LSL/LSR/ASR Rd, Rm, #imm5 (LSL #0 is MOVS Rd, Rm).
template <std::uint8_t type>
bool shift_imm(std::uint32_t hw, Insn &out) {
  out.rd = field(hw, 0, 3);
  out.rm = field(hw, 3, 3);
  const alu::ImmShift s = alu::decode_imm_shift(type, field(hw, 6, 5));
  out.shift_type = s.type;
  out.shift_n = s.n;
  out.exec = shifted<Op::mov, Flags::outside_it>(s.type, s.n);
  out.flags = insn_flag::set_flags_outside_it;
  out.dest_regs = reg_bit(out.rd);
  return true;
}

// ADDS/SUBS Rd, Rn, Rm.
template <Op op>
bool three_reg(std::uint32_t hw, Insn &out) {
  out.rd = field(hw, 0, 3);
  out.rn = field(hw, 3, 3);
  out.rm = field(hw, 6, 3);
  return operation<op, Reg>(out);
}

// ADDS/SUBS Rd, Rn, #imm3.
template <Op op>
bool imm3(std::uint32_t hw, Insn &out) {
  out.rd = field(hw, 0, 3);
  out.rn = field(hw, 3, 3);
  out.imm = field(hw, 6, 3);
  return operation<op, Imm>(out);
}

// MOVS/CMP/ADDS/SUBS Rdn, #imm8.
template <Op op>
bool imm8(std::uint32_t hw, Insn &out) {
  out.rd = out.rn = field(hw, 8, 3);
  out.imm = field(hw, 0, 8);
  return operation<op, Imm>(out);
}

// The register ALU group: <op>S Rdn, Rm.
template <Op op>
bool alu_reg(std::uint32_t hw, Insn &out) {
  out.rd = out.rn = field(hw, 0, 3);
  out.rm = field(hw, 3, 3);
  return operation<op, Reg>(out);
}

// RSBS Rd, Rn, #0 (NEGS).
bool negate(std::uint32_t hw, Insn &out) {
  out.rd = field(hw, 0, 3);
  out.rn = field(hw, 3, 3);
  out.imm = 0;
  return operation<Op::rsb, Imm>(out);
}

// LSLS/LSRS/ASRS/RORS Rdn, Rm.
template <std::uint8_t type>
bool shift_reg(std::uint32_t hw, Insn &out) {
  out.rd = out.rn = field(hw, 0, 3);
  out.rm = field(hw, 3, 3);
  out.exec = exec_shift_reg<type, Flags::outside_it>;
  out.flags = insn_flag::set_flags_outside_it;
  out.dest_regs = reg_bit(out.rd);
  return true;
}

// MULS Rdm, Rn, Rdm.
bool mul(std::uint32_t hw, Insn &out) {
  out.rd = out.rm = field(hw, 0, 3);
  out.rn = field(hw, 3, 3);
  out.exec = exec_mul<Flags::outside_it>;
  out.flags = insn_flag::set_flags_outside_it;
  out.dest_regs = reg_bit(out.rd);
  return true;
}

// The high-register forms: Rdn is D:Rdn, never setting flags but CMP. A write to the PC branches.
std::uint8_t high_rdn(std::uint32_t hw) { return static_cast<std::uint8_t>((field(hw, 7, 1) << 3U) | field(hw, 0, 3)); }

bool add_high(std::uint32_t hw, Insn &out) {
  out.rd = out.rn = high_rdn(hw);
  out.rm = field(hw, 3, 4);
  out.exec = out.rd == 15 ? exec_add_pc : exec_dp<Op::add, Reg, Flags::none>;
  out.dest_regs = reg_bit(out.rd);
  return true;
}

bool cmp_high(std::uint32_t hw, Insn &out) {
  out.rn = high_rdn(hw);
  out.rm = field(hw, 3, 4);
  out.exec = exec_dp<Op::cmp, Reg, Flags::always>;
  out.flags = insn_flag::set_flags;
  return true;
}

bool mov_high(std::uint32_t hw, Insn &out) {
  out.rd = high_rdn(hw);
  out.rm = field(hw, 3, 4);
  out.exec = out.rd == 15 ? exec_mov_pc : exec_dp<Op::mov, Reg, Flags::none>;
  out.dest_regs = reg_bit(out.rd);
  return true;
}

// ADR Rd, label: Align(PC, 4) + imm8 * 4.
bool adr(std::uint32_t hw, Insn &out) {
  out.rd = field(hw, 8, 3);
  out.imm = std::uint32_t{field(hw, 0, 8)} << 2U;
  out.exec = exec_adr;
  out.dest_regs = reg_bit(out.rd);
  return true;
}

// ADD Rd, SP, #imm8 * 4.
bool add_sp_to_rd(std::uint32_t hw, Insn &out) {
  out.rd = field(hw, 8, 3);
  out.rn = 13;
  out.imm = std::uint32_t{field(hw, 0, 8)} << 2U;
  out.exec = exec_dp<Op::add, Imm, Flags::none>;
  out.dest_regs = reg_bit(out.rd);
  return true;
}

// ADD/SUB SP, SP, #imm7 * 4.
template <Op op>
bool sp_adjust(std::uint32_t hw, Insn &out) {
  out.rd = out.rn = 13;
  out.imm = std::uint32_t{field(hw, 0, 7)} << 2U;
  out.exec = exec_dp<op, Imm, Flags::none>;
  out.dest_regs = reg_bit(13);
  return true;
}

// SXTH/SXTB/UXTH/UXTB Rd, Rm (no rotation).
template <Extend kind>
bool extend(std::uint32_t hw, Insn &out) {
  out.rd = field(hw, 0, 3);
  out.rm = field(hw, 3, 3);
  out.exec = exec_extend<kind>;
  out.dest_regs = reg_bit(out.rd);
  return true;
}

// REV/REV16/REVSH Rd, Rm.
template <Bits kind>
bool reverse(std::uint32_t hw, Insn &out) {
  out.rd = field(hw, 0, 3);
  out.rm = field(hw, 3, 3);
  out.exec = exec_bits<kind>;
  out.dest_regs = reg_bit(out.rd);
  return true;
}

using alu::shift::asr;
using alu::shift::lsl;
using alu::shift::lsr;
using alu::shift::ror;

// clang-format off
constexpr std::array table{
    //       mask    match   name                       decode                     example: assembly
    Encoding{0xF800, 0x0000, "LSL (immediate)",        shift_imm<lsl>,            0x0048, nullptr},  // lsls r0, r1, #1
    Encoding{0xF800, 0x0800, "LSR (immediate)",        shift_imm<lsr>,            0x0808, nullptr},  // lsrs r0, r1, #32
    Encoding{0xF800, 0x1000, "ASR (immediate)",        shift_imm<asr>,            0x115A, nullptr},  // asrs r2, r3, #5
    Encoding{0xFE00, 0x1800, "ADD (register)",         three_reg<Op::add>,        0x1888, nullptr},  // adds r0, r1, r2
    Encoding{0xFE00, 0x1A00, "SUB (register)",         three_reg<Op::sub>,        0x1A88, nullptr},  // subs r0, r1, r2
    Encoding{0xFE00, 0x1C00, "ADD (3-bit immediate)",  imm3<Op::add>,             0x1DC8, nullptr},  // adds r0, r1, #7
    Encoding{0xFE00, 0x1E00, "SUB (3-bit immediate)",  imm3<Op::sub>,             0x1FC8, nullptr},  // subs r0, r1, #7
    Encoding{0xF800, 0x2000, "MOV (immediate)",        imm8<Op::mov>,             0x2380, nullptr},  // movs r3, #128
    Encoding{0xF800, 0x2800, "CMP (immediate)",        imm8<Op::cmp>,             0x2B80, nullptr},  // cmp r3, #128
    Encoding{0xF800, 0x3000, "ADD (8-bit immediate)",  imm8<Op::add>,             0x3380, nullptr},  // adds r3, #128
    Encoding{0xF800, 0x3800, "SUB (8-bit immediate)",  imm8<Op::sub>,             0x3B80, nullptr},  // subs r3, #128
    Encoding{0xFFC0, 0x4000, "AND (register)",         alu_reg<Op::and_>,         0x4008, nullptr},  // ands r0, r1
    Encoding{0xFFC0, 0x4040, "EOR (register)",         alu_reg<Op::eor>,          0x4048, nullptr},  // eors r0, r1
    Encoding{0xFFC0, 0x4080, "LSL (register)",         shift_reg<lsl>,            0x4088, nullptr},  // lsls r0, r1
    Encoding{0xFFC0, 0x40C0, "LSR (register)",         shift_reg<lsr>,            0x40C8, nullptr},  // lsrs r0, r1
    Encoding{0xFFC0, 0x4100, "ASR (register)",         shift_reg<asr>,            0x4108, nullptr},  // asrs r0, r1
    Encoding{0xFFC0, 0x4140, "ADC (register)",         alu_reg<Op::adc>,          0x4148, nullptr},  // adcs r0, r1
    Encoding{0xFFC0, 0x4180, "SBC (register)",         alu_reg<Op::sbc>,          0x4188, nullptr},  // sbcs r0, r1
    Encoding{0xFFC0, 0x41C0, "ROR (register)",         shift_reg<ror>,            0x41C8, nullptr},  // rors r0, r1
    Encoding{0xFFC0, 0x4200, "TST (register)",         alu_reg<Op::tst>,          0x4208, nullptr},  // tst r0, r1
    Encoding{0xFFC0, 0x4240, "RSB (immediate)",        negate,                    0x4248, nullptr},  // negs r0, r1
    Encoding{0xFFC0, 0x4280, "CMP (register)",         alu_reg<Op::cmp>,          0x4288, nullptr},  // cmp r0, r1
    Encoding{0xFFC0, 0x42C0, "CMN (register)",         alu_reg<Op::cmn>,          0x42C8, nullptr},  // cmn r0, r1
    Encoding{0xFFC0, 0x4300, "ORR (register)",         alu_reg<Op::orr>,          0x4308, nullptr},  // orrs r0, r1
    Encoding{0xFFC0, 0x4340, "MUL",                    mul,                       0x4348, nullptr},  // muls r0, r1, r0
    Encoding{0xFFC0, 0x4380, "BIC (register)",         alu_reg<Op::bic>,          0x4388, nullptr},  // bics r0, r1
    Encoding{0xFFC0, 0x43C0, "MVN (register)",         alu_reg<Op::mvn>,          0x43C8, nullptr},  // mvns r0, r1
    Encoding{0xFF00, 0x4400, "ADD (high register)",    add_high,                  0x4488, nullptr},  // add r8, r1
    Encoding{0xFF00, 0x4500, "CMP (high register)",    cmp_high,                  0x4588, nullptr},  // cmp r8, r1
    Encoding{0xFF00, 0x4600, "MOV (high register)",    mov_high,                  0x4688, nullptr},  // mov r8, r1
    Encoding{0xF800, 0xA000, "ADR",                    adr,                       0xA001, nullptr},  // adr r0, . + 4 (word aligned)
    Encoding{0xF800, 0xA800, "ADD (SP plus immediate)", add_sp_to_rd,             0xA801, nullptr},  // add r0, sp, #4
    Encoding{0xFF80, 0xB000, "ADD SP (immediate)",     sp_adjust<Op::add>,        0xB001, nullptr},  // add sp, #4
    Encoding{0xFF80, 0xB080, "SUB SP (immediate)",     sp_adjust<Op::sub>,        0xB081, nullptr},  // sub sp, #4
    Encoding{0xFFC0, 0xB200, "SXTH",                   extend<Extend::sxth>,      0xB208, nullptr},  // sxth r0, r1
    Encoding{0xFFC0, 0xB240, "SXTB",                   extend<Extend::sxtb>,      0xB248, nullptr},  // sxtb r0, r1
    Encoding{0xFFC0, 0xB280, "UXTH",                   extend<Extend::uxth>,      0xB288, nullptr},  // uxth r0, r1
    Encoding{0xFFC0, 0xB2C0, "UXTB",                   extend<Extend::uxtb>,      0xB2C8, nullptr},  // uxtb r0, r1
    Encoding{0xFFC0, 0xBA00, "REV",                    reverse<Bits::rev>,        0xBA08, nullptr},  // rev r0, r1
    Encoding{0xFFC0, 0xBA40, "REV16",                  reverse<Bits::rev16>,      0xBA48, nullptr},  // rev16 r0, r1
    Encoding{0xFFC0, 0xBAC0, "REVSH",                  reverse<Bits::revsh>,      0xBAC8, nullptr},  // revsh r0, r1
};
// clang-format on

}  // namespace

std::span<const Encoding> table16() { return table; }

}  // namespace emu::data

namespace emu {

bool decode_data16(std::uint16_t hw, Insn &out) {
  const auto *const row = std::find_if(data::table.begin(), data::table.end(),
                                       [hw](const data::Encoding &e) { return (hw & e.mask) == e.match; });
  return row != data::table.end() && row->decode(hw, out);
}

}  // namespace emu
