// The small system units: the flash interface, AFIO and PWR.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/machine.hpp"
#include "bench.hpp"

namespace {

using sim_test::Bench;

TEST(SystemControl, SwjCfgIsWriteOnlyButPeekShowsIt) {
  Bench b;
  b.w(0x4001'0004U, 0x0400'0000U);  // MAPR: SWJ_CFG = 100
  EXPECT_EQ(b.r(0x4001'0004U), 0U);
  std::uint32_t seen = 0;
  ASSERT_TRUE(b.m.bus().peek(0x4001'0004U, 4, seen));
  EXPECT_EQ(seen, 0x0400'0000U);
}

}  // namespace
