// Loads and stores, run one at a time against the memory map: every addressing mode's address and writeback, the
// widths and their extension, loads into PC and SP, the alignment rules, faults that must leave the registers
// alone, LDM/STM with the base in the list, the exclusive monitor, and the hints that must never fault.
// Encodings are the assembler's (arm-none-eabi-as -mcpu=cortex-m3), with the assembly beside each.
#include <gtest/gtest.h>

#include <cstdint>

#include "emu/insn.hpp"
#include "emu/isa_memctl.hpp"
#include "memctl_checks.hpp"

namespace emu::test {
namespace {

constexpr std::uint32_t data = Machine::data;
constexpr std::uint32_t code = Machine::code;
constexpr std::uint32_t stack = Machine::stack;
constexpr std::uint32_t unmapped = 0x60000000;  // external RAM space: nothing there on this chip
// First address past SRAM, so the word at sram_end - 4 can still be read and the next one cannot.
// The fault tests place their accesses across this edge.
constexpr std::uint32_t sram_end = 0x2000C000;

// Data memory around `data` holds byte 0x80 + k at data + k (modulo 256), so every loaded value says where it
// came from and the byte loads see their sign bit set.
std::uint8_t image(std::uint32_t address) { return static_cast<std::uint8_t>(0x80 + address - data); }
// Writes through the host view, so no emulated instruction is involved. The default range reaches
// below data for negative offsets and past data + 4098, the last byte of an unaligned word store
// at offset 4095, plus the neighbour checked above it.
void fill_image(Machine &machine, std::uint32_t from = data - 0x100, std::uint32_t to = data + 0x1100) {
  for (std::uint32_t a = from; a < to; ++a) {
    *machine.mem.host(a, 1) = image(a);
  }
}

// googletest builds a new fixture for each test, so registers and memory changed by one test never
// reach the next. Within one test they do carry over from one run to the next, and several tests
// below depend on that.
class MemoryInsn : public ::testing::Test {
 protected:
  MemoryInsn() { fill_image(m); }

  // Declared before cpu because members are initialised in declaration order and the reference
  // binds into this object.
  Machine m;
  Cpu &cpu = m.cpu;
};

TEST_F(MemoryInsn, TablesKeepTheirRules) {
  check_table(memctl::memory16_patterns(), false);
  check_table(memctl::memory32_patterns(), true);
}

// --- single loads: address, writeback, width, extension ------------------------------------------------------
struct LoadCase {
  const char *assembly;
  // A 16-bit instruction uses hw1 alone and leaves hw2 at 0.
  std::uint16_t hw1, hw2;
  std::uint32_t r1, r3;  // r1 as an offset from data
  // r2_after is the whole register after zero or sign extension. r1_after is again an offset from
  // data, equal to r1 when the form has no writeback.
  std::uint32_t r2_after, r1_after;
};

TEST_F(MemoryInsn, LoadsReadTheirAddressAndWriteBackTheirBase) {
  // Values are little-endian. For "ldr r2, [r1], #-4" r1 starts at data + 8, the bytes there are
  // 88 89 8A 8B, so r2 becomes 0x8B8A8988 and only then r1 drops to data + 4. For offset 4095 the
  // image byte is 0x80 + 0xFFF = 0x107F, cut to 0x7F. With lsl #3 and r3 = 2 the halfword at data
  // + 16 is 0x9190, sign-extended to 0xFFFF9190.
  const LoadCase cases[] = {
      {"ldr.w r2, [r1, #4]", 0xF8D1, 0x2004, 0, 0, 0x87868584, 0},
      {"ldr r2, [r1, #-4]!", 0xF851, 0x2D04, 8, 0, 0x87868584, 4},
      {"ldr r2, [r1], #-4", 0xF851, 0x2904, 8, 0, 0x8B8A8988, 4},
      {"ldr r2, [r1, #-255]", 0xF851, 0x2CFF, 256, 0, 0x84838281, 256},
      {"ldrt r2, [r1, #4]", 0xF851, 0x2E04, 0, 0, 0x87868584, 0},
      {"ldr.w r2, [r1, #1] (unaligned)", 0xF8D1, 0x2001, 0, 0, 0x84838281, 0},
      {"ldr.w r2, [r1, r3, lsl #2]", 0xF851, 0x2023, 0, 2, 0x8B8A8988, 0},
      {"ldrb r2, [r1], #1", 0xF811, 0x2B01, 3, 0, 0x83, 4},
      {"ldrb.w r2, [r1, #4095]", 0xF891, 0x2FFF, 0, 0, 0x7F, 0},
      {"ldrsb r2, [r1, #-1]", 0xF911, 0x2C01, 4, 0, 0xFFFFFF83, 4},
      {"ldrsb.w r2, [r1, r3, lsl #1]", 0xF911, 0x2013, 0, 3, 0xFFFFFF86, 0},
      {"ldrh r2, [r1, #2]!", 0xF831, 0x2F02, 0, 0, 0x8382, 2},
      {"ldrh.w r2, [r1, r3] (unaligned)", 0xF831, 0x2003, 0, 1, 0x8281, 0},
      {"ldrsht r2, [r1, #2]", 0xF931, 0x2E02, 0, 0, 0xFFFF8382, 0},
      {"ldrsh.w r2, [r1, r3, lsl #3]", 0xF931, 0x2033, 0, 2, 0xFFFF9190, 0},
      {"ldrsh r2, [r1, r3]", 0x5ECA, 0, 0, 2, 0xFFFF8382, 0},
      {"ldrb r2, [r1, #31]", 0x7FCA, 0, 0, 0, 0x9F, 0},
      {"ldrh r2, [r1, #62]", 0x8FCA, 0, 0, 0, 0xBFBE, 0},
      {"ldr r2, [r1, #124]", 0x6FCA, 0, 0, 0, 0xFFFEFDFC, 0},
      {"ldr r2, [sp, #4] (sp = data)", 0x9A01, 0, 0, 0, 0x87868584, 0},
  };
  // One machine serves all the rows because loads leave the image as it was. The registers are set
  // again on each pass since the previous row may have moved r1 and has overwritten r2.
  for (const LoadCase &c : cases) {
    SCOPED_TRACE(c.assembly);
    cpu.r[1] = data + c.r1;
    // A full 32-bit pattern, so a narrow load that merged into the old register instead of
    // replacing all of it would show in the upper bits.
    cpu.r[2] = 0xDEADBEEF;
    cpu.r[3] = c.r3;
    // Only the SP-relative row uses this; the others address through r1.
    cpu.r[13] = data;
    m.run(c.hw1, c.hw2);
    EXPECT_EQ(cpu.event, Event::none);
    EXPECT_EQ(cpu.r[2], c.r2_after);
    EXPECT_EQ(cpu.r[1], data + c.r1_after);
    // The PC must move on by the instruction's own length, 4 bytes for a wide encoding and 2 for a
    // narrow one.
    EXPECT_EQ(cpu.next_pc, code + (is_wide(c.hw1) ? 4U : 2U));
  }
}

struct StoreCase {
  const char *assembly;
  std::uint16_t hw1, hw2;
  std::uint32_t r1, r3;       // r1 as an offset from data
  std::uint32_t at, size;     // where the bytes land, from data
  // An offset from data, like r1. Post-indexed forms store at the old base, so "strb r2, [r1],
  // #-1" with r1 at 5 writes byte 5 and leaves r1 at 4.
  std::uint32_t r1_after;
};

TEST_F(MemoryInsn, StoresWriteOnlyTheirBytes) {
  const StoreCase cases[] = {
      {"strb r2, [r1], #-1", 0xF801, 0x2901, 5, 0, 5, 1, 4},
      {"strb.w r2, [r1, r3, lsl #3]", 0xF801, 0x2033, 0, 2, 16, 1, 0},
      {"strh r2, [r1, #-2]", 0xF821, 0x2C02, 8, 0, 6, 2, 8},
      {"strh.w r2, [r1, r3, lsl #1]", 0xF821, 0x2013, 0, 3, 6, 2, 0},
      {"str.w r2, [r1, r3, lsl #2]", 0xF841, 0x2023, 0, 1, 4, 4, 0},
      {"str.w r2, [r1, #4095] (unaligned)", 0xF8C1, 0x2FFF, 0, 0, 4095, 4, 0},
      {"str r2, [r1, #255]!", 0xF841, 0x2FFF, 0, 0, 255, 4, 255},
      {"strt r2, [r1, #4]", 0xF841, 0x2E04, 0, 0, 4, 4, 0},
      {"str r2, [r1, r3] (unaligned)", 0x50CA, 0, 0, 5, 5, 4, 0},
      {"strb r2, [r1, #31]", 0x77CA, 0, 0, 0, 31, 1, 0},
      {"strh r2, [r1, #62]", 0x87CA, 0, 0, 0, 62, 2, 0},
      {"str r2, [sp, #8] (sp = data)", 0x9202, 0, 0, 0, 8, 4, 0},
  };
  for (const StoreCase &c : cases) {
    SCOPED_TRACE(c.assembly);
    // A new machine per row, because the neighbour checks compare with the untouched image. On a
    // shared one the first row would leave 0xD4 at data + 5, and the strh at data + 6 would then
    // find its byte below changed.
    Machine fresh;
    fill_image(fresh);
    Cpu &f = fresh.cpu;
    f.r[1] = data + c.r1;
    // Four different bytes, so a swapped or shifted byte cannot pass unnoticed.
    f.r[2] = 0xA1B2C3D4;
    f.r[3] = c.r3;
    f.r[13] = data;
    fresh.run(c.hw1, c.hw2);
    EXPECT_EQ(f.event, Event::none);
    EXPECT_EQ(f.r[1], data + c.r1_after);
    const std::uint32_t at = data + c.at;
    // Byte k of the store is bits 8k to 8k + 7 of r2. A halfword store therefore puts 0xD4 at the
    // lower address and 0xC3 above it, and the upper half of r2 goes nowhere.
    for (std::uint32_t k = 0; k < c.size; ++k) {
      EXPECT_EQ(fresh.get8(at + k), (0xA1B2C3D4U >> (8U * k)) & 0xFFU) << "byte " << k;
    }
    // These two neighbours catch a store that is too wide or starts too early: a strb carried out
    // as a word would leave 0xC3 in the byte above.
    EXPECT_EQ(fresh.get8(at - 1), image(at - 1)) << "the byte below";
    EXPECT_EQ(fresh.get8(at + c.size), image(at + c.size)) << "the byte above";
  }
}

// Literal loads address from the PC rounded down to a word, whichever halfword the instruction is on.
TEST_F(MemoryInsn, LiteralLoadsUseTheWordAlignedPc) {
  struct Case {
    const char *assembly;
    std::uint16_t hw1, hw2;
    std::uint32_t pc, address, expected;
  };
  // The PC reads as the instruction's address plus 4, and is then rounded down to a multiple of 4.
  // At code + 2 that is code + 6, rounded to code + 4, so #4 gives code + 8, the same word as from
  // code itself, and #-8 gives code - 4. The ldrh at code + 10 takes the upper half of the word at
  // code + 8, 0xC3C2.
  const Case cases[] = {
      {"ldr r2, [pc, #4] at a word", 0x4A01, 0, code, code + 8, 0xC3C2C1C0},
      {"ldr r2, [pc, #4] at a halfword", 0x4A01, 0, code + 2, code + 8, 0xC3C2C1C0},
      {"ldr.w r2, [pc, #-8] at a halfword", 0xF85F, 0x2008, code + 2, code - 4, 0xB3B2B1B0},
      {"ldrh.w r2, [pc, #6] at a halfword", 0xF8BF, 0x2006, code + 2, code + 10, 0xC3C2},
      {"ldrsb.w r2, [pc, #4]", 0xF99F, 0x2004, code, code + 8, 0xFFFFFFC0},
      {"ldr r2, [pc, #4] in flash", 0x4A01, 0, 0x08000002, 0x08000008, 0xD3D2D1D0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.assembly);
    // The literals lie clear of the instruction, which occupies at most code to code + 5. set32
    // can also plant one in flash, where an emulated store ends in a bus fault.
    m.set32(code - 4, 0xB3B2B1B0);
    m.set32(code + 8, 0xC3C2C1C0);
    m.set32(0x08000008, 0xD3D2D1D0);
    cpu.r[2] = 0;
    const Insn in = m.run(c.hw1, c.hw2, c.pc);
    EXPECT_EQ(cpu.event, Event::none);
    EXPECT_EQ(cpu.r[2], c.expected);
    EXPECT_EQ(in.address_regs, 0U) << "a literal load's address uses no register";
  }
}

// --- loads into PC and SP --------------------------------------------------------------------------------------
TEST_F(MemoryInsn, LoadIntoPcIsAnInterworkingBranch) {
  cpu.r[1] = data;
  // Bit 0 is the Thumb bit: it selects the instruction set and is not part of the address, so
  // 0x08000201 continues at 0x08000200.
  m.set32(data + 4, 0x08000201);
  m.run(0xF8D1, 0xF004);  // ldr.w pc, [r1, #4]
  EXPECT_EQ(cpu.event, Event::none);
  EXPECT_EQ(cpu.next_pc, 0x08000200U);

  m.set32(data + 4, 0x08000200);  // Thumb bit clear: INVSTATE at the target
  m.run(0xF8D1, 0xF004);
  EXPECT_EQ(cpu.event, Event::invalid_state);
}

TEST_F(MemoryInsn, PopOfPcInAHandlerReturnsFromTheException) {
  // A nonzero IPSR means handler mode. Only there is a value such as 0xFFFFFFF9 loaded into the PC
  // taken as an exception return instead of a branch target.
  cpu.ipsr = 11;
  cpu.r[13] = stack;
  m.set32(stack, 0xFFFFFFF9);
  m.run(0xF85D, 0xFB04);  // ldr.w pc, [sp], #4
  EXPECT_EQ(cpu.event, Event::exc_return);
  EXPECT_EQ(cpu.exc_return, 0xFFFFFFF9U);
  // The base writeback has to be complete when the return is signalled, because unstacking the
  // exception frame starts from SP.
  EXPECT_EQ(cpu.r[13], stack + 4);
}

TEST_F(MemoryInsn, WritesToSpDropTheLowBits) {
  cpu.r[1] = data;
  // SP bits 1:0 always read as zero, so 0x20003007 must arrive as 0x20003004.
  m.set32(data + 4, 0x20003007);
  m.run(0xF8D1, 0xD004);  // ldr.w sp, [r1, #4]
  EXPECT_EQ(cpu.r[13], 0x20003004U);

  cpu.r[13] = stack;
  // Here the writeback, not the load, is the write to SP: stack + 1 loses its low bits and ends at
  // stack again. The load itself uses the old SP.
  m.run(0xF85D, 0x2B01);  // ldr r2, [sp], #1
  EXPECT_EQ(cpu.r[13], stack);
  EXPECT_EQ(cpu.r[2], m.get32(stack));
}

// --- faults -------------------------------------------------------------------------------------------------
// A failed access writes no register: not the destination, not the base.
TEST_F(MemoryInsn, BusFaultsLeaveTheRegisters) {
  struct Case {
    const char *assembly;
    std::uint16_t hw1, hw2;
    std::uint32_t r1;
  };
  // Rows marked "second word" or "past SRAM" fail partway. With r1 at sram_end - 4, ldmia reads
  // its first word successfully and faults on the second, yet r0 must keep its old value. Loaded
  // values therefore have to be held back until the last access has succeeded.
  const Case cases[] = {
      {"ldr r2, [r1, #-4]! (unmapped)", 0xF851, 0x2D04, unmapped + 16},
      {"ldrb r2, [r1], #1 (unmapped)", 0xF811, 0x2B01, unmapped},
      {"strb r2, [r1], #-1 (flash is read-only)", 0xF801, 0x2901, 0x08000010},
      {"ldmia r1!, {r0, r2} (second word past SRAM)", 0xC905, 0, sram_end - 4},
      {"ldmia.w r1, {r2, r3, pc} (past SRAM)", 0xE891, 0x800C, sram_end - 8},
      {"pop {r0, r1, r2, r4, pc} (past SRAM)", 0xBD17, 0, 0},
      {"ldrd r2, r3, [r1], #8 (second word past SRAM)", 0xE8F1, 0x2302, sram_end - 4},
      {"strd r2, r3, [r1, #8]! (flash)", 0xE9E1, 0x2302, 0x08000000},
      {"ldrex r2, [r1] (unmapped)", 0xE851, 0x2F00, unmapped},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.assembly);
    // A different value per register makes any single overwritten one visible. r1 and SP are set
    // afterwards because this loop covers r1 too.
    for (unsigned r = 0; r < 13; ++r) {
      cpu.r[r] = 0x1000 + r;
    }
    cpu.r[1] = c.r1;
    // Used by the pop row: r0 and r1 come from the last two SRAM words, and the word for r2 is
    // already past the end.
    cpu.r[13] = sram_end - 8;
    const Cpu before = cpu;
    m.run(c.hw1, c.hw2);
    EXPECT_EQ(cpu.event, Event::bus_fault);
    EXPECT_EQ(Machine::gprs(cpu), Machine::gprs(before));
    // Rows with pc in the list must not reach the branch, so the PC is simply the next
    // instruction.
    EXPECT_EQ(cpu.next_pc, code + (is_wide(c.hw1) ? 4U : 2U)) << "no branch taken";
    // An LDREX that faults must not open the monitor, or a later STREX could succeed without a
    // load before it.
    EXPECT_FALSE(cpu.exclusive_open);
  }
}

// Single word and halfword accesses may be unaligned unless CCR.UNALIGN_TRP; a trapped one does nothing.
TEST_F(MemoryInsn, UnalignTrapStopsUnalignedSingleAccesses) {
  struct Case {
    const char *assembly;
    std::uint16_t hw1, hw2;
    std::uint32_t r1, r3;
    bool traps;
  };
  // What counts is the final address, not the base: data + 9 with #-4 accesses data + 5, and an
  // aligned data with #4095 is still odd.
  const Case cases[] = {
      {"ldr r2, [r1, #-4]! (r1 = data + 9)", 0xF851, 0x2D04, data + 9, 0, true},
      {"ldrh.w r2, [r1, r3] (odd)", 0xF831, 0x2003, data, 1, true},
      {"ldrsh r2, [r1, r3] (odd)", 0x5ECA, 0, data, 3, true},
      {"str.w r2, [r1, #4095]", 0xF8C1, 0x2FFF, data, 0, true},
      {"strh r2, [r1, #62] (r1 odd)", 0x87CA, 0, data + 1, 0, true},
      {"ldrh r2, [r1, #2]! (aligned)", 0xF831, 0x2F02, data, 0, false},
      {"ldrb r2, [r1], #1 (bytes never trap)", 0xF811, 0x2B01, data + 3, 0, false},
      {"strb r2, [r1], #-1", 0xF801, 0x2901, data + 5, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.assembly);
    // Both settings run on the same row, so a row that traps is also shown to work with the trap
    // off.
    for (const bool trap : {false, true}) {
      cpu.unalign_trap = trap;
      // Set again inside the inner loop, since the pass without the trap may have written back r1
      // and loaded r2.
      cpu.r[1] = c.r1;
      cpu.r[2] = 0x12345678;
      cpu.r[3] = c.r3;
      const Cpu before = cpu;
      // The store count is compared after a trapped access to show that nothing reached memory,
      // which the registers alone could not tell for a store.
      const std::uint64_t stores = m.mem.stores;
      m.run(c.hw1, c.hw2);
      if (trap && c.traps) {
        EXPECT_EQ(cpu.event, Event::unaligned);
        EXPECT_EQ(Machine::gprs(cpu), Machine::gprs(before));
        EXPECT_EQ(m.mem.stores, stores);
      } else {
        EXPECT_EQ(cpu.event, Event::none);
      }
    }
  }
}

// LDM/STM/PUSH/POP, LDRD/STRD and the exclusives need word alignment (halfword for the halfword exclusives)
// whatever CCR says; off it they do nothing.
TEST_F(MemoryInsn, MultipleDualAndExclusiveAccessesNeedAlignment) {
  struct Case {
    const char *assembly;
    std::uint16_t hw1, hw2;
    std::uint32_t r1;
  };
  const Case cases[] = {
      {"ldmia r1!, {r0, r2}", 0xC905, 0, data + 2},
      {"stmia r1!, {r0, r2}", 0xC105, 0, data + 2},
      {"ldmdb r1!, {r2, r3, r4}", 0xE931, 0x001C, data + 1},
      {"ldrd r2, r3, [r1], #8", 0xE8F1, 0x2302, data + 2},
      {"strd r2, r3, [r1, #8]!", 0xE9E1, 0x2302, data + 2},
      {"ldrex r2, [r1]", 0xE851, 0x2F00, data + 2},
      {"strex r0, r2, [r1]", 0xE841, 0x2000, data + 2},
      {"ldrexh r2, [r1]", 0xE8D1, 0x2F5F, data + 1},
      {"strexh r0, r2, [r1]", 0xE8C1, 0x2F50, data + 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.assembly);
    // With the trap switched off, an unaligned event here can only come from the instruction's own
    // alignment rule.
    cpu.unalign_trap = false;
    // No monitor is open when the strex rows run, so a strex that checked the monitor first would
    // write 1 to r0. Finding 7 still there shows that alignment is checked before the monitor.
    cpu.r[0] = 7;
    cpu.r[1] = c.r1;
    cpu.r[2] = 0x12345678;
    const Cpu before = cpu;
    const std::uint64_t stores = m.mem.stores;
    m.run(c.hw1, c.hw2);
    EXPECT_EQ(cpu.event, Event::unaligned);
    EXPECT_EQ(Machine::gprs(cpu), Machine::gprs(before));
    EXPECT_EQ(m.mem.stores, stores);
    EXPECT_FALSE(cpu.exclusive_open);
  }
  cpu.r[1] = data + 1;
  m.run(0xE8D1, 0x2F4F);  // ldrexb r2, [r1]: any byte will do
  EXPECT_EQ(cpu.event, Event::none);
  EXPECT_EQ(cpu.r[2], 0x81U);
}

// --- LDM, STM, PUSH, POP ------------------------------------------------------------------------------------
TEST_F(MemoryInsn, LdmWithTheBaseInTheListLoadsItAndSkipsTheWriteback) {
  cpu.r[1] = data;
  // The 16-bit LDM has no writeback bit: it writes the base back exactly when the base is not in
  // the list. Here r1 takes the word from data + 4, and a writeback would have destroyed it.
  m.run(0xC903);  // ldmia r1, {r0, r1}
  EXPECT_EQ(cpu.r[0], 0x83828180U);
  EXPECT_EQ(cpu.r[1], 0x87868584U);

  cpu.r[1] = data;
  m.run(0xC905);  // ldmia r1!, {r0, r2}
  EXPECT_EQ(cpu.r[0], 0x83828180U);
  EXPECT_EQ(cpu.r[2], 0x87868584U);
  EXPECT_EQ(cpu.r[1], data + 8);
}

TEST_F(MemoryInsn, StmWithTheBaseLowestInTheListStoresItsOldValue) {
  cpu.r[1] = data;
  cpu.r[2] = 0x22222222;
  // The value stored for r1 is the base before the writeback, so data appears at address data
  // while r1 itself ends at data + 8.
  m.run(0xC106);  // stmia r1!, {r1, r2}
  EXPECT_EQ(m.get32(data), data);
  EXPECT_EQ(m.get32(data + 4), 0x22222222U);
  EXPECT_EQ(cpu.r[1], data + 8);
}

TEST_F(MemoryInsn, WideLdmStmAddressUpOrDownAndWriteBackWhenAsked) {
  struct Case {
    const char *assembly;
    std::uint16_t hw1, hw2;
    std::uint32_t r1, lowest, r1_after;  // offsets from data
    bool load;
  };
  // The lowest register goes to the lowest address in both directions. Decrementing by three
  // registers from 16 starts at 16 - 12 = 4 and walks up from there; with writeback the base ends
  // at 4 as well, without it the base stays put.
  const Case cases[] = {
      {"ldmia.w r1!, {r2, r3, r4}", 0xE8B1, 0x001C, 0, 0, 12, true},
      {"ldmdb r1!, {r2, r3, r4}", 0xE931, 0x001C, 12, 0, 0, true},
      {"ldmdb r1, {r2, r3}", 0xE911, 0x000C, 12, 4, 12, true},
      {"stmdb r1!, {r2, r3, r4}", 0xE921, 0x001C, 16, 4, 4, false},
      {"stmia.w r1, {r2, r3, r4}", 0xE881, 0x001C, 8, 8, 8, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.assembly);
    // The store rows overwrite part of the image, so it is restored first. 32 bytes cover the
    // highest one used, data + 19.
    fill_image(m, data, data + 32);
    cpu.r[1] = data + c.r1;
    for (unsigned r = 2; r <= 4; ++r) {
      cpu.r[r] = 0x11111111U * r;
    }
    const Cpu before = cpu;
    m.run(c.hw1, c.hw2);
    EXPECT_EQ(cpu.event, Event::none);
    EXPECT_EQ(cpu.r[1], data + c.r1_after);
    const std::uint32_t lowest = data + c.lowest;
    // Bit 4 of the list is r4: 0x001C names r2 to r4 and 0x000C only r2 and r3. The checks below
    // use 2 + k as the register, so the lists in this table must start at r2 and have no gaps.
    const unsigned count = (c.hw2 & 0x10U) != 0 ? 3 : 2;
    for (unsigned k = 0; k < count; ++k) {
      if (c.load) {
        EXPECT_EQ(cpu.r[2 + k], m.get32(lowest + 4 * k)) << "r" << 2 + k;
      } else {
        // Compared with the registers as they were before the run, since those are what the store
        // should have written.
        EXPECT_EQ(m.get32(lowest + 4 * k), before.r[2 + k]) << "r" << 2 + k;
      }
    }
  }
}

TEST_F(MemoryInsn, LdmIntoPcBranchesAfterLoadingTheRest) {
  cpu.r[1] = data;
  // The third word, after those for r2 and r3, goes to the PC. It has the Thumb bit set and so
  // follows the same rule as a single load into the PC.
  m.set32(data + 8, 0x08000401);
  m.run(0xE891, 0x800C);  // ldmia.w r1, {r2, r3, pc}
  EXPECT_EQ(cpu.event, Event::none);
  EXPECT_EQ(cpu.r[2], 0x83828180U);
  EXPECT_EQ(cpu.r[3], 0x87868584U);
  EXPECT_EQ(cpu.next_pc, 0x08000400U);
  EXPECT_EQ(cpu.r[1], data);
}

TEST_F(MemoryInsn, PushAndPopRoundTrip) {
  cpu.r[13] = stack;
  cpu.r[0] = 0xA0;
  cpu.r[1] = 0xA1;
  cpu.r[2] = 0xA2;
  cpu.r[4] = 0xA4;
  cpu.r[14] = 0x08000123;
  // Five registers take 20 bytes. Gaps in the list take no space: r0, r1, r2, r4 and lr land at
  // stack - 20, - 16, - 12, - 8 and - 4.
  m.run(0xB517);  // push {r0, r1, r2, r4, lr}
  EXPECT_EQ(cpu.r[13], stack - 20);
  EXPECT_EQ(m.get32(stack - 20), 0xA0U);  // lowest register at the lowest address
  EXPECT_EQ(m.get32(stack - 8), 0xA4U);
  EXPECT_EQ(m.get32(stack - 4), 0x08000123U);

  // Cleared so that the values checked below can only have come from the stack.
  cpu.r[0] = cpu.r[1] = cpu.r[2] = cpu.r[4] = 0;
  // The pop's pc slot is the one the push filled from lr, which makes the pair a function return:
  // 0x08000123 resumes at 0x08000122.
  m.run(0xBD17);  // pop {r0, r1, r2, r4, pc}
  EXPECT_EQ(cpu.event, Event::none);
  EXPECT_EQ(cpu.r[13], stack);
  EXPECT_EQ(cpu.r[0], 0xA0U);
  EXPECT_EQ(cpu.r[2], 0xA2U);
  EXPECT_EQ(cpu.r[4], 0xA4U);
  EXPECT_EQ(cpu.next_pc, 0x08000122U);

  for (unsigned r = 4; r <= 11; ++r) {
    cpu.r[r] = 0xB0 + r;
  }
  cpu.r[14] = 0x08000301;
  // Nine registers, hence 36 bytes. These wide encodings carry the full list and reach r8 to r11,
  // which the 16-bit forms cannot name.
  m.run(0xE92D, 0x4FF0);  // push.w {r4-r11, lr}
  EXPECT_EQ(cpu.r[13], stack - 36);
  for (unsigned r = 4; r <= 11; ++r) {
    cpu.r[r] = 0;
  }
  m.run(0xE8BD, 0x8FF0);  // pop.w {r4-r11, pc}
  EXPECT_EQ(cpu.r[13], stack);
  EXPECT_EQ(cpu.r[4], 0xB4U);
  EXPECT_EQ(cpu.r[11], 0xBBU);
  EXPECT_EQ(cpu.next_pc, 0x08000300U);
}

TEST_F(MemoryInsn, PopOfAnExcReturnLoadsTheRegistersAndTheStackFirst) {
  cpu.ipsr = 15;
  cpu.r[13] = stack - 8;
  m.set32(stack - 8, 0x44);
  m.set32(stack - 4, 0xFFFFFFFD);
  // SP must already stand at stack, past both words, when the exception return is reported, and r4
  // must be loaded, because the return goes on from that state.
  m.run(0xBD10);  // pop {r4, pc}
  EXPECT_EQ(cpu.event, Event::exc_return);
  EXPECT_EQ(cpu.exc_return, 0xFFFFFFFDU);
  EXPECT_EQ(cpu.r[4], 0x44U);
  EXPECT_EQ(cpu.r[13], stack);
}

// --- LDRD, STRD ---------------------------------------------------------------------------------------------
TEST_F(MemoryInsn, DualLoadsAndStoresIndexAndWriteBack) {
  cpu.r[1] = data + 8;
  // The 8-bit offset counts words: 0x02 means 8 bytes, and 0xFF further down means 1020.
  m.run(0xE971, 0x2302);  // ldrd r2, r3, [r1, #-8]!
  EXPECT_EQ(cpu.r[2], 0x83828180U);
  EXPECT_EQ(cpu.r[3], 0x87868584U);
  EXPECT_EQ(cpu.r[1], data);

  // Starts from the base the previous load wrote back, so it reads the same two words and only
  // afterwards moves r1 to data + 8.
  m.run(0xE8F1, 0x2302);  // ldrd r2, r3, [r1], #8
  EXPECT_EQ(cpu.r[2], 0x83828180U);
  EXPECT_EQ(cpu.r[1], data + 8);

  cpu.r[1] = data;
  m.run(0xE9D1, 0x23FF);  // ldrd r2, r3, [r1, #1020]
  EXPECT_EQ(cpu.r[2], m.get32(data + 1020));
  EXPECT_EQ(cpu.r[3], m.get32(data + 1024));
  EXPECT_EQ(cpu.r[1], data);

  cpu.r[2] = 0x22;
  cpu.r[3] = 0x33;
  m.run(0xE9E1, 0x2302);  // strd r2, r3, [r1, #8]!
  EXPECT_EQ(cpu.r[1], data + 8);
  EXPECT_EQ(m.get32(data + 8), 0x22U);
  EXPECT_EQ(m.get32(data + 12), 0x33U);

  cpu.r[13] = stack;
  m.run(0xE96D, 0x2302);  // strd r2, r3, [sp, #-8]!
  EXPECT_EQ(cpu.r[13], stack - 8);
  EXPECT_EQ(m.get32(stack - 8), 0x22U);
  EXPECT_EQ(m.get32(stack - 4), 0x33U);

  m.set32(code + 4, 0x5A5A5A5A);
  // The PC reads as code + 4, so #-4 addresses the instruction itself. Its first halfword is at
  // the lower address and becomes the low half of the word: 0xE95F and 0x2301 read as 0x2301E95F.
  m.run(0xE95F, 0x2301);  // ldrd r2, r3, [pc, #-4]: reads itself and the word after
  EXPECT_EQ(cpu.r[2], 0x2301E95FU);
  EXPECT_EQ(cpu.r[3], 0x5A5A5A5AU);
}

// --- exclusives ---------------------------------------------------------------------------------------------
TEST_F(MemoryInsn, StrexStoresOnlyWhileTheMonitorIsOpenAtItsAddress) {
  cpu.r[1] = data;
  cpu.r[3] = 0x33333333;
  // The status register gets 1 when the store was refused and 0 when it was made. The steps below
  // build on each other's monitor state and memory, so their order matters.
  m.run(0xE841, 0x3000);  // strex r0, r3, [r1]: nothing open
  EXPECT_EQ(cpu.r[0], 1U);
  EXPECT_EQ(m.get32(data), 0x83828180U);

  m.run(0xE851, 0x2F00);  // ldrex r2, [r1]
  EXPECT_EQ(cpu.r[2], 0x83828180U);
  EXPECT_TRUE(cpu.exclusive_open);
  m.run(0xE841, 0x3000);  // strex r0, r3, [r1]
  EXPECT_EQ(cpu.r[0], 0U);
  EXPECT_EQ(m.get32(data), 0x33333333U);
  EXPECT_FALSE(cpu.exclusive_open);
  m.run(0xE841, 0x3000);  // and again: closed by the last one
  EXPECT_EQ(cpu.r[0], 1U);

  m.run(0xE851, 0x2F00);  // ldrex r2, [r1]
  m.run(0xF3BF, 0x8F2F);  // clrex
  m.run(0xE841, 0x3000);  // strex r0, r3, [r1]
  EXPECT_EQ(cpu.r[0], 1U);

  m.run(0xE851, 0x2F01);  // ldrex r2, [r1, #4]: open at data + 4
  cpu.r[3] = 0x44444444;
  m.run(0xE841, 0x3000);  // strex r0, r3, [r1]: another address fails, and closes it
  EXPECT_EQ(cpu.r[0], 1U);
  EXPECT_EQ(m.get32(data), 0x33333333U);
  // This is the address the LDREX had opened, yet it fails because the refused STREX before it
  // closed the monitor. Both words are checked to make sure 0x44444444 was written to neither.
  m.run(0xE841, 0x3001);  // strex r0, r3, [r1, #4]
  EXPECT_EQ(cpu.r[0], 1U);
  EXPECT_EQ(m.get32(data + 4), 0x87868584U);
}

TEST_F(MemoryInsn, ByteAndHalfwordExclusivesTouchOnlyTheirBytes) {
  cpu.r[1] = data + 1;
  // The set upper bytes would show in memory if an exclusive store were too wide. The strexb
  // changes only the second byte, giving 0x83825A80, and the strexh then replaces the upper half
  // with 0xFF5A.
  cpu.r[3] = 0xFFFFFF5A;
  m.run(0xE8D1, 0x2F4F);  // ldrexb r2, [r1]
  EXPECT_EQ(cpu.r[2], 0x81U);
  m.run(0xE8C1, 0x3F40);  // strexb r0, r3, [r1]
  EXPECT_EQ(cpu.r[0], 0U);
  EXPECT_EQ(m.get32(data), 0x83825A80U);

  cpu.r[1] = data + 2;
  m.run(0xE8D1, 0x2F5F);  // ldrexh r2, [r1]
  EXPECT_EQ(cpu.r[2], 0x8382U);
  m.run(0xE8C1, 0x3F50);  // strexh r0, r3, [r1]
  EXPECT_EQ(cpu.r[0], 0U);
  EXPECT_EQ(m.get32(data), 0xFF5A5A80U);
}

// --- hints --------------------------------------------------------------------------------------------------
TEST_F(MemoryInsn, MemoryHintsDoNothingAndNeverFault) {
  struct Case {
    const char *assembly;
    std::uint16_t hw1, hw2;
  };
  // In all these rows the destination field is 15. For byte and halfword loads that makes the
  // encoding a hint, while a word load with the same field is a real branch, as in the ldr.w pc
  // test above.
  const Case cases[] = {
      {"pld [r1, #4]", 0xF891, 0xF004},
      {"pld [r1, #-4]", 0xF811, 0xFC04},
      {"pld [r1, r3]", 0xF811, 0xF003},
      {"pld [pc, #4]", 0xF89F, 0xF004},
      {"pli [r1, #-4]", 0xF911, 0xFC04},
      {"pli [pc, #-4]", 0xF91F, 0xF004},
      {"unallocated hint: ldrh pc, [r1, #4]", 0xF8B1, 0xF004},
      {"unallocated hint: ldrsh pc, [r1, r3]", 0xF931, 0xF003},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.assembly);
    // A hint mistaken for a load through r1 would fault here. The PC-relative rows do not use r1,
    // and for them the checks on the registers and next_pc do the work.
    cpu.r[1] = unmapped;
    cpu.r[3] = 4;
    const Cpu before = cpu;
    const Insn in = m.run(c.hw1, c.hw2);
    EXPECT_EQ(in.kind, Kind::hint);
    EXPECT_EQ(cpu.event, Event::none);
    EXPECT_EQ(Machine::gprs(cpu), Machine::gprs(before));
    EXPECT_EQ(cpu.next_pc, code + 4);
  }
}

// --- what the decoder tells the cycle model -------------------------------------------------------------------
TEST_F(MemoryInsn, DecodeNamesTheKindAndTheRegistersForThePipelineRules) {
  // Register sets are bit masks with bit n for register n, so r(1) | r(3) is 0x000A.
  constexpr auto r = [](unsigned n) { return static_cast<std::uint16_t>(1U << n); };
  struct Case {
    const char *assembly;
    std::uint16_t hw1, hw2;
    Kind kind;
    std::uint16_t address_regs, dest_regs;
  };
  // A base that is written back counts as a destination too, so ldr r2, [r1, #-4]! has both r1 and
  // r2. The data register of a store is left out of address_regs, and for strex the only
  // destination is the status register r0. A hint still reports its base but has no destination.
  const Case cases[] = {
      {"ldr r0, [pc, #8]", 0x4802, 0, Kind::load, 0, r(0)},
      {"ldr.w r2, [r1, r3, lsl #2]", 0xF851, 0x2023, Kind::load_reg, r(1) | r(3), r(2)},
      {"str r2, [r1, r3]", 0x50CA, 0, Kind::store_reg, r(1) | r(3), 0},
      {"ldr r2, [r1, #-4]!", 0xF851, 0x2D04, Kind::load, r(1), r(1) | r(2)},
      {"strb r2, [r1], #-1", 0xF801, 0x2901, Kind::store, r(1), r(1)},
      {"str r0, [sp, #8]", 0x9002, 0, Kind::store, r(13), 0},
      {"ldr.w pc, [r1, #4]", 0xF8D1, 0xF004, Kind::load, r(1), r(15)},
      {"pop {r4, pc}", 0xBD10, 0, Kind::load_multiple, r(13), r(4) | r(13) | r(15)},
      {"push {r4, lr}", 0xB510, 0, Kind::store_multiple, r(13), r(13)},
      {"ldmia r1, {r0, r1}", 0xC903, 0, Kind::load_multiple, r(1), r(0) | r(1)},
      {"stmdb r1!, {r2, r3, r4}", 0xE921, 0x001C, Kind::store_multiple, r(1), r(1)},
      {"ldrd r2, r3, [pc, #-4]", 0xE95F, 0x2301, Kind::load_pair, 0, r(2) | r(3)},
      {"strd r2, r3, [r1, #8]!", 0xE9E1, 0x2302, Kind::store_pair, r(1), r(1)},
      {"ldrex r2, [r1]", 0xE851, 0x2F00, Kind::load_exclusive, r(1), r(2)},
      {"strex r0, r2, [r1]", 0xE841, 0x2000, Kind::store_exclusive, r(1), r(0)},
      {"pld [r1, #4]", 0xF891, 0xF004, Kind::hint, r(1), 0},
      {"clrex", 0xF3BF, 0x8F2F, Kind::hint, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.assembly);
    // Only decoded, not run, so neither registers nor memory play a part in this test.
    const Insn in = decode(c.hw1, c.hw2);
    EXPECT_EQ(in.kind, c.kind);
    EXPECT_EQ(in.address_regs, c.address_regs);
    EXPECT_EQ(in.dest_regs, c.dest_regs);
    EXPECT_EQ(in.size, is_wide(c.hw1) ? 4 : 2);
  }
  EXPECT_EQ(decode(0xE92D, 0x4FF0).imm, 0x4FF0U) << "LDM/STM carry their register list";
  // Bit 8 of the 16-bit encoding is moved to the register's own position: 0xB510 has list 0x10
  // plus bit 14, giving 0x4010, and for pop the same bit becomes bit 15. The list then has the
  // same form as in the wide encodings.
  EXPECT_EQ(decode(0xB510, 0).imm, 0x4010U) << "PUSH's M bit is LR";
  EXPECT_EQ(decode(0xBD10, 0).imm, 0x8010U) << "POP's P bit is PC";
}

// Encodings of these patterns the Cortex-M3 does not have, or that would break the core's invariants, end as
// a UsageFault.
TEST_F(MemoryInsn, ReservedEncodingsAreUndefined) {
  struct Case {
    const char *what;
    std::uint16_t hw1, hw2;
  };
  // The architecture leaves some of these merely unpredictable, such as the empty list or a byte
  // load into SP; the decoder gives them the same outcome as the undefined ones.
  const Case cases[] = {
      {"imm8 load with P = 0 and W = 0", 0xF851, 0x2804},
      {"store to a PC base: str.w r2, [pc, #4]", 0xF8CF, 0x2004},
      {"signed word load", 0xF951, 0x2004},
      {"register store with bits 11:6 set", 0xF841, 0x2043},
      {"byte load into SP: ldrb.w sp, [r1, #4]", 0xF891, 0xD004},
      {"empty LDM list: ldmia r1!, {}", 0xC900, 0},
      {"STREX status register as its base: strex r1, r2, [r1]", 0xE841, 0x2100},
      {"LDRD into PC: ldrd pc, r3, [r1]", 0xE9D1, 0xF300},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Run and not just decoded, so the check covers both the kind the decoder returns and the
    // event the core raises from it.
    const Insn in = m.run(c.hw1, c.hw2);
    EXPECT_EQ(in.kind, Kind::exception);
    EXPECT_EQ(cpu.event, Event::undefined);
  }
}

}  // namespace
}  // namespace emu::test
