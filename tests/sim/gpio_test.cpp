// The GPIO ports and the pin history the machine keeps of them.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "sim/machine.hpp"
#include "bench.hpp"

namespace {

using sim_test::Bench;

TEST(PinHistory, KeepsTheFirstChangesAndCountsTheRest) {
  Bench b;
  b.w(Bench::kGpioA + 0x00, 0x4444'4424U);  // PA1: output, push-pull, 2 MHz
  const std::size_t total = sim::Machine::kPinHistoryKept + 1000;
  for (std::size_t i = 0; i < total; ++i) {
    b.m.scheduler.run_until(i * 10);
    const bool high = (b.r(Bench::kGpioA + 0x0C) & 2U) != 0;
    b.w(Bench::kGpioA + 0x10, high ? 2U << 16 : 2U);
  }
  EXPECT_EQ(b.m.pin_changes(), total);
  const std::vector<sim::PinChange> &kept = b.m.pin_history();
  ASSERT_EQ(kept.size(), sim::Machine::kPinHistoryKept);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    ASSERT_EQ(kept[i].t, i * 10) << i;
    ASSERT_EQ(kept[i].level, i % 2 == 0) << i;
  }
}

}  // namespace
