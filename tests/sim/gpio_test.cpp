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

// ODR through its three doors: ODR itself, BSRR (set in 15:0 wins over
// reset in 31:16 for the same pin) and BRR; BSRR and BRR read 0. IDR shows
// the outputs' levels and the inputs' outside levels.
TEST(GpioRegisters, OdrBsrrBrrAndWhatIdrShows) {
  struct Row {
    const char *what;
    std::uint32_t offset;
    std::uint32_t value;
    std::uint32_t odr;  // from 0x00F0
  };
  const Row rows[] = {
      {"ODR", 0x0C, 0xFFFF'1234U, 0x1234U},
      {"BSRR set", 0x10, 0x0000'0003U, 0x00F3U},
      {"BSRR reset", 0x10, 0x0030'0000U, 0x00C0U},
      {"BSRR set wins", 0x10, 0x0010'0011U, 0x00F1U},
      {"BRR", 0x14, 0xFFFF'0090U, 0x0060U},
  };
  for (const Row &row : rows) {
    Bench b;
    EXPECT_EQ(b.r(Bench::kGpioA + 0x00), 0x4444'4444U) << "floating inputs at reset";
    b.w(Bench::kGpioA + 0x00, 0x3333'3333U);  // PA0..7: push-pull outputs
    b.w(Bench::kGpioA + 0x0C, 0x00F0U);
    b.w(Bench::kGpioA + row.offset, row.value);
    EXPECT_EQ(b.r(Bench::kGpioA + 0x0C), row.odr) << row.what;
    EXPECT_EQ(b.r(Bench::kGpioA + 0x10), 0U) << row.what;
    EXPECT_EQ(b.r(Bench::kGpioA + 0x14), 0U) << row.what;
    b.m.gpio('A').set_input(0x0300U, true);  // PA8, PA9: inputs held high outside
    EXPECT_EQ(b.r(Bench::kGpioA + 0x08), (row.odr & 0xFFU) | 0x0300U) << row.what;
  }
}

}  // namespace
