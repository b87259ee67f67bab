// The data-processing instructions on their own: the decoding tables' consistency, and the edges of the
// arithmetic that a wrong shifter, adder or saturation would get wrong (carry out of shifts by 0, 32 and more,
// RRX, the modified immediate's carry, overflow, the IT block's effect on 16-bit flag setting, SSAT/USAT and Q,
// bit-fields, division by zero and INT_MIN / -1, long multiplies' signedness). Encodings are hand-assembled
// from the assembly beside them (arm-none-eabi-as -mcpu=cortex-m3 -mthumb).
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "emu/cpu.hpp"
#include "emu/insn.hpp"
#include "emu/isa_data.hpp"

namespace emu::test {
namespace {

// The low two bits are clear, so the PC value (address + 4) needs no rounding here. Tests that
// depend on alignment pass an address ending in 2 instead.
constexpr std::uint32_t code_address = 0x08000100;

// Encodings are written with the first halfword on top. In Thumb a 32-bit instruction's first
// halfword starts with 0b11101, 0b11110 or 0b11111, so it is never zero and the size of the number
// alone tells the width.
bool is_32bit(std::uint32_t encoding) { return encoding > 0xFFFFU; }

// Goes through the whole decoder, all families included, unlike data_decodes. A 16-bit encoding
// passes zero as the second halfword.
Insn decode_encoding(std::uint32_t encoding) {
  return is_32bit(encoding) ? decode(static_cast<std::uint16_t>(encoding >> 16U), static_cast<std::uint16_t>(encoding))
                            : decode(static_cast<std::uint16_t>(encoding), 0);
}

// Asks just this family's decoder and returns its verdict; the filled-in Insn is thrown away. This
// lets a test tell "declined by this family" from "undefined everywhere", which takes
// decode_encoding to see.
bool data_decodes(std::uint32_t encoding) {
  Insn in;
  // The size is set before the call because the family decoders receive an Insn to fill in, not a
  // blank result to return.
  in.size = is_32bit(encoding) ? 4 : 2;
  return is_32bit(encoding)
             ? decode_data32(static_cast<std::uint16_t>(encoding >> 16U), static_cast<std::uint16_t>(encoding), in)
             : decode_data16(static_cast<std::uint16_t>(encoding), in);
}

// Runs one instruction at `address` with the given registers; returns what it decoded to.
Insn run(Cpu &cpu, std::uint32_t encoding, std::initializer_list<std::pair<int, std::uint32_t>> regs = {},
         std::uint32_t address = code_address) {
  // Registers that are not listed keep what an earlier step left, so consecutive calls on one Cpu
  // can build on each other; MovwMovt relies on this.
  for (const auto &[reg, value] : regs) {
    cpu.r[static_cast<std::size_t>(reg)] = value;
  }
  const Insn in = decode_encoding(encoding);
  EXPECT_NE(in.exec, nullptr);
  // The results stay in the Cpu: registers, flags, next_pc, event and extra_cycles are what the
  // tests inspect after this call.
  step_insn(cpu, in, address);
  return in;
}

// Gives a fixed four-character picture in the order N Z C V, with '-' for a clear flag, so C and V
// alone read "--CV". Q is not part of it.
std::string flags_of(const Cpu &cpu) {
  return std::string{cpu.n ? 'N' : '-'} + (cpu.z ? 'Z' : '-') + (cpu.c ? 'C' : '-') + (cpu.v ? 'V' : '-');
}

// --- the tables ---------------------------------------------------------------------------------------------------

bool names(const char *list, const std::string &name) {
  // A row without a list claims no overlap, so every later row that does overlap it is reported.
  if (list == nullptr) {
    return false;
  }
  // Both the list and the name are wrapped in separators so that whole names match and fragments
  // do not: the list "a;bc" becomes ";a;bc;", which holds ";bc;" but not ";b;". The list must have
  // no spaces around its semicolons.
  const std::string all = std::string{";"} + list + ";";
  return all.find(";" + name + ";") != std::string::npos;
}

// Treats each row as a pattern that takes an encoding when encoding & mask == match, with the
// earliest matching row winning. Row order therefore matters, and adding or moving a row can break
// the checks on its neighbours.
void check_table(std::span<const data::Encoding> table, bool wide) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    const data::Encoding &e = table[i];
    SCOPED_TRACE(e.name);
    // Such a row could never be reached: with mask 0xF0 and match 0x11, no value ANDed with the
    // mask can have bit 0 set.
    EXPECT_EQ(e.match & ~e.mask, 0U) << "match has bits outside its mask";
    EXPECT_EQ(e.example & e.mask, e.match) << "the example is not of this encoding";
    // The example reaches this row: no earlier row takes it.
    std::size_t first = table.size();
    // The search covers the whole table, so `first` keeps table.size() when no row takes the
    // example, and the message below then says "nothing" instead of indexing past the end.
    for (std::size_t j = 0; j < table.size(); ++j) {
      if ((e.example & table[j].mask) == table[j].match) {
        first = j;
        break;
      }
    }
    EXPECT_EQ(first, i) << "taken by " << (first < table.size() ? table[first].name : "nothing");
    EXPECT_EQ(is_32bit(e.example), wide);
    // The checks so far used the table data alone. This one and the next go through the decoders,
    // so a row whose operands are rejected after the match also fails.
    EXPECT_TRUE(data_decodes(e.example));
    const Insn in = decode_encoding(e.example);
    EXPECT_NE(in.exec, exec_undefined);
    EXPECT_EQ(in.size, wide ? 4 : 2);
    // Rows that overlap say which wins.
    for (std::size_t j = i + 1; j < table.size(); ++j) {
      // Two patterns can share an encoding exactly when they agree on the bits both of them fix.
      // Mask 0xF0 with match 0x10 and mask 0x30 with match 0x10 have 0x30 in common and agree
      // there, so 0x10 fits both; with match 0x20 in the second row they differ and nothing fits
      // both.
      const bool overlap = ((e.match ^ table[j].match) & e.mask & table[j].mask) == 0;
      // The comparison works in both directions: an overlap missing from the list fails, and so
      // does a listed row that does not overlap.
      EXPECT_EQ(overlap, names(e.over, table[j].name)) << "against " << table[j].name;
    }
    if (e.over != nullptr) {
      // The loop above looks at later rows one at a time, so it cannot notice a list whose names
      // match none of them, such as a misspelt name or a row moved ahead of this one. One match is
      // enough here.
      bool found = false;
      for (std::size_t j = i + 1; j < table.size(); ++j) {
        found = found || names(e.over, table[j].name);
      }
      EXPECT_TRUE(found) << "names a row that does not follow it: " << e.over;
    }
  }
}

TEST(DataTable, SixteenBitRowsAreConsistent) { check_table(data::table16(), false); }
TEST(DataTable, ThirtyTwoBitRowsAreConsistent) { check_table(data::table32(), true); }

TEST(DataTable, OtherFamiliesEncodingsAreDeclined) {
  // Some of these sit right beside data encodings, so a mask that is too loose would swallow them:
  // 0xB108 (cbz) is near 0xB208 (sxth r0, r1), and 0x4770 (bx lr) shares its top six bits with
  // 0x4688 (mov r8, r1).
  const std::pair<std::uint32_t, const char *> cases[] = {
      {0x4770, "bx lr"},          {0x4788, "blx r1"},           {0xB500, "push {lr}"},
      {0x6808, "ldr r0, [r1]"},   {0xBF08, "it eq"},            {0xB108, "cbz r0, ..."},
      {0xDF00, "svc 0"},          {0xE7FE, "b ."},              {0xBF00, "nop"},
      {0xF8D10004, "ldr.w r0, [r1, #4]"}, {0xF7FFFFFB, "bl ..."}, {0xE92D4010, "push.w {r4, lr}"},
      {0xE8D0F001, "tbb [r0, r1]"}, {0xF3EF8010, "mrs r0, primask"},
  };
  for (const auto &[encoding, text] : cases) {
    EXPECT_FALSE(data_decodes(encoding)) << text;
  }
}

TEST(DataTable, DspFormsAreUndefined) {
  // In the groups this family decodes, but only on a Cortex-M4 (arm-none-eabi-as -mcpu=cortex-m4).
  const std::pair<std::uint32_t, const char *> cases[] = {
      {0xFA41F082, "sxtab r0, r1, r2"},    {0xFA01F082, "sxtah r0, r1, r2"},  {0xFA51F082, "uxtab r0, r1, r2"},
      {0xFA11F082, "uxtah r0, r1, r2"},    {0xFA2FF081, "sxtb16 r0, r1"},     {0xFA3FF081, "uxtb16 r0, r1"},
      {0xEAC10002, "pkhbt r0, r1, r2"},    {0xFA82F081, "qadd r0, r1, r2"},   {0xFAA1F082, "sel r0, r1, r2"},
      {0xFB113002, "smlabb r0, r1, r2, r3"}, {0xFB11F002, "smulbb r0, r1, r2"}, {0xFA91F002, "sadd16 r0, r1, r2"},
      {0xF3210003, "ssat16 r0, #4, r1"},   {0xF3A10004, "usat16 r0, #4, r1"}, {0xFBE20163, "umaal r0, r1, r2, r3"},
      {0xFBC20183, "smlalbb r0, r1, r2, r3"}, {0xFBC201C3, "smlald r0, r1, r2, r3"}, {0xFB71F002, "usad8 r0, r1, r2"},
      {0xBA80, "hlt (16-bit REV group, op 10)"},
  };
  for (const auto &[encoding, text] : cases) {
    EXPECT_FALSE(data_decodes(encoding)) << text;
    // Being declined here is not enough: this also proves that no other family picks the encoding
    // up afterwards.
    EXPECT_EQ(decode_encoding(encoding).exec, exec_undefined) << text;
  }
}

TEST(DataTable, UnpredictableFormsAreLeftUndefined) {
  // Two rows fail on field arithmetic, not on fixed bits. The bfi has its top bit (4) below its
  // lowest bit (8), a width of 4 - 8 + 1 = -3. The ubfx starts at bit 28 and is 8 wide, so it
  // would end at bit 35.
  const std::pair<std::uint32_t, const char *> cases[] = {
      {0xF1010F01, "add.w pc, r1, #1"},
      {0xEA4F0F01, "mov.w pc, r1"},
      {0xF3612004, "bfi r0, r1, lsb 8, msb 4"},
      {0xF3C17007, "ubfx r0, r1, #28, #8 (past bit 31)"},
      {0xFB81FF02, "smull pc, pc, r1, r2"},
      // The fixed bits broken: (0) at bit 15 of the shifted-register forms, bit 6 of the extends, bit 5 and i of
      // the saturations and bit-fields; (1111) in the divides' Ra field.
      {0xEB018002, "add.w r0, r1, r2 with bit 15 set"},
      {0xFA0FF0C1, "sxth.w r0, r1 with bit 6 set"},
      {0xF3010027, "ssat r0, #8, r1 with bit 5 set"},
      {0xF7C11007, "ubfx r0, r1, #4, #8 with i set"},
      {0xFB9100F2, "sdiv r0, r1, r2 with Ra = 0000"},
  };
  for (const auto &[encoding, text] : cases) {
    EXPECT_FALSE(data_decodes(encoding)) << text;
  }
}

// --- the shifter ----------------------------------------------------------------------------------------------

TEST(DataShift, CarryOutOfShifts) {
  // The value in r1, a register amount in r2, the result in `dest`.
  struct Case {
    const char *text;
    std::uint32_t encoding;
    // `amount` goes to r2 in every row. It is the shift count for the register shifts, the first
    // operand for the ands, orrs and eors rows, and is ignored by the immediate shifts.
    std::uint32_t value, amount;
    bool carry_in;
    // 1 for the 16-bit register shifts, which overwrite their own operand r1, and 0 for the other
    // forms.
    std::uint8_t dest;
    std::uint32_t result;
    bool carry;
  };
  // An amount field of zero means something different for each shift type. For LSL it is a plain
  // move that keeps C (0x0008), for LSR and ASR it means 32 (0x0808, 0x1008), and for ROR it means
  // RRX (0xEA5F0031). For register shifts zero really is zero: the value and C are both kept. LSL
  // by 32 leaves bit 0 in C, and by 33 leaves zero there.
  const Case cases[] = {
      {"lsls r0, r1, #1", 0x0048, 0x80000001, 0, false, 0, 0x00000002, true},
      {"movs r0, r1 (lsl #0: C kept set)", 0x0008, 0x80000000, 0, true, 0, 0x80000000, true},
      {"movs r0, r1 (lsl #0: C kept clear)", 0x0008, 0x00000001, 0, false, 0, 0x00000001, false},
      {"lsrs r0, r1, #32", 0x0808, 0x80000000, 0, false, 0, 0, true},
      {"lsrs r0, r1, #1", 0x0848, 0x00000003, 0, false, 0, 1, true},
      {"asrs r0, r1, #32", 0x1008, 0x80000000, 0, false, 0, 0xFFFFFFFF, true},
      {"asrs r0, r1, #32 (positive)", 0x1008, 0x7FFFFFFF, 0, true, 0, 0, false},
      {"asrs r0, r1, #31", 0x17C8, 0x40000000, 0, false, 0, 0, true},
      {"lsls r1, r2 (by 0: C kept)", 0x4091, 0x80000001, 0, true, 1, 0x80000001, true},
      {"lsls r1, r2 (by 32)", 0x4091, 0x00000001, 32, false, 1, 0, true},
      {"lsls r1, r2 (by 33)", 0x4091, 0xFFFFFFFF, 33, true, 1, 0, false},
      {"lsls r1, r2 (by 0x101: Rm[7:0] only)", 0x4091, 0x80000001, 0x101, false, 1, 0x00000002, true},
      {"lsrs r1, r2 (by 32)", 0x40D1, 0x80000000, 32, false, 1, 0, true},
      {"lsrs r1, r2 (by 33)", 0x40D1, 0xFFFFFFFF, 33, true, 1, 0, false},
      {"asrs r1, r2 (by 40)", 0x4111, 0x80000000, 40, false, 1, 0xFFFFFFFF, true},
      {"asrs r1, r2 (by 255)", 0x4111, 0x7FFFFFFF, 255, true, 1, 0, false},
      {"rors r1, r2 (by 0: C kept)", 0x41D1, 0x00000001, 0, true, 1, 0x00000001, true},
      {"rors r1, r2 (by 4)", 0x41D1, 0x0000000F, 4, false, 1, 0xF0000000, true},
      {"rors r1, r2 (by 32: value kept, C = bit 31)", 0x41D1, 0x80000000, 32, false, 1, 0x80000000, true},
      {"rors r1, r2 (by 64)", 0x41D1, 0x7FFFFFFF, 64, true, 1, 0x7FFFFFFF, false},
      {"lsls.w r0, r1, r2 (by 32)", 0xFA11F002, 0x00000001, 32, false, 0, 0, true},
      {"asrs.w r0, r1, r2 (by 33)", 0xFA51F002, 0x80000000, 33, false, 0, 0xFFFFFFFF, true},
      {"rors.w r0, r1, #1", 0xEA5F0071, 0x00000001, 0, false, 0, 0x80000000, true},
      {"rrxs r0, r1 (C in to bit 31)", 0xEA5F0031, 0x00000002, 0, true, 0, 0x80000001, false},
      {"rrxs r0, r1 (bit 0 out to C)", 0xEA5F0031, 0x00000001, 0, false, 0, 0, true},
      {"lsrs.w r0, r1, #32", 0xEA5F0011, 0x80000000, 0, false, 0, 0, true},
      {"ands.w r0, r2, r1, lsr #32", 0xEA120011, 0x80000000, 0xFFFFFFFF, false, 0, 0, true},
      {"orrs.w r0, r2, r1, asr #32", 0xEA520021, 0x80000000, 0, false, 0, 0xFFFFFFFF, true},
      {"eors.w r0, r2, r1, lsl #1", 0xEA920041, 0x80000000, 0, false, 0, 0, true},
      {"mvns.w r0, r1, ror #4", 0xEA7F1031, 0x0000000F, 0, false, 0, 0x0FFFFFFF, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // A new Cpu for each row keeps one row's flags and registers from hiding a missing write in
    // the next.
    Cpu cpu;
    cpu.c = c.carry_in;
    cpu.v = true;  // no logical operation or shift touches V
    run(cpu, c.encoding, {{1, c.value}, {2, c.amount}});
    EXPECT_EQ(cpu.r[c.dest], c.result);
    EXPECT_EQ(cpu.c, c.carry);
    // N and Z follow from the result for each of these instructions, so the table does not list
    // them.
    EXPECT_EQ(cpu.n, (c.result >> 31U) != 0);
    EXPECT_EQ(cpu.z, c.result == 0);
    EXPECT_TRUE(cpu.v);
  }
}

TEST(DataShift, ArithmeticIgnoresTheShifterCarry) {
  Cpu cpu;
  // adds.w r0, r1, r2, lsl #1: the shift drops a 1 out of bit 31, the addition carries nothing.
  run(cpu, 0xEB110042, {{1, 0}, {2, 0x80000000}});
  EXPECT_EQ(cpu.r[0], 0U);
  // 0x80000000 shifted left by one is 0 with a 1 dropped out. The sum 0 + 0 has no carry, so C
  // must read clear; a C set here would mean the shifter's carry leaked into the adder's flags.
  EXPECT_EQ(flags_of(cpu), "-Z--");
  // adc.w r0, r1, r2, rrx: RRX shifts the carry in, and the add uses it again.
  cpu.c = true;
  run(cpu, 0xEB410032, {{1, 0}, {2, 0}});
  // With C set and r2 zero, RRX yields 0x80000000, and the addition then gives 0 + 0x80000000 + 1.
  // Both uses need the carry from before the instruction.
  EXPECT_EQ(cpu.r[0], 0x80000001U);
}

// --- the modified immediate -------------------------------------------------------------------------------------

TEST(DataImmediate, ExpansionAndItsCarry) {
  struct Case {
    const char *text;
    std::uint32_t encoding;
    // The expected contents of r0. For the ands row this equals the immediate, because r1 is
    // loaded with all ones.
    std::uint32_t value;
    int carry;  // -1: the carry flag kept
  };
  // The four byte-repeating forms involve no rotation and keep C. The rotated forms copy bit 31 of
  // the finished constant into C: 0xFF rotated right by 30 is 0x3FC, whose bit 31 is clear, so C
  // becomes 0. For mvns the carry comes from the constant before inversion, so C is 1 although the
  // result 0x7FFFFFFF has bit 31 clear.
  const Case cases[] = {
      {"movs.w r0, #0xab", 0xF05F00AB, 0x000000AB, -1},
      {"movs.w r0, #0x00ab00ab", 0xF05F10AB, 0x00AB00AB, -1},
      {"movs.w r0, #0xab00ab00", 0xF05F20AB, 0xAB00AB00, -1},
      {"movs.w r0, #0xabababab", 0xF05F30AB, 0xABABABAB, -1},
      {"movs.w r0, #0x80000000 (0x80 ror 8)", 0xF05F4000, 0x80000000, 1},
      {"movs.w r0, #0xff000000 (0xff ror 8)", 0xF05F407F, 0xFF000000, 1},
      {"movs.w r0, #0x3fc (0xff ror 30)", 0xF45F707F, 0x000003FC, 0},
      {"movs.w r0, #0x1fe (0xff ror 31)", 0xF45F70FF, 0x000001FE, 0},
      {"mvns r0, #0x80000000", 0xF07F4000, 0x7FFFFFFF, 1},
      {"ands r0, r1, #0xff000000", 0xF011407F, 0xFF000000, 1},
  };
  for (const Case &c : cases) {
    // Both starting values are needed to tell a carry that is kept from one that is written with a
    // constant.
    for (const bool carry_in : {false, true}) {
      SCOPED_TRACE(std::string{c.text} + (carry_in ? ", C set" : ", C clear"));
      Cpu cpu;
      cpu.c = carry_in;
      run(cpu, c.encoding, {{1, 0xFFFFFFFF}});
      EXPECT_EQ(cpu.r[0], c.value);
      EXPECT_EQ(cpu.c, c.carry < 0 ? carry_in : c.carry == 1);
      EXPECT_EQ(cpu.n, (c.value >> 31U) != 0);
    }
  }
}

TEST(DataImmediate, TestsSetTheRotationCarryAndWriteNothing) {
  Cpu cpu;
  // A recognisable value in r0, which the tst and teq below must leave alone. Their destination
  // field holds 15 and must not be taken for a register to write.
  cpu.r[0] = 0x12345678;
  const Insn tst = run(cpu, 0xF0114F00, {{1, 0x80000000}});  // tst r1, #0x80000000
  // The order of the steps counts: the C set by this rotated immediate is what the teq below has
  // to preserve.
  EXPECT_EQ(flags_of(cpu), "N-C-");
  EXPECT_EQ(tst.dest_regs, 0);
  EXPECT_EQ(tst.imm, 0x80000000U);
  // The decoder has already expanded the constant and worked out its carry, so the Insn holds the
  // final value and the carry to write, not the raw 12-bit field.
  EXPECT_EQ(tst.imm_carry, 1);
  EXPECT_EQ(tst.flags, insn_flag::set_flags);
  run(cpu, 0xF0910FFF, {{1, 0xFF}});  // teq r1, #0xff: an unrotated immediate keeps C
  EXPECT_EQ(flags_of(cpu), "-ZC-");
  EXPECT_EQ(cpu.r[0], 0x12345678U);
  run(cpu, 0xF00100FF, {{1, 0x80000000}});  // and r0, r1, #0xff: no S, no flags
  EXPECT_EQ(cpu.r[0], 0U);
  EXPECT_EQ(flags_of(cpu), "-ZC-");
}

// --- the adder --------------------------------------------------------------------------------------------------

TEST(DataAdd, CarryAndOverflow) {
  struct Case {
    const char *text;
    std::uint32_t encoding;
    std::uint32_t a, b;  // r1, r2
    // Given to forms that do not add the carry as well: subs of 0 and 1 starts with C set and must
    // end with it clear.
    bool carry_in;
    std::uint32_t result;  // in r1 for the two-register forms, r0 otherwise
    const char *flags;
  };
  // Subtraction behaves as a + ~b + 1, so C means "no borrow". 5 - 5 is 5 + 0xFFFFFFFA + 1, which
  // carries out and sets C, while 0 - 1 does not. sbcs puts the carry flag in place of the 1: 0 -
  // 0 with C clear is 0 + 0xFFFFFFFF + 0, giving 0xFFFFFFFF without a carry. V marks a wrong sign,
  // as in 0x80000000 - 1 = 0x7FFFFFFF. The negs rows ignore `a`.
  const Case cases[] = {
      {"adds r0, r1, r2", 0x1888, 0x7FFFFFFF, 1, false, 0x80000000, "N--V"},
      {"adds r0, r1, r2", 0x1888, 0xFFFFFFFF, 1, false, 0, "-ZC-"},
      {"adds r0, r1, r2", 0x1888, 0x80000000, 0x80000000, false, 0, "-ZCV"},
      {"subs r0, r1, r2", 0x1A88, 0, 1, true, 0xFFFFFFFF, "N---"},
      {"subs r0, r1, r2", 0x1A88, 5, 5, false, 0, "-ZC-"},
      {"subs r0, r1, r2", 0x1A88, 0x80000000, 1, false, 0x7FFFFFFF, "--CV"},
      {"subs r0, r1, r2", 0x1A88, 0x7FFFFFFF, 0xFFFFFFFF, false, 0x80000000, "N--V"},
      {"adcs r1, r2", 0x4151, 0xFFFFFFFF, 0, true, 0, "-ZC-"},
      {"adcs r1, r2", 0x4151, 0x7FFFFFFF, 0, true, 0x80000000, "N--V"},
      {"adcs r1, r2", 0x4151, 0xFFFFFFFF, 0xFFFFFFFF, true, 0xFFFFFFFF, "N-C-"},
      {"sbcs r1, r2 (C clear: borrow)", 0x4191, 0, 0, false, 0xFFFFFFFF, "N---"},
      {"sbcs r1, r2 (C set)", 0x4191, 0, 0, true, 0, "-ZC-"},
      {"sbcs r1, r2", 0x4191, 0x80000000, 0, false, 0x7FFFFFFF, "--CV"},
      {"negs r0, r2", 0x4250, 0, 0, false, 0, "-ZC-"},
      {"negs r0, r2", 0x4250, 0, 0x80000000, false, 0x80000000, "N--V"},
      {"negs r0, r2", 0x4250, 0, 1, true, 0xFFFFFFFF, "N---"},
      {"adds.w r0, r1, r2", 0xEB110002, 0x80000000, 0xFFFFFFFF, false, 0x7FFFFFFF, "--CV"},
      {"sbcs.w r0, r1, r2", 0xEB710002, 0x80000000, 0, false, 0x7FFFFFFF, "--CV"},
      {"rsbs.w r0, r1, r2", 0xEBD10002, 1, 0, false, 0xFFFFFFFF, "N---"},
      {"rsbs.w r0, r1, #0x80000000", 0xF1D14000, 1, 0, false, 0x7FFFFFFF, "--CV"},
      {"adcs.w r0, r1, #0xff", 0xF15100FF, 0xFFFFFF00, 0, true, 0, "-ZC-"},
      {"subs.w r0, r1, #1", 0xF1B10001, 0, 0, true, 0xFFFFFFFF, "N---"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Cpu cpu;
    cpu.c = c.carry_in;
    const Insn in = run(cpu, c.encoding, {{1, c.a}, {2, c.b}});
    // The top six bits 0b010000 mark the 16-bit group whose low three bits name a register that is
    // both operand and destination. The negs rows are in this group too, but their low bits are 0,
    // so they are checked in r0 like the three-register forms.
    const bool two_register = !is_32bit(c.encoding) && (c.encoding >> 10U) == 0x10U && (c.encoding & 7U) == 1U;
    EXPECT_EQ(cpu.r[two_register ? 1U : 0U], c.result);
    EXPECT_EQ(flags_of(cpu), c.flags);
    // dest_regs is a bit mask with bit n standing for register n.
    EXPECT_EQ(in.dest_regs, two_register ? 1U << 1U : 1U << 0U);
  }
}

TEST(DataAdd, ComparesSetFlagsOnly) {
  struct Case {
    const char *text;
    std::uint32_t encoding;
    std::uint32_t a, b;
    const char *flags;
  };
  const Case cases[] = {
      {"cmp r1, r2", 0x4291, 1, 2, "N---"},
      {"cmp r1, r2", 0x4291, 0x80000000, 1, "--CV"},
      {"cmn r1, r2", 0x42D1, 0xFFFFFFFF, 1, "-ZC-"},
      {"cmp r1, #128", 0x2980, 128, 0, "-ZC-"},
      {"cmp r9, r2 (high)", 0x4591, 0, 0, "-ZC-"},
      {"cmp.w r1, r2, lsl #3", 0xEBB10FC2, 8, 1, "-ZC-"},
      {"cmn.w r1, #0xff", 0xF1110FFF, 0x7FFFFF01, 0, "N--V"},
      {"tst r1, r2", 0x4211, 0xF0, 0x0F, "-Z--"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Cpu cpu;
    // Register 0 is neither operand nor destination in these rows, so any change to it means a
    // compare wrote a result.
    cpu.r[0] = 0xDEADBEEF;
    // For the high-register row, whose first operand is r9; the other rows ignore it.
    cpu.r[9] = c.a;
    const Insn in = run(cpu, c.encoding, {{1, c.a}, {2, c.b}});
    EXPECT_EQ(flags_of(cpu), c.flags);
    EXPECT_EQ(cpu.r[0], 0xDEADBEEFU);
    EXPECT_EQ(cpu.r[1], c.a);
    EXPECT_EQ(in.dest_regs, 0);
  }
}

// --- the IT block -----------------------------------------------------------------------------------------------

TEST(DataItBlock, SixteenBitFormsKeepTheFlagsInside) {
  struct Case {
    const char *text;
    std::uint32_t encoding;
    // True for the compares, which exist to set flags, and for the 32-bit form, whose S bit is
    // explicit. The other 16-bit forms set flags outside an IT block and leave them alone inside
    // one.
    bool flags_inside;
  };
  const Case cases[] = {
      {"adds r0, r1, r2", 0x1888, false}, {"movs r0, #0", 0x2000, false}, {"lsls r0, r1, #1", 0x0048, false},
      {"ands r1, r2", 0x4011, false},     {"muls r1, r2, r1", 0x4351, false}, {"lsls r1, r2", 0x4091, false},
      {"negs r0, r2", 0x4250, false},     {"cmp r1, r2", 0x4291, true},     {"tst r1, r2", 0x4211, true},
      {"adds.w r0, r1, r2", 0xEB110002, true},
  };
  for (const Case &c : cases) {
    for (const bool inside : {false, true}) {
      SCOPED_TRACE(std::string{c.text} + (inside ? " inside IT" : " outside IT"));
      Cpu cpu;
      cpu.itstate = inside ? 0xE8 : 0;  // IT AL with one instruction: this one
      cpu.set_apsr(0xF0000000U);        // N Z C V set: each of these clears at least one of them
      run(cpu, c.encoding, {{1, 0}, {2, 0}});
      const bool changed = cpu.apsr() != 0xF0000000U;
      // Outside a block every row must change the flags, which proves that the "unchanged"
      // expectation inside is not met by accident.
      EXPECT_EQ(changed, !inside || c.flags_inside) << flags_of(cpu);
      const Insn in = decode_encoding(c.encoding);
      // decode_encoding is given no IT state, so the decoded Insn is the same inside and outside a
      // block. The flag kind just records the rule, and the choice is made when the instruction
      // runs.
      EXPECT_EQ(in.flags, c.flags_inside ? insn_flag::set_flags : insn_flag::set_flags_outside_it);
      // The step itself must advance the IT state. The block held one instruction, so nothing
      // remains of it afterwards.
      EXPECT_EQ(cpu.itstate, 0);
    }
  }
}

// --- high registers, the PC and the SP ------------------------------------------------------------------------

TEST(DataHighRegisters, PcAndSp) {
  Cpu cpu;
  // add pc, r1: a branch from the PC value (address + 4), bit 0 ignored.
  Insn in = run(cpu, 0x448F, {{1, 0x101}});
  // 0x08000104 + 0x101 is 0x08000205, and clearing bit 0 gives 0x08000204.
  EXPECT_EQ(cpu.next_pc, code_address + 4U + 0x100U);
  EXPECT_EQ(in.dest_regs, 1U << 15U);
  // mov pc, r1
  in = run(cpu, 0x468F, {{1, 0x08000201}});
  // The set low bit is dropped from the branch target, and the check below confirms that this
  // raises no event.
  EXPECT_EQ(cpu.next_pc, 0x08000200U);
  EXPECT_EQ(cpu.event, Event::none);
  EXPECT_EQ(in.dest_regs, 1U << 15U);
  // add r1, pc: reads address + 4, not aligned.
  run(cpu, 0x4479, {{1, 2}}, code_address + 2);
  // 0x08000102 + 4 + 2 is 0x08000108. Rounding the PC down to a word first, as the adr forms in
  // DataAdr do, would give 0x08000106.
  EXPECT_EQ(cpu.r[1], code_address + 2U + 4U + 2U);
  EXPECT_EQ(cpu.next_pc, code_address + 4U);
  // mov sp, r1 / add sp, r1 / mov.w sp, r1 / add.w sp, sp, #7: the SP keeps bits [1:0] clear.
  run(cpu, 0x468D, {{1, 0x20001003}});
  EXPECT_EQ(cpu.r[13], 0x20001000U);
  run(cpu, 0x448D, {{1, 7}});
  // Continues from the SP set just above: 0x20001000 + 7 is 0x20001007, and the low two bits are
  // then cleared.
  EXPECT_EQ(cpu.r[13], 0x20001004U);
  run(cpu, 0xEA4F0D01, {{1, 0x20002002}});
  EXPECT_EQ(cpu.r[13], 0x20002000U);
  run(cpu, 0xF10D0D07, {{13, 0x20003000}});
  // 0x20003007 rounded down. The alignment is applied to the result, whichever encoding writes the
  // SP.
  EXPECT_EQ(cpu.r[13], 0x20003004U);
  // mov r8, r1; add r8, r1: no flags.
  cpu.set_apsr(0);
  // Moving zero, and then adding zero to zero, would turn Z on if either instruction touched the
  // flags, so an APSR still at 0 afterwards shows that neither did.
  run(cpu, 0x4688, {{1, 0}});
  run(cpu, 0x4488, {{1, 0}});
  EXPECT_EQ(cpu.r[8], 0U);
  EXPECT_EQ(cpu.apsr(), 0U);
}

TEST(DataHighRegisters, StackPointerArithmetic) {
  Cpu cpu;
  cpu.r[13] = 0x20001000;
  // The 16-bit SP forms hold their immediate in words: the seven-bit field 0x7F means 127 * 4 =
  // 508. For add r7, sp the eight-bit field 0xFF means 1020.
  run(cpu, 0xB0FF);  // sub sp, #508
  EXPECT_EQ(cpu.r[13], 0x20001000U - 508U);
  run(cpu, 0xB07F);  // add sp, #508
  EXPECT_EQ(cpu.r[13], 0x20001000U);
  run(cpu, 0xAFFF);  // add r7, sp, #1020
  EXPECT_EQ(cpu.r[7], 0x20001000U + 1020U);
  run(cpu, 0xF5AD7D00);  // sub.w sp, sp, #512
  EXPECT_EQ(cpu.r[13], 0x20001000U - 512U);
  // 0x20001000 + 0xFFF is 0x20001FFF, which is stored as 0x20001FFC.
  run(cpu, 0xF60D7DFF, {{13, 0x20001000}});  // addw sp, sp, #0xfff: keeps SP aligned
  EXPECT_EQ(cpu.r[13], 0x20001FFCU);
}

TEST(DataAdr, AlignsThePc) {
  struct Case {
    const char *text;
    std::uint32_t encoding;
    std::uint32_t address;
    std::uint32_t result;
  };
  // The base is address + 4 rounded down to a word. At 0x08000102 that is 0x08000106 rounded to
  // 0x08000104, and at 0x08000100 it is 0x08000104 unchanged, so subw with #4 gives back the
  // instruction's own address.
  const Case cases[] = {
      {"add r0, pc, #1020 (adr, at a halfword boundary)", 0xA0FF, 0x08000102, 0x08000104 + 1020},
      {"add r0, pc, #4 (adr, at a word boundary)", 0xA001, 0x08000100, 0x08000108},
      {"addw r0, pc, #0xfff (adr.w)", 0xF60F70FF, 0x08000102, 0x08000104 + 0xFFF},
      {"subw r0, pc, #0xfff (adr.w)", 0xF6AF70FF, 0x08000102, 0x08000104 - 0xFFF},
      {"subw r0, pc, #4 (adr.w)", 0xF2AF0004, 0x08000100, 0x08000100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Cpu cpu;
    const Insn in = run(cpu, c.encoding, {}, c.address);
    EXPECT_EQ(cpu.r[0], c.result);
    EXPECT_EQ(in.dest_regs, 1U);
  }
}

// --- plain immediates, bit-fields, saturation ----------------------------------------------------------------------

TEST(DataPlainImmediate, MovwMovt) {
  Cpu cpu;
  cpu.set_apsr(0);
  run(cpu, 0xF2412034, {{0, 0xFFFFFFFF}});  // movw r0, #0x1234: the top half cleared
  EXPECT_EQ(cpu.r[0], 0x1234U);
  // Passes no registers on purpose: it needs the 0x1234 that movw just left in r0.
  run(cpu, 0xF6CA30CD);  // movt r0, #0xabcd: the bottom half kept
  EXPECT_EQ(cpu.r[0], 0xABCD1234U);
  run(cpu, 0xF64F70FF);  // movw r0, #0xffff
  EXPECT_EQ(cpu.r[0], 0xFFFFU);
  EXPECT_EQ(cpu.apsr(), 0U);
  run(cpu, 0xF6010001, {{1, 0xFFFFFFFF}});  // addw r0, r1, #0x801: no flags
  // 0xFFFFFFFF + 0x801 wraps to 0x800 with a carry out. C staying clear in the next check shows
  // that the plain 12-bit form sets no flags.
  EXPECT_EQ(cpu.r[0], 0x800U);
  EXPECT_EQ(cpu.apsr(), 0U);
}

TEST(DataPlainImmediate, BitFields) {
  struct Case {
    const char *text;
    std::uint32_t encoding;
    // r0 is the destination's earlier content. It matters to bfi and bfc, which keep the bits
    // outside the field, while the extracts replace the whole register.
    std::uint32_t r0, r1;
    std::uint32_t result;
  };
  // The last field differs between the two groups. The extracts store width - 1, so #4, #8 ends in
  // 7, while the inserts store the top bit's number, so #4, #8 ends in 0x0B (4 + 8 - 1). bfc is
  // bfi with 15 as its source register. A width of 32 is the case where building a mask with a
  // plain 32-bit shift by the width would be undefined in C++.
  const Case cases[] = {
      {"ubfx r0, r1, #4, #8", 0xF3C11007, 0, 0xABCDEF12, 0xF1},
      {"sbfx r0, r1, #4, #8", 0xF3411007, 0, 0xABCDEF12, 0xFFFFFFF1},
      {"sbfx r0, r1, #4, #8 (positive)", 0xF3411007, 0, 0xABCDE712, 0x71},
      {"ubfx r0, r1, #0, #32", 0xF3C1001F, 0, 0x89ABCDEF, 0x89ABCDEF},
      {"sbfx r0, r1, #0, #32", 0xF341001F, 0, 0x89ABCDEF, 0x89ABCDEF},
      {"ubfx r0, r1, #31, #1", 0xF3C170C0, 0, 0x80000000, 1},
      {"sbfx r0, r1, #31, #1", 0xF34170C0, 0, 0x80000000, 0xFFFFFFFF},
      {"sbfx r0, r1, #0, #1", 0xF3410000, 0, 0x00000001, 0xFFFFFFFF},
      {"bfi r0, r1, #4, #8", 0xF361100B, 0xFFFFFFFF, 0x12345600, 0xFFFFF00F},
      {"bfi r0, r1, #0, #32", 0xF361001F, 0xFFFFFFFF, 0x12345678, 0x12345678},
      {"bfi r0, r1, #31, #1", 0xF36170DF, 0x00000000, 0x00000003, 0x80000000},
      {"bfc r0, #4, #8", 0xF36F100B, 0xFFFFFFFF, 0, 0xFFFFF00F},
      {"bfc r0, #0, #32", 0xF36F001F, 0xFFFFFFFF, 0, 0},
      {"bfc r0, #31, #1", 0xF36F70DF, 0xFFFFFFFF, 0, 0x7FFFFFFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Cpu cpu;
    run(cpu, c.encoding, {{0, c.r0}, {1, c.r1}});
    EXPECT_EQ(cpu.r[0], c.result);
    EXPECT_EQ(cpu.r[1], c.r1);
  }
}

TEST(DataPlainImmediate, SaturationAndQ) {
  struct Case {
    const char *text;
    std::uint32_t encoding;
    std::uint32_t value;
    std::uint32_t result;
    // Whether this instruction has to set Q, which happens when the clamped result differs from
    // the shifted input.
    bool saturated;
  };
  // ssat #n clamps to -2^(n-1) .. 2^(n-1) - 1, so #8 gives -128 .. 127 and #1 gives -1 .. 0. usat
  // #n clamps to 0 .. 2^n - 1 and still reads its input as signed, so 0xFFFFFFFF is -1 and becomes
  // 0. The encodings store n - 1 for ssat but n itself for usat. The shift comes first: 0x10
  // shifted left by 4 is 256, which clamps to 127.
  const Case cases[] = {
      {"ssat r0, #8, r1", 0xF3010007, 127, 127, false},
      {"ssat r0, #8, r1", 0xF3010007, 128, 127, true},
      {"ssat r0, #8, r1", 0xF3010007, 0xFFFFFF80, 0xFFFFFF80, false},
      {"ssat r0, #8, r1", 0xF3010007, 0xFFFFFF7F, 0xFFFFFF80, true},
      {"ssat r0, #8, r1", 0xF3010007, 0x80000000, 0xFFFFFF80, true},
      {"ssat r0, #1, r1", 0xF3010000, 1, 0, true},
      {"ssat r0, #1, r1", 0xF3010000, 0xFFFFFFFF, 0xFFFFFFFF, false},
      {"ssat r0, #1, r1", 0xF3010000, 0xFFFFFFFE, 0xFFFFFFFF, true},
      {"ssat r0, #32, r1", 0xF301001F, 0x80000000, 0x80000000, false},
      {"ssat r0, #32, r1", 0xF301001F, 0x7FFFFFFF, 0x7FFFFFFF, false},
      {"ssat r0, #8, r1, lsl #4", 0xF3011007, 0x10, 127, true},
      {"ssat r0, #8, r1, lsl #31", 0xF30170C7, 1, 0xFFFFFF80, true},
      {"ssat r0, #16, r1, asr #31", 0xF32170CF, 0x80000000, 0xFFFFFFFF, false},
      {"ssat r0, #8, r1, asr #4", 0xF3211007, 0x7F0, 0x7F, false},
      {"usat r0, #8, r1", 0xF3810008, 255, 255, false},
      {"usat r0, #8, r1", 0xF3810008, 256, 255, true},
      {"usat r0, #8, r1", 0xF3810008, 0xFFFFFFFF, 0, true},
      {"usat r0, #0, r1", 0xF3810000, 5, 0, true},
      {"usat r0, #0, r1", 0xF3810000, 0, 0, false},
      {"usat r0, #31, r1", 0xF381001F, 0x7FFFFFFF, 0x7FFFFFFF, false},
      {"usat r0, #31, r1", 0xF381001F, 0x80000000, 0, true},
      {"usat r0, #8, r1, asr #2", 0xF3A10088, 0x3FC, 0xFF, false},
      {"usat r0, #8, r1, asr #2", 0xF3A10088, 0x400, 0xFF, true},
      {"usat r0, #8, r1, lsl #1", 0xF3810048, 0x80, 0xFF, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text + std::string{" of "} + std::to_string(static_cast<std::int32_t>(c.value)));
    for (const bool q_before : {false, true}) {
      Cpu cpu;
      cpu.q = q_before;
      run(cpu, c.encoding, {{1, c.value}});
      EXPECT_EQ(cpu.r[0], c.result);
      EXPECT_EQ(cpu.q, q_before || c.saturated);  // Q is sticky: never cleared here
      // The mask picks N Z C V and leaves out Q, which may legitimately be set at this point.
      EXPECT_EQ(cpu.apsr() & 0xF0000000U, 0U);
    }
  }
}

// --- multiplies and divides ---------------------------------------------------------------------------------------

TEST(DataMultiply, ShortMultiplies) {
  Cpu cpu;
  cpu.c = cpu.v = true;
  run(cpu, 0x4351, {{1, 0x10000}, {2, 0x10000}});  // muls r1, r2, r1: N Z set, C V kept
  // The full product is 2^32, so the low word is 0 and Z is set; the lost high half shows up in
  // neither C nor V.
  EXPECT_EQ(cpu.r[1], 0U);
  EXPECT_EQ(flags_of(cpu), "-ZCV");
  // -1 * 3 is -3. C and V are still the ones set at the top of the test, after two multiplies.
  run(cpu, 0x4351, {{1, 0xFFFFFFFF}, {2, 3}});
  EXPECT_EQ(cpu.r[1], 0xFFFFFFFDU);
  EXPECT_EQ(flags_of(cpu), "N-CV");
  cpu.set_apsr(0);
  Insn in = run(cpu, 0xFB01F002, {{1, 0x12345}, {2, 0x54321}});  // mul r0, r1, r2
  EXPECT_EQ(cpu.r[0], 0x12345U * 0x54321U);
  EXPECT_EQ(in.kind, Kind::alu);
  in = run(cpu, 0xFB013002, {{1, 0xFFFFFFFF}, {2, 2}, {3, 1}});  // mla r0, r1, r2, r3
  // -1 * 2 + 1 is -1.
  EXPECT_EQ(cpu.r[0], 0xFFFFFFFFU);
  EXPECT_EQ(in.kind, Kind::multiply_acc);
  in = run(cpu, 0xFB013012, {{1, 3}, {2, 4}, {3, 10}});  // mls r0, r1, r2, r3
  // mls subtracts the product from the accumulator: 10 - 3 * 4 = -2.
  EXPECT_EQ(cpu.r[0], static_cast<std::uint32_t>(-2));
  EXPECT_EQ(in.kind, Kind::multiply_acc);
  EXPECT_EQ(cpu.apsr(), 0U);
}

TEST(DataMultiply, LongMultiplies) {
  struct Case {
    const char *text;
    std::uint32_t encoding;  // RdLo r0, RdHi r1, Rn r2, Rm r3
    std::uint32_t a, b;
    std::uint32_t extra;  // cycles beyond the table's
    // Loaded as low word in r0 and high word in r1, the same pair that receives the result. It is
    // 0 for the forms that do not accumulate.
    std::uint64_t accumulator;
    std::uint64_t result;
  };
  // The rows expect no extra cycles when both factors fit in 16 bits under the instruction's own
  // signedness. Otherwise they expect 2, or 3 for the accumulating forms. 0xFFFFFFFE is -2 to
  // smull and costs nothing extra, but is a large number to umull and costs 2. One wide factor is
  // enough, as 0x10000 * 2 shows.
  const Case cases[] = {
      {"smull r0, r1, r2, r3", 0xFB820103, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 1},
      {"umull r0, r1, r2, r3", 0xFBA20103, 0xFFFFFFFF, 0xFFFFFFFF, 2, 0, 0xFFFFFFFE00000001},
      {"smull r0, r1, r2, r3", 0xFB820103, 0x80000000, 0x80000000, 2, 0, 0x4000000000000000},
      {"smull r0, r1, r2, r3", 0xFB820103, 0xFFFFFFFE, 3, 0, 0, 0xFFFFFFFFFFFFFFFA},
      {"umull r0, r1, r2, r3", 0xFBA20103, 0xFFFFFFFE, 3, 2, 0, 0x00000002FFFFFFFA},
      {"smull r0, r1, r2, r3 (16-bit factors)", 0xFB820103, 0x7FFF, 0xFFFF8000, 0, 0, 0xFFFFFFFFC0008000},
      {"umull r0, r1, r2, r3 (a 17-bit factor)", 0xFBA20103, 0x10000, 2, 2, 0, 0x20000},
      {"smlal r0, r1, r2, r3", 0xFBC20103, 0xFFFFFFFF, 1, 0, 0, 0xFFFFFFFFFFFFFFFF},
      {"smlal r0, r1, r2, r3", 0xFBC20103, 0xFFFFFFFF, 1, 0, 1, 0},
      {"smlal r0, r1, r2, r3 (carry across the words)", 0xFBC20103, 1, 1, 0, 0x00000000FFFFFFFF, 0x0000000100000000},
      {"umlal r0, r1, r2, r3", 0xFBE20103, 0xFFFFFFFF, 0xFFFFFFFF, 3, 0xFFFFFFFF, 0xFFFFFFFF00000000},
      {"umlal r0, r1, r2, r3 (wraps)", 0xFBE20103, 1, 1, 0, 0xFFFFFFFFFFFFFFFF, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Cpu cpu;
    cpu.set_apsr(0);
    const Insn in = run(cpu, c.encoding,
                        {{0, static_cast<std::uint32_t>(c.accumulator)},
                         {1, static_cast<std::uint32_t>(c.accumulator >> 32U)},
                         {2, c.a},
                         {3, c.b}});
    EXPECT_EQ((std::uint64_t{cpu.r[1]} << 32U) | cpu.r[0], c.result);
    EXPECT_EQ(cpu.extra_cycles, c.extra);
    EXPECT_EQ(in.dest_regs, 0x3U);
    EXPECT_EQ(cpu.apsr(), 0U);
  }
}

TEST(DataMultiply, LongMultiplyReadsItsFactorsBeforeWriting) {
  Cpu cpu;
  // Sources and destinations are the same pair. The product 2^32 has a low word of 0, so writing
  // r0 before the high half was computed from the registers would leave 0 in r1 instead of 1.
  run(cpu, 0xFBA00101, {{0, 0x10000}, {1, 0x10000}});  // umull r0, r1, r0, r1
  EXPECT_EQ(cpu.r[0], 0U);
  EXPECT_EQ(cpu.r[1], 1U);
  const Insn in = decode_encoding(0xFBE00101);  // umlal r0, r1, r0, r1
  EXPECT_EQ(in.kind, Kind::long_mult_acc);
  EXPECT_EQ(decode_encoding(0xFB820103).kind, Kind::long_multiply);
}

TEST(DataDivide, Quotients) {
  struct Case {
    const char *text;
    std::uint32_t encoding;  // Rd r0, Rn r1, Rm r2
    std::uint32_t n, m, result;
  };
  // INT_MIN / -1 is 2^31, which does not fit and wraps back to 0x80000000. The same int32_t
  // division is undefined in C++, so it cannot simply be handed to the host. Quotients round
  // toward zero: -7 / 2 is -3, not -4.
  const Case cases[] = {
      {"sdiv r0, r1, r2 (INT_MIN / -1)", 0xFB91F0F2, 0x80000000, 0xFFFFFFFF, 0x80000000},
      {"sdiv r0, r1, r2 (-7 / 2, toward zero)", 0xFB91F0F2, static_cast<std::uint32_t>(-7), 2, static_cast<std::uint32_t>(-3)},
      {"sdiv r0, r1, r2 (7 / -2)", 0xFB91F0F2, 7, static_cast<std::uint32_t>(-2), static_cast<std::uint32_t>(-3)},
      {"sdiv r0, r1, r2 (-8 / -2)", 0xFB91F0F2, static_cast<std::uint32_t>(-8), static_cast<std::uint32_t>(-2), 4},
      {"udiv r0, r1, r2 (0xffffffff / 2)", 0xFBB1F0F2, 0xFFFFFFFF, 2, 0x7FFFFFFF},
      {"udiv r0, r1, r2 (0x80000000 / 0xffffffff)", 0xFBB1F0F2, 0x80000000, 0xFFFFFFFF, 0},
      {"udiv r0, r1, r2 (by 0)", 0xFBB1F0F2, 1234, 0, 0},
      {"sdiv r0, r1, r2 (by 0)", 0xFB91F0F2, 0x80000000, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Cpu cpu;
    cpu.set_apsr(0);
    // r0 starts with a value no row expects, so the divisions by zero prove that a 0 is really
    // written. They also show that a fresh Cpu does not trap, in contrast to DivideByZeroTraps.
    const Insn in = run(cpu, c.encoding, {{0, 0xDEADBEEF}, {1, c.n}, {2, c.m}});
    EXPECT_EQ(cpu.r[0], c.result);
    EXPECT_EQ(cpu.event, Event::none);
    EXPECT_EQ(in.kind, Kind::divide);
    EXPECT_EQ(cpu.apsr(), 0U);
  }
}

TEST(DataDivide, DivideByZeroTraps) {
  for (const std::uint32_t encoding : {0xFB91F0F2U, 0xFBB1F0F2U}) {  // sdiv, udiv r0, r1, r2
    Cpu cpu;
    cpu.div_0_trap = true;
    run(cpu, encoding, {{0, 0xDEADBEEF}, {1, 5}, {2, 0}});
    EXPECT_EQ(cpu.event, Event::divide_by_zero);
    // A trapping divide must leave the destination as it was.
    EXPECT_EQ(cpu.r[0], 0xDEADBEEFU);
    // Uses the same Cpu on purpose: the event from the trapped step must not survive into the next
    // one.
    run(cpu, encoding, {{0, 0xDEADBEEF}, {1, 10}, {2, 5}});  // the trap is for zero only
    EXPECT_EQ(cpu.event, Event::none);
    EXPECT_EQ(cpu.r[0], 2U);
  }
}

TEST(DataDivide, EarlyTerminationStaysInTheTwoToTwelveRange) {
  Cpu cpu;
  const Insn in = run(cpu, 0xFBB1F0F2, {{1, 0xFFFFFFFF}, {2, 1}});  // udiv: a 32-bit quotient
  // The total is the base cost fixed at decode time plus the part that depends on the operands,
  // which is known only after running.
  EXPECT_EQ(in.cycles + cpu.extra_cycles, 12U);
  run(cpu, 0xFBB1F0F2, {{1, 1}, {2, 0xFFFFFFFF}});  // a divisor larger than the dividend ends at once
  // Reuses `in` because the encoding, and so its base cost, is the same. extra_cycles must
  // describe the latest step alone; adding it to the previous step's would exceed 2.
  EXPECT_EQ(in.cycles + cpu.extra_cycles, 2U);
  run(cpu, 0xFB91F0F2, {{1, 0x80000000}, {2, 1}});  // sdiv: the magnitudes count
  EXPECT_GE(in.cycles + cpu.extra_cycles, 11U);
  EXPECT_LE(in.cycles + cpu.extra_cycles, 12U);
}

// --- extend, reverse, count ------------------------------------------------------------------------------------

TEST(DataBits, ExtendReverseCount) {
  struct Case {
    const char *text;
    std::uint32_t encoding;  // Rd r0, Rm r1
    std::uint32_t value, result;
  };
  // The rotation is applied before the extension: 0x12345678 rotated right by 24 is 0x34567812,
  // whose low half is 0x7812. revsh swaps the low two bytes and then sign-extends, so 0x80FF
  // becomes 0xFF80 and then 0xFFFFFF80, while 0x7F01 becomes 0x017F and stays positive. clz of 0
  // is 32, a case that common host bit-scan builtins leave undefined.
  const Case cases[] = {
      {"sxth r0, r1", 0xB208, 0x12348000, 0xFFFF8000},
      {"sxtb r0, r1", 0xB248, 0x1234567F, 0x0000007F},
      {"sxtb r0, r1", 0xB248, 0x12345680, 0xFFFFFF80},
      {"uxth r0, r1", 0xB288, 0xFFFF8001, 0x00008001},
      {"uxtb r0, r1", 0xB2C8, 0xFFFFFF81, 0x00000081},
      {"sxtb.w r0, r1, ror #8", 0xFA4FF091, 0x00008000, 0xFFFFFF80},
      {"uxth.w r0, r1, ror #24", 0xFA1FF0B1, 0x12345678, 0x00007812},
      {"sxth.w r0, r1, ror #16", 0xFA0FF0A1, 0x80001234, 0xFFFF8000},
      {"uxtb.w r0, r1, ror #24", 0xFA5FF0B1, 0xAB000000, 0x000000AB},
      {"rev r0, r1", 0xBA08, 0x12345678, 0x78563412},
      {"rev16 r0, r1", 0xBA48, 0x12345678, 0x34127856},
      {"revsh r0, r1", 0xBAC8, 0x000080FF, 0xFFFFFF80},
      {"revsh r0, r1", 0xBAC8, 0xFFFF7F01, 0x0000017F},
      {"rev.w r0, r1", 0xFA91F081, 0x12345678, 0x78563412},
      {"rev16.w r0, r1", 0xFA91F091, 0x12345678, 0x34127856},
      {"revsh.w r0, r1", 0xFA91F0B1, 0x000080FF, 0xFFFFFF80},
      {"rbit r0, r1", 0xFA91F0A1, 0x00000001, 0x80000000},
      {"rbit r0, r1", 0xFA91F0A1, 0x12345678, 0x1E6A2C48},
      {"clz r0, r1", 0xFAB1F081, 0, 32},
      {"clz r0, r1", 0xFAB1F081, 1, 31},
      {"clz r0, r1", 0xFAB1F081, 0x80000000, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Cpu cpu;
    cpu.set_apsr(0);
    run(cpu, c.encoding, {{1, c.value}});
    EXPECT_EQ(cpu.r[0], c.result);
    // Zero and negative results both occur in the table, so an instruction that wrongly updated Z
    // or N would show up here.
    EXPECT_EQ(cpu.apsr(), 0U);
  }
}

}  // namespace
}  // namespace emu::test
