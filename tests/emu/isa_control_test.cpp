// Branches, IT, hints, barriers, the special registers and the exception-raising instructions, run one at a
// time: branch offsets at their extremes (the J1/J2 bits of the long forms), every condition taken and not,
// link values, interworking and exception return, table branches, the IT state, privilege and the manual's
// rules for BASEPRI_MAX and FAULTMASK. Encodings are the assembler's, with the assembly beside each.
#include <gtest/gtest.h>

#include <cstdint>

#include "emu/insn.hpp"
#include "emu/isa_memctl.hpp"
#include "memctl_checks.hpp"

namespace emu::test {
namespace {

constexpr std::uint32_t code = Machine::code;
constexpr std::uint32_t data = Machine::data;
constexpr std::uint32_t stack = Machine::stack;

class ControlInsn : public ::testing::Test {
 protected:
  Machine m;
  Cpu &cpu = m.cpu;
};

TEST_F(ControlInsn, TablesKeepTheirRules) {
  check_table(memctl::control16_patterns(), false);
  check_table(memctl::control32_patterns(), true);
}

// Over every 16-bit encoding and a spread of 32-bit ones: the two families never both claim an encoding (decode()
// asks memory first, so control would silently lose it), and a decoder that claims one gives it something to run.
TEST_F(ControlInsn, MemoryAndControlNeverClaimTheSameEncoding) {
  const auto check = [](std::uint16_t hw1, std::uint16_t hw2) {
    Insn by_memory;
    Insn by_control;
    const bool memory = is_wide(hw1) ? decode_memory32(hw1, hw2, by_memory) : decode_memory16(hw1, by_memory);
    const bool control = is_wide(hw1) ? decode_control32(hw1, hw2, by_control) : decode_control16(hw1, by_control);
    EXPECT_FALSE(memory && control) << std::hex << hw1 << " " << hw2;
    EXPECT_TRUE(!memory || by_memory.exec != nullptr) << std::hex << hw1 << " " << hw2;
    EXPECT_TRUE(!control || by_control.exec != nullptr) << std::hex << hw1 << " " << hw2;
    return !(memory && control);
  };
  for (std::uint32_t hw = 0; hw < 0x10000U; ++hw) {
    if (!is_wide(static_cast<std::uint16_t>(hw)) && !check(static_cast<std::uint16_t>(hw), 0)) {
      return;
    }
  }
  std::uint32_t state = 12345;  // a fixed linear congruential sequence for the second halfwords
  for (std::uint32_t hw1 = 0xE800; hw1 < 0x10000U; ++hw1) {
    for (int k = 0; k < 64; ++k) {
      state = state * 1664525U + 1013904223U;
      if (!check(static_cast<std::uint16_t>(hw1), static_cast<std::uint16_t>(state >> 16U))) {
        return;
      }
    }
  }
}

// --- branch targets ----------------------------------------------------------------------------------------
TEST_F(ControlInsn, BranchesReachTheirTargetsAtTheExtremes) {
  struct Case {
    const char *assembly;
    std::uint16_t hw1, hw2;
    std::int64_t offset;  // target - the instruction's address
  };
  const Case cases[] = {
      {"b .+2", 0xE7FF, 0, 2},
      {"b .-2044 (T2 at its most negative)", 0xE400, 0, -2044},
      {"beq . (T1, a loop on itself)", 0xD0FE, 0, 0},
      {"beq .+8", 0xD002, 0, 8},
      {"beq.w .-0xFFFFC (T3 at its most negative)", 0xF400, 0x8000, -0xFFFFC},
      {"beq.w .+0x80004 (T3, J2)", 0xF000, 0x8800, 0x80004},
      {"beq.w .+0x40004 (T3, J1)", 0xF000, 0xA000, 0x40004},
      {"bne.w .+4", 0xF040, 0x8000, 4},
      {"b.w . (T4, S = 1)", 0xF7FF, 0xBFFE, 0},
      {"b.w .-0x200000", 0xF5FF, 0xBFFE, -0x200000},
      {"b.w .+4 (J1 = J2 = 1, S = 0: I1 = I2 = 0)", 0xF000, 0xB800, 4},
      {"b.w .+0x400004 (I2 alone)", 0xF000, 0xB000, 0x400004},
      {"bl .-0x200004", 0xF5FF, 0xFFFC, -0x200004},
      {"bl .+0xC00004 (J1 = J2 = 0, S = 0: I1 = I2 = 1)", 0xF000, 0xD000, 0xC00004},
      {"cbz r2, .+6", 0xB10A, 0, 6},
      {"cbz r2, .+130 (i:imm5 at its largest)", 0xB3FA, 0, 130},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.assembly);
    cpu.z = c.hw1 != 0xF040;  // bne.w is taken with Z clear, the eq forms with Z set
    cpu.r[2] = 0;
    const Insn in = m.run(c.hw1, c.hw2);
    EXPECT_EQ(cpu.event, Event::none);
    EXPECT_EQ(cpu.next_pc, static_cast<std::uint32_t>(code + c.offset));
    EXPECT_EQ(in.dest_regs & 0x8000U, 0x8000U);
  }
}

// Each condition with one setting of the flags that passes and one that fails, in the 16-bit and 32-bit forms.
TEST_F(ControlInsn, ConditionalBranchesTestTheirCondition) {
  struct Flags {
    bool n, z, c, v;
  };
  struct Case {
    const char *name;
    std::uint8_t cond;
    Flags taken, not_taken;
  };
  const Case cases[] = {
      {"eq", 0, {false, true, false, false}, {false, false, false, false}},
      {"ne", 1, {false, false, false, false}, {false, true, false, false}},
      {"cs", 2, {false, false, true, false}, {false, false, false, false}},
      {"cc", 3, {false, false, false, false}, {false, false, true, false}},
      {"mi", 4, {true, false, false, false}, {false, false, false, false}},
      {"pl", 5, {false, false, false, false}, {true, false, false, false}},
      {"vs", 6, {false, false, false, true}, {false, false, false, false}},
      {"vc", 7, {false, false, false, false}, {false, false, false, true}},
      {"hi", 8, {false, false, true, false}, {false, true, true, false}},
      {"ls", 9, {false, true, true, false}, {false, false, true, false}},
      {"ge", 10, {true, false, false, true}, {true, false, false, false}},
      {"lt", 11, {true, false, false, false}, {true, false, false, true}},
      {"gt", 12, {true, false, false, true}, {true, true, false, true}},
      {"le", 13, {false, true, false, false}, {false, false, false, false}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // b<c> .+8 (T1: imm8 = 2) and b<c>.w .+8 (T3: imm11 = 2)
    const auto narrow = static_cast<std::uint16_t>(0xD002U | (c.cond << 8U));
    const auto wide_hw1 = static_cast<std::uint16_t>(0xF000U | (c.cond << 6U));
    for (const bool wide : {false, true}) {
      for (const bool taken : {true, false}) {
        const Flags f = taken ? c.taken : c.not_taken;
        cpu.n = f.n;
        cpu.z = f.z;
        cpu.c = f.c;
        cpu.v = f.v;
        const Insn in = wide ? m.run(wide_hw1, 0x8002) : m.run(narrow);
        EXPECT_EQ(in.kind, Kind::cond_branch);
        EXPECT_EQ(in.cond, c.cond);
        const std::uint32_t fall_through = code + (wide ? 4U : 2U);
        EXPECT_EQ(cpu.next_pc, taken ? code + 8U : fall_through) << (wide ? "wide " : "narrow ") << taken;
      }
    }
  }
}

TEST_F(ControlInsn, CompareAndBranchTestsTheRegister) {
  cpu.r[2] = 5;
  m.run(0xB10A);  // cbz r2, .+6
  EXPECT_EQ(cpu.next_pc, code + 2);
  m.run(0xB902);  // cbnz r2, .+4
  EXPECT_EQ(cpu.next_pc, code + 4);
  cpu.r[2] = 0;
  m.run(0xB902);
  EXPECT_EQ(cpu.next_pc, code + 2);
}

// --- links and interworking ----------------------------------------------------------------------------------
TEST_F(ControlInsn, LinkingBranchesSetLrToTheNextInstructionInThumbState) {
  m.run(0xF000, 0xF826);  // bl .+0x50
  EXPECT_EQ(cpu.r[14], (code + 4) | 1U);
  EXPECT_EQ(cpu.next_pc, code + 0x50);

  cpu.r[3] = 0x08000201;
  m.run(0x4798);  // blx r3
  EXPECT_EQ(cpu.r[14], (code + 2) | 1U);
  EXPECT_EQ(cpu.next_pc, 0x08000200U);
  EXPECT_EQ(cpu.event, Event::none);

  cpu.r[14] = 0x08000301;
  m.run(0x47F0);  // blx lr: the target is LR as it was
  EXPECT_EQ(cpu.next_pc, 0x08000300U);
  EXPECT_EQ(cpu.r[14], (code + 2) | 1U);
}

TEST_F(ControlInsn, BxInterworksAndReturnsFromExceptions) {
  cpu.r[14] = 0x08000401;
  m.run(0x4770);  // bx lr
  EXPECT_EQ(cpu.event, Event::none);
  EXPECT_EQ(cpu.next_pc, 0x08000400U);

  cpu.r[14] = 0x08000400;
  m.run(0x4770);  // to ARM state, which the core doesn't have
  EXPECT_EQ(cpu.event, Event::invalid_state);

  cpu.ipsr = 15;
  cpu.r[14] = 0xFFFFFFF9;
  m.run(0x4770);
  EXPECT_EQ(cpu.event, Event::exc_return);
  EXPECT_EQ(cpu.exc_return, 0xFFFFFFF9U);
}

// --- table branches ----------------------------------------------------------------------------------------
TEST_F(ControlInsn, TableBranchesAddTwiceTheUnsignedEntry) {
  cpu.r[1] = data;
  cpu.r[2] = 3;
  *m.mem.host(data + 3, 1) = 0xFF;
  const Insn tbb = m.run(0xE8D1, 0xF002);  // tbb [r1, r2]
  EXPECT_EQ(cpu.event, Event::none);
  EXPECT_EQ(cpu.next_pc, code + 4 + 2 * 0xFF);
  EXPECT_EQ(tbb.kind, Kind::table_branch);
  EXPECT_EQ(tbb.address_regs, (1U << 1U) | (1U << 2U));

  // tbh [pc, r2, lsl #1] with its table straight after it
  cpu.r[2] = 1;
  m.set16(code + 6, 0x8102);
  const Insn tbh = m.run(0xE8DF, 0xF012);
  EXPECT_EQ(cpu.next_pc, code + 4 + 2 * 0x8102);
  EXPECT_EQ(tbh.address_regs, 1U << 2U) << "the PC as a base is no register the pipeline waits for";

  cpu.r[1] = 0x60000000;
  m.run(0xE8D1, 0xF002);
  EXPECT_EQ(cpu.event, Event::bus_fault);
  EXPECT_EQ(cpu.next_pc, code + 4);
}

// --- IT ----------------------------------------------------------------------------------------------------
TEST_F(ControlInsn, ItStartsABlockTheCoreThenRuns) {
  const Insn it = m.run(0xBF15);  // itete ne
  EXPECT_EQ(it.kind, Kind::it);
  EXPECT_EQ(cpu.itstate, 0x15U);

  cpu.itstate = 0;
  cpu.z = false;
  cpu.r[1] = data;
  m.run(0xBF08);  // it eq, Z clear: the next instruction is skipped
  EXPECT_EQ(cpu.itstate, 0x08U);
  cpu.r[0] = 0x1234;
  m.set32(data, 0x5678);
  EXPECT_FALSE(step_insn(cpu, decode(0x6808, 0), code + 2));  // ldr r0, [r1]
  EXPECT_EQ(cpu.r[0], 0x1234U);
  EXPECT_EQ(cpu.itstate, 0U);
}

// IT with a mask of 0000 is the hint space, not an IT block.
TEST_F(ControlInsn, HintsAndBarriersRaiseOnlyTheirEvent) {
  struct Case {
    const char *assembly;
    std::uint16_t hw1, hw2;
    Kind kind;
    Event event;
  };
  const Case cases[] = {
      {"nop", 0xBF00, 0, Kind::hint, Event::none},
      {"yield", 0xBF10, 0, Kind::hint, Event::none},
      {"wfe", 0xBF20, 0, Kind::wait, Event::wfe},
      {"wfi", 0xBF30, 0, Kind::wait, Event::wfi},
      {"sev", 0xBF40, 0, Kind::hint, Event::sev},
      {"hint #5 (unallocated)", 0xBF50, 0, Kind::hint, Event::none},
      {"hint #15, firstcond 1111 (unallocated)", 0xBFF0, 0, Kind::hint, Event::none},
      {"nop.w", 0xF3AF, 0x8000, Kind::hint, Event::none},
      {"yield.w", 0xF3AF, 0x8001, Kind::hint, Event::none},
      {"wfe.w", 0xF3AF, 0x8002, Kind::wait, Event::wfe},
      {"wfi.w", 0xF3AF, 0x8003, Kind::wait, Event::wfi},
      {"sev.w", 0xF3AF, 0x8004, Kind::hint, Event::sev},
      {"dbg #0", 0xF3AF, 0x80F0, Kind::hint, Event::none},
      {"dsb sy", 0xF3BF, 0x8F4F, Kind::barrier, Event::none},
      {"dmb sy", 0xF3BF, 0x8F5F, Kind::barrier, Event::none},
      {"isb sy", 0xF3BF, 0x8F6F, Kind::isb, Event::none},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.assembly);
    const Cpu before = cpu;
    const Insn in = m.run(c.hw1, c.hw2);
    EXPECT_EQ(in.kind, c.kind);
    EXPECT_EQ(cpu.event, c.event);
    EXPECT_EQ(cpu.itstate, 0U);
    EXPECT_EQ(cpu.next_pc, code + (is_wide(c.hw1) ? 4U : 2U));
    EXPECT_EQ(Machine::gprs(cpu), Machine::gprs(before));
  }
}

// --- SVC, BKPT, UDF and what the Cortex-M3 does not have -----------------------------------------------------
TEST_F(ControlInsn, ExceptionInstructionsCarryTheirImmediate) {
  m.run(0xDF12);  // svc 18
  EXPECT_EQ(cpu.event, Event::svc);
  EXPECT_EQ(cpu.event_imm, 18U);
  m.run(0xBEAB);  // bkpt 0xab
  EXPECT_EQ(cpu.event, Event::bkpt);
  EXPECT_EQ(cpu.event_imm, 0xABU);
  EXPECT_EQ(m.run(0xDE34).kind, Kind::exception);  // udf #52
  EXPECT_EQ(cpu.event, Event::undefined);
  const Insn udf = m.run(0xF7F1, 0xA234);  // udf.w #0x1234
  EXPECT_EQ(cpu.event, Event::undefined);
  EXPECT_EQ(udf.imm, 0x1234U);
}

TEST_F(ControlInsn, EncodingsTheCortexM3LacksAreUndefined) {
  struct Case {
    const char *what;
    std::uint16_t hw1, hw2;
  };
  const Case cases[] = {
      {"blx <imm> (no ARM state)", 0xF000, 0xE800},
      {"cps #0 (CPS.W: hint space with op1 != 000)", 0xF3AF, 0x8100},
      {"miscellaneous control op 0000", 0xF3BF, 0x8F0F},
      {"subs pc, lr, #0 (A-profile)", 0xF3DE, 0x8F00},
      {"bxj (A-profile)", 0xF3C0, 0x8F00},
      {"setend be (A-profile)", 0xB658, 0},
      {"mrs into pc", 0xF3EF, 0x8F00},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Insn in = m.run(c.hw1, c.hw2);
    EXPECT_EQ(in.kind, Kind::exception);
    EXPECT_EQ(cpu.event, Event::undefined);
  }
}

// --- MRS ---------------------------------------------------------------------------------------------------
TEST_F(ControlInsn, MrsReadsEachSpecialRegister) {
  cpu.n = true;
  cpu.c = true;
  cpu.q = true;
  cpu.ipsr = 0x13;     // handler mode: MSP active
  cpu.r[13] = 0x20004000;
  cpu.psp = 0x20005000;
  cpu.primask = 1;
  cpu.basepri = 0x40;
  cpu.faultmask = 1;
  cpu.control = 1;
  struct Case {
    const char *name;
    std::uint8_t sysm;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"apsr", 0, 0xA8000000}, {"iapsr", 1, 0xA8000013}, {"eapsr", 2, 0xA8000000}, {"xpsr", 3, 0xA8000013},
      {"ipsr", 5, 0x13},       {"epsr", 6, 0},           {"iepsr", 7, 0x13},       {"msp", 8, 0x20004000},
      {"psp", 9, 0x20005000},  {"primask", 16, 1},       {"basepri", 17, 0x40},    {"basepri_max", 18, 0x40},
      {"faultmask", 19, 1},    {"control", 20, 1},       {"reserved 21", 21, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cpu.r[2] = 0xDEADBEEF;
    cpu.itstate = 0xE8;  // inside an IT AL block: EPSR's IT bits are set, and still read as zero
    const Insn in = m.run(0xF3EF, static_cast<std::uint16_t>(0x8200U | c.sysm));  // mrs r2, <sysm>
    EXPECT_EQ(cpu.r[2], c.expected);
    EXPECT_EQ(in.kind, Kind::mrs);
    EXPECT_EQ(in.dest_regs, 1U << 2U);
  }
}

TEST_F(ControlInsn, MrsOfTheStackPointersNeedsPrivilege) {
  cpu.control = 1;  // unprivileged thread mode, MSP active
  cpu.r[13] = 0x20004000;
  cpu.psp = 0x20005000;
  m.run(0xF3EF, 0x8208);  // mrs r2, msp
  EXPECT_EQ(cpu.r[2], 0U);
  m.run(0xF3EF, 0x8214);  // mrs r2, control: readable by anyone
  EXPECT_EQ(cpu.r[2], 1U);
}

// --- MSR ---------------------------------------------------------------------------------------------------
TEST_F(ControlInsn, MsrApsrWritesTheFlagsFromAnyMode) {
  cpu.control = 1;  // unprivileged
  cpu.r[1] = 0xF8000000;
  m.run(0xF381, 0x8800);  // msr apsr_nzcvq, r1
  EXPECT_TRUE(cpu.n && cpu.z && cpu.c && cpu.v && cpu.q);
  EXPECT_EQ(cpu.event, Event::none);

  cpu.r[1] = 0;
  m.run(0xF381, 0x8400);  // msr apsr_g, r1: no GE bits on this core
  EXPECT_TRUE(cpu.n && cpu.q);
  m.run(0xF381, 0x8805);  // msr ipsr, r1: ignored
  EXPECT_TRUE(cpu.n && cpu.q);
  EXPECT_EQ(cpu.ipsr, 0U);
}

TEST_F(ControlInsn, MsrMasksAndControlNeedPrivilegeAndSayTheMasksChanged) {
  struct Case {
    const char *assembly;
    std::uint16_t hw2;
    std::uint32_t value;
    std::uint32_t Cpu::*reg;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"msr primask, r1", 0x8810, 3, &Cpu::primask, 1},
      {"msr basepri, r1", 0x8811, 0x1A0, &Cpu::basepri, 0xA0},
      {"msr faultmask, r1", 0x8813, 1, &Cpu::faultmask, 1},
      {"msr control, r1 (nPRIV)", 0x8814, 1, &Cpu::control, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.assembly);
    for (const bool privileged : {true, false}) {
      cpu.primask = cpu.basepri = cpu.faultmask = 0;
      cpu.control = privileged ? 0U : 1U;
      cpu.r[1] = c.value;
      m.run(0xF381, c.hw2);
      if (privileged) {
        EXPECT_EQ(cpu.*c.reg, c.expected);
        EXPECT_EQ(cpu.event, Event::masks_changed);
      } else {
        EXPECT_EQ(cpu.*c.reg, c.reg == &Cpu::control ? 1U : 0U) << "unprivileged";
      }
    }
  }
}

// BASEPRI_MAX only raises the priority: a nonzero value below the current one, or any nonzero one over 0.
TEST_F(ControlInsn, BasepriMaxOnlyRaisesThePriority) {
  struct Write {
    std::uint32_t value, basepri_after;
  };
  const Write writes[] = {{0x80, 0x80}, {0xA0, 0x80}, {0x40, 0x40}, {0, 0x40}, {0x140, 0x40}};
  for (const Write &w : writes) {
    cpu.r[1] = w.value;
    m.run(0xF381, 0x8812);  // msr basepri_max, r1
    EXPECT_EQ(cpu.basepri, w.basepri_after) << "after writing " << w.value;
  }
}

// FAULTMASK is written only at an execution priority above -1: not in NMI or HardFault, and not while it is
// set (the pseudocode's ExecutionPriority() counts FAULTMASK itself); CPSIE f clears it from anywhere.
TEST_F(ControlInsn, FaultmaskFollowsTheExecutionPriority) {
  cpu.r[1] = 1;
  for (const std::uint32_t exception : {2U, 3U}) {
    cpu.ipsr = exception;
    m.run(0xF381, 0x8813);  // msr faultmask, r1
    EXPECT_EQ(cpu.faultmask, 0U) << "in exception " << exception;
    m.run(0xB671);  // cpsid f
    EXPECT_EQ(cpu.faultmask, 0U) << "in exception " << exception;
  }
  cpu.ipsr = 11;
  m.run(0xF381, 0x8813);
  EXPECT_EQ(cpu.faultmask, 1U);
  cpu.r[1] = 0;
  m.run(0xF381, 0x8813);
  EXPECT_EQ(cpu.faultmask, 1U) << "MSR does not clear it: the priority is -1 while it is set";
  m.run(0xB661);  // cpsie f
  EXPECT_EQ(cpu.faultmask, 0U);
}

TEST_F(ControlInsn, MsrControlSwitchesTheStackInThreadModeOnly) {
  cpu.r[13] = 0x20004000;  // MSP, active
  cpu.psp = 0x20005000;
  cpu.r[1] = 2;
  const Insn in = m.run(0xF381, 0x8814);  // msr control, r1: SPSEL
  EXPECT_EQ(in.dest_regs, 1U << 13U);
  EXPECT_EQ(cpu.r[13], 0x20005000U);
  EXPECT_EQ(cpu.msp, 0x20004000U);

  cpu.r[1] = 0;
  m.run(0xF381, 0x8814);
  EXPECT_EQ(cpu.r[13], 0x20004000U);

  cpu.ipsr = 11;  // handler mode: SPSEL is not written
  cpu.r[1] = 2;
  m.run(0xF381, 0x8814);
  EXPECT_EQ(cpu.control, 0U);
  EXPECT_EQ(cpu.r[13], 0x20004000U);
}

TEST_F(ControlInsn, MsrStackPointersDropTheLowBitsAndNeedPrivilege) {
  cpu.r[13] = stack;
  cpu.r[1] = 0x20003003;
  m.run(0xF381, 0x8809);  // msr psp, r1
  EXPECT_EQ(cpu.psp, 0x20003000U);
  m.run(0xF381, 0x8808);  // msr msp, r1: the active one
  EXPECT_EQ(cpu.r[13], 0x20003000U);

  cpu.control = 1;
  cpu.r[1] = 0x20006000;
  m.run(0xF381, 0x8808);
  EXPECT_EQ(cpu.r[13], 0x20003000U) << "unprivileged";
}

// --- CPS ---------------------------------------------------------------------------------------------------
TEST_F(ControlInsn, CpsSetsAndClearsTheMasks) {
  struct Case {
    const char *assembly;
    std::uint16_t hw;
    std::uint32_t primask, faultmask;  // from 0 and 0; or from 1 and 1 for the enables
  };
  const Case cases[] = {
      {"cpsid i", 0xB672, 1, 0},
      {"cpsid f", 0xB671, 0, 1},
      {"cpsid if", 0xB673, 1, 1},
      {"cpsie i", 0xB662, 0, 1},
      {"cpsie f", 0xB661, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.assembly);
    const bool enable = (c.hw & 0x10U) == 0;
    for (const bool privileged : {true, false}) {
      cpu.primask = cpu.faultmask = enable ? 1U : 0U;
      cpu.control = privileged ? 0U : 1U;
      const Insn in = m.run(c.hw);
      EXPECT_EQ(in.kind, Kind::cps);
      if (privileged) {
        EXPECT_EQ(cpu.primask, c.primask);
        EXPECT_EQ(cpu.faultmask, c.faultmask);
        EXPECT_EQ(cpu.event, Event::masks_changed);
      } else {
        EXPECT_EQ(cpu.primask, enable ? 1U : 0U) << "unprivileged";
        EXPECT_EQ(cpu.faultmask, enable ? 1U : 0U) << "unprivileged";
      }
    }
  }
}

// --- what the decoder tells the cycle model -------------------------------------------------------------------
TEST_F(ControlInsn, DecodeNamesTheKindAndTheRegistersWritten) {
  struct Case {
    const char *assembly;
    std::uint16_t hw1, hw2;
    Kind kind;
    std::uint16_t dest_regs;
  };
  const Case cases[] = {
      {"b .+2", 0xE7FF, 0, Kind::branch, 0x8000},
      {"bl .+0x50", 0xF000, 0xF826, Kind::branch, 0xC000},
      {"blx r3", 0x4798, 0, Kind::branch, 0xC000},
      {"bx lr", 0x4770, 0, Kind::branch, 0x8000},
      {"beq.n .+8", 0xD002, 0, Kind::cond_branch, 0x8000},
      {"cbz r2, .+6", 0xB10A, 0, Kind::cond_branch, 0x8000},
      {"it eq", 0xBF08, 0, Kind::it, 0},
      {"msr primask, r1", 0xF381, 0x8810, Kind::msr, 0},
      {"cpsid i", 0xB672, 0, Kind::cps, 0},
      {"svc 18", 0xDF12, 0, Kind::exception, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.assembly);
    const Insn in = decode(c.hw1, c.hw2);
    EXPECT_EQ(in.kind, c.kind);
    EXPECT_EQ(in.dest_regs, c.dest_regs);
    EXPECT_EQ(in.address_regs, 0U);
  }
}

}  // namespace
}  // namespace emu::test
