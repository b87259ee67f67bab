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

}  // namespace
