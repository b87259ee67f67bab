// The core's system control space: the SCB, the NVIC's registers and SysTick.
#include <gtest/gtest.h>

#include "sim/machine.hpp"
#include "bench.hpp"

namespace {

using sim_test::Bench;
using sim_test::Cycles;

TEST(SystemControl, AircrNeedsItsKeyAndFeedsPrigroupToTheNvic) {
  Bench b;
  b.w(Bench::kScs + 0xD0C, 0x0000'0300U);  // no key: ignored
  EXPECT_EQ(b.r(Bench::kScs + 0xD0C), 0xFA05'0000U);
  b.w(Bench::kScs + 0xD0C, 0x05FA'0300U);
  EXPECT_EQ(b.r(Bench::kScs + 0xD0C), 0xFA05'0300U);
  // PRIGROUP 3: bits 7:4 are all group priority, so 0x10 preempts 0x20.
  b.w(Bench::kScs + 0x400 + 37, 0x20, 1);
  b.w(Bench::kScs + 0x400 + 38, 0x10, 1);
  b.w(Bench::kScs + 0x104, (1U << 5) | (1U << 6));  // ISER1: IRQ 37, 38
  b.w(Bench::kScs + 0x204, 1U << 5);                // ISPR1: 37 pending
  ASSERT_EQ(b.m.nvic.pending_exception(), 16 + 37);
  b.m.nvic.acknowledge(16 + 37);
  EXPECT_EQ(b.r(Bench::kScs + 0x304), 1U << 5) << "IABR1 shows it active";
  EXPECT_EQ(b.r(Bench::kScs + 0xD04) & 0x1FFU, 16U + 37U) << "ICSR.VECTACTIVE";
  b.w(Bench::kScs + 0x204, 1U << 6);
  EXPECT_TRUE(b.m.nvic.preempts(16 + 38));
  // PRIGROUP 7: no group bits, nothing preempts; order by byte only.
  b.w(Bench::kScs + 0xD0C, 0x05FA'0700U);
  EXPECT_FALSE(b.m.nvic.preempts(16 + 38));
}

TEST(SystemControl, SysTickCountsDownAndCountflagClearsOnRead) {
  Bench b;
  b.w(Bench::kScs + 0x014, 999);        // LOAD
  b.w(Bench::kScs + 0x018, 0);          // VAL
  b.w(Bench::kScs + 0x010, 0x7);        // CLKSOURCE = HCLK (8 MHz: 8 board cycles a count), TICKINT, ENABLE
  b.run(Cycles{8} * 250);
  EXPECT_EQ(b.r(Bench::kScs + 0x018), 750U);
  b.run(Cycles{8} * 750);
  EXPECT_TRUE(b.m.nvic.pending(sim::InterruptController::kSysTick));
  EXPECT_NE(b.r(Bench::kScs + 0x010) & (1U << 16), 0U) << "COUNTFLAG after the wrap";
  EXPECT_EQ(b.r(Bench::kScs + 0x010) & (1U << 16), 0U) << "cleared by the read";
}

TEST(SystemControlRegisters, WritableBitsAndReadOnlyWords) {
  constexpr std::uint32_t kScs = Bench::kScs;
  sim_test::expect_writable_bits({
      {"CPUID (read only)", kScs + 0xD00, 0x411F'C231U, 0x411F'C231U},
      {"VTOR (TBLOFF 29:9)", kScs + 0xD08, 0, 0x3FFF'FE00U},
      {"SCR", kScs + 0xD10, 0, 0x16U},
      {"SHPR2 (four bits a byte)", kScs + 0xD1C, 0, 0xF0F0'F0F0U},
      {"SHCSR (the fault enables)", kScs + 0xD24, 0, 0x0007'0000U},
      {"SysTick CALIB (SKEW, TENMS 9000; NOREF clear)", kScs + 0x01C, 0x4000'2328U, 0x4000'2328U},
      {"SysTick LOAD (24 bits)", kScs + 0x014, 0, 0x00FF'FFFFU},
  });
  // A table at 0x08004080 is not on a 512-byte boundary: bits 8:7 are not kept.
  Bench b;
  b.w(Bench::kScs + 0xD08, 0x0800'4080U);
  EXPECT_EQ(b.r(Bench::kScs + 0xD08), 0x0800'4000U);
  EXPECT_EQ(b.m.scb.vtor(), 0x0800'4000U);
}

// ICSR: VECTACTIVE in 8:0, VECTPENDING in 20:12 (the highest exception, 75,
// fits), ISRPENDING with a line pending; PENDSTSET shows SysTick's.
TEST(SystemControlRegisters, IcsrShowsTheActiveAndThePendingException) {
  Bench b;
  b.w(Bench::kScs + 0x104, 1U << 27);  // ISER1: IRQ 59 (exception 75)
  b.w(Bench::kScs + 0x204, 1U << 27);  // ISPR1
  std::uint32_t icsr = b.r(Bench::kScs + 0xD04);
  EXPECT_EQ((icsr >> 12) & 0x1FFU, 75U);
  EXPECT_EQ(icsr & (1U << 21), 0U);
  EXPECT_NE(icsr & (1U << 22), 0U) << "ISRPENDING";
  EXPECT_EQ(icsr & 0x1FFU, 0U) << "thread mode";
  b.m.nvic.acknowledge(75);
  b.w(Bench::kScs + 0xD04, 1U << 26);  // PENDSTSET
  icsr = b.r(Bench::kScs + 0xD04);
  EXPECT_EQ(icsr & 0x1FFU, 75U);
  EXPECT_EQ((icsr >> 12) & 0x1FFU, 15U) << "SysTick pending next";
  EXPECT_NE(icsr & (1U << 26), 0U);
  EXPECT_NE(icsr & (1U << 11), 0U) << "RETTOBASE: the only one active";
}

// CFSR and HFSR are rc_w1: a 1 clears its bit, a 0 leaves it. SHPR3's top
// byte is SysTick's priority in the NVIC.
TEST(SystemControlRegisters, FaultStatusClearsByOnesAndShpr3FeedsSysTicksPriority) {
  Bench b;
  b.m.scb.raise_fault(0x0000'8200U, 0x4000'0000U, 0x2000'1000U, 0);  // PRECISERR, BFARVALID; FORCED
  EXPECT_EQ(b.r(Bench::kScs + 0xD28), 0x0000'8200U);
  EXPECT_EQ(b.r(Bench::kScs + 0xD38), 0x2000'1000U);
  b.w(Bench::kScs + 0xD28, 0x0000'0200U);
  EXPECT_EQ(b.r(Bench::kScs + 0xD28), 0x0000'8000U);
  b.w(Bench::kScs + 0xD2C, 0);
  EXPECT_EQ(b.r(Bench::kScs + 0xD2C), 0x4000'0000U);
  b.w(Bench::kScs + 0xD2C, 0x4000'0000U);
  EXPECT_EQ(b.r(Bench::kScs + 0xD2C), 0U);
  b.w(Bench::kScs + 0xD20, 0xC5A0'0000U);
  EXPECT_EQ(b.m.nvic.priority(sim::InterruptController::kSysTick), 0xC0U);
  EXPECT_EQ(b.m.scb.system_priority(14), 0xA0U) << "PendSV, four bits kept";
  EXPECT_EQ(b.m.scb.system_priority(15), 0xC0U);
}

}  // namespace
