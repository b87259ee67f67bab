// Reset and clock control at its registers.
#include <gtest/gtest.h>

#include "sim/machine.hpp"
#include "bench.hpp"

namespace {

using sim_test::Bench;

TEST(Rcc, ReadyFlagsFollowTheirEnablesAfterTheStartUpTime) {
  Bench b;
  EXPECT_EQ(b.r(Bench::kRcc) & 0x3U, 0x3U) << "HSION and HSIRDY at reset";
  b.w(Bench::kRcc + 0x04, 14U << 18);  // CFGR: PLL x16 from HSI / 2
  b.w(Bench::kRcc, b.r(Bench::kRcc) | (1U << 24));
  b.run(sim::Rcc::kPllLock - 20);  // the accesses above took no time
  EXPECT_EQ(b.r(Bench::kRcc) & (1U << 25), 0U) << "not locked yet";
  b.run(20);
  EXPECT_NE(b.r(Bench::kRcc) & (1U << 25), 0U) << "PLLRDY";
  b.w(Bench::kRcc + 0x04, (14U << 18) | 2U);  // SW = PLL
  EXPECT_EQ(b.r(Bench::kRcc + 0x04) & 0xCU, 0x8U) << "SWS follows SW";
  EXPECT_EQ(b.m.rcc.hclk_hz(), 64'000'000U);
  b.w(Bench::kRcc, b.r(Bench::kRcc) | (1U << 16));  // HSEON: no crystal on this board
  b.run(sim::milliseconds(10));
  EXPECT_EQ(b.r(Bench::kRcc) & (1U << 17), 0U) << "HSERDY never comes";
}

}  // namespace
