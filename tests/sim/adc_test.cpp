// The ADCs at their registers: conversions, the shared interrupt line.
#include <gtest/gtest.h>

#include "sim/machine.hpp"
#include "bench.hpp"

namespace {

using sim_test::Bench;
using sim_test::Cycles;

constexpr int kAdcLine = sim::InterruptController::line(sim::kIrqAdc1_2);

// Converts once on the ADC at `base` with EOCIE as asked; the result waits
// in DR. Software start, 1.5-cycle sampling: 14 ADCCLK at 4 MHz (8 MHz HSI,
// PCLK2 / 2) = 224 board cycles.
void convert_once(Bench &b, std::uint32_t base, bool eocie) {
  b.w(base + 0x04, eocie ? sim::Adc::kEocie : 0U);                                // CR1
  b.w(base + 0x08, sim::Adc::kAdon | sim::Adc::kExtsel | sim::Adc::kExttrig);  // CR2: power up
  b.w(base + 0x08, sim::Adc::kAdon | sim::Adc::kExtsel | sim::Adc::kExttrig | sim::Adc::kSwstart);
  b.run(224);
  ASSERT_NE(b.m.bus().block_at(base)->peek(0) & sim::Adc::kEoc, 0U);
}

TEST(AdcInterrupt, ADmaReadOfTheResultLowersTheLine) {
  Bench b;
  convert_once(b, Bench::kAdc1, true);
  ASSERT_TRUE(b.m.nvic.level(kAdcLine));
  (void)b.m.adc1.dma_read();
  EXPECT_EQ(b.r(Bench::kAdc1) & sim::Adc::kEoc, 0U);
  EXPECT_FALSE(b.m.nvic.level(kAdcLine));
}

TEST(AdcInterrupt, AdcOneAndTwoShareTheLineHighWhileEitherAsks) {
  struct Row {
    bool adc1_asks;
    bool adc2_asks;
  };
  const Row rows[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Row &row : rows) {
    Bench b;
    convert_once(b, Bench::kAdc1, row.adc1_asks);
    convert_once(b, Bench::kAdc2, row.adc2_asks);
    EXPECT_EQ(b.m.nvic.level(kAdcLine), row.adc1_asks || row.adc2_asks) << row.adc1_asks << row.adc2_asks;
  }
  // Both ask; the line stays up until both results are read.
  Bench b;
  convert_once(b, Bench::kAdc1, true);
  convert_once(b, Bench::kAdc2, true);
  (void)b.r(Bench::kAdc1 + 0x4C);
  EXPECT_TRUE(b.m.nvic.level(kAdcLine));
  (void)b.m.adc2.dma_read();
  EXPECT_FALSE(b.m.nvic.level(kAdcLine));
  // The third converter has a line of its own.
  convert_once(b, Bench::kAdc3, true);
  EXPECT_FALSE(b.m.nvic.level(kAdcLine));
  EXPECT_TRUE(b.m.nvic.level(sim::InterruptController::line(sim::kIrqAdc3)));
}

TEST(AdcConversion, StartsOnlyOnASecondAdonWithNothingElseChanged) {
  Bench b;
  b.w(Bench::kAdc1 + 0x08, sim::Adc::kAdon);  // power up: no conversion
  b.run(1000);
  EXPECT_EQ(b.m.adc1.conversions(), 0U);
  b.w(Bench::kAdc1 + 0x08, sim::Adc::kAdon | sim::Adc::kCont);  // another bit changes: none
  b.run(1000);
  EXPECT_EQ(b.m.adc1.conversions(), 0U);
  b.w(Bench::kAdc1 + 0x08, sim::Adc::kAdon | sim::Adc::kCont);  // ADON again: converts, and goes on
  b.run(Cycles{224} * 3);
  EXPECT_EQ(b.m.adc1.conversions(), 3U);
}

}  // namespace
