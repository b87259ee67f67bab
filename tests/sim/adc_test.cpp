// The ADCs at their registers: conversions and their timing, the shared
// interrupt line, SR's clear rules, ADC2 without a DMA request.
#include <gtest/gtest.h>

#include "sim/machine.hpp"
#include "bench.hpp"

namespace {

using sim_test::Bench;
using sim_test::Cycles;
using sim_test::Sram;

constexpr int kAdcLine = sim::InterruptController::line(sim::kIrqAdc1_2);

// Converts once on the ADC at `base` with EOCIE as asked; the result waits
// in DR. Software start, 1.5-cycle sampling: 14 ADCCLK at 4 MHz (8 MHz HSI,
// PCLK2 / 2) = 224 board cycles.
void convert_once(Bench &b, std::uint32_t base, bool eocie) {
  b.w(base + 0x04, eocie ? sim::Adc::kEocie : 0U);                                // CR1
  b.w(base + 0x08, sim::Adc::kAdon | sim::Adc::kExtsel | sim::Adc::kExttrig);  // CR2: power up
  b.run(sim::ChipRules::kAdcStabilisation);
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

// A conversion lasts its sampling time plus 12.5 converter clocks at the
// ADCCLK in force: EOC is up at that cycle and not one before. At reset
// ADCCLK is 4 MHz (8 MHz HSI, PCLK2 / 2); the firmware's is 64 MHz / 6.
TEST(AdcConversion, EocRisesAtTheEndOfTheSamplingAndConversionTime) {
  struct Row {
    const char *what;
    std::uint32_t smp;     // SMP code of channel 9 (the firmware's PB1)
    bool pll;              // SYSCLK 64 MHz, ADCPRE / 6
    Cycles conversion;
  };
  const Row rows[] = {
      {"1.5 + 12.5 clocks at 4 MHz", 0, false, 224},
      {"239.5 + 12.5 clocks at 4 MHz", 7, false, 4032},
      {"239.5 + 12.5 clocks at 64/6 MHz", 7, true, 1512},
  };
  for (const Row &row : rows) {
    Bench b;
    if (row.pll) {
      b.w(Bench::kRcc + 0x04, (14U << 18) | (4U << 8) | (2U << 14));  // PLL x16, APB1 / 2, ADCPRE / 6
      b.w(Bench::kRcc, b.r(Bench::kRcc) | (1U << 24));
      b.run(sim::Rcc::kPllLock);
      b.w(Bench::kRcc + 0x04, (14U << 18) | (4U << 8) | (2U << 14) | 2U);
      ASSERT_EQ(b.m.rcc.adcclk_hz(), 64'000'000U / 6) << row.what;
    }
    b.w(Bench::kAdc1 + sim::Adc::kSqr3, 9);
    b.w(Bench::kAdc1 + sim::Adc::kSmpr2, row.smp << 27);
    b.w(Bench::kAdc1 + sim::Adc::kCr2, sim::Adc::kAdon);
    b.w(Bench::kAdc1 + sim::Adc::kCr2, sim::Adc::kAdon);
    const Cycles start = b.m.now();
    EXPECT_NE(b.r(Bench::kAdc1) & sim::Adc::kStrt, 0U) << row.what;
    b.m.scheduler.run_until(start + row.conversion - 1);
    EXPECT_EQ(b.r(Bench::kAdc1) & sim::Adc::kEoc, 0U) << row.what;
    b.m.scheduler.run_until(start + row.conversion);
    EXPECT_NE(b.r(Bench::kAdc1) & sim::Adc::kEoc, 0U) << row.what;
  }
}

// SR's flags are rc_w0: a 0 clears, a 1 leaves; a DR read clears EOC and
// leaves STRT. JDR and DR are read only; HTR resets to 0xFFF.
TEST(AdcRegisters, SrFlagsClearByWritingZeroOrReadingDr) {
  Bench b;
  EXPECT_EQ(b.r(Bench::kAdc1 + sim::Adc::kHtr), 0xFFFU);
  convert_once(b, Bench::kAdc1, false);
  const std::uint32_t both = sim::Adc::kEoc | sim::Adc::kStrt;
  ASSERT_EQ(b.r(Bench::kAdc1) & both, both);
  b.w(Bench::kAdc1, 0xFFFF'FFFFU);
  EXPECT_EQ(b.r(Bench::kAdc1) & both, both) << "ones leave the flags";
  b.w(Bench::kAdc1 + sim::Adc::kDr, 0);
  b.w(Bench::kAdc1 + sim::Adc::kJdr1, 0x123);
  EXPECT_EQ(b.r(Bench::kAdc1 + sim::Adc::kJdr1), 0U) << "JDR1 is read only";
  EXPECT_EQ(b.r(Bench::kAdc1 + sim::Adc::kDr), 2048U) << "DR is read only; the read takes EOC";
  EXPECT_EQ(b.r(Bench::kAdc1) & both, sim::Adc::kStrt);
  b.w(Bench::kAdc1, ~sim::Adc::kStrt);
  EXPECT_EQ(b.r(Bench::kAdc1) & both, 0U);
}

// Only ADC1 and ADC3 ask for DMA on this chip: ADC2 with CR2.DMA set
// converts, keeps the bit, and nothing takes its result (EOC stays).
TEST(AdcConversion, AdcTwoHasNoDmaRequest) {
  for (const std::uint32_t base : {Bench::kAdc1, Bench::kAdc2}) {
    Bench b;
    b.w(Bench::kDma1 + 0x14, Sram::kBase);  // channel 1, one 16-bit item
    b.w(Bench::kDma1 + 0x0C, 1);
    b.w(Bench::kDma1 + 0x08, sim::DmaChannel::kEn | (1U << 8) | (1U << 10));
    b.w(base + sim::Adc::kCr2, sim::Adc::kAdon | sim::Adc::kDma);
    b.w(base + sim::Adc::kCr2, sim::Adc::kAdon | sim::Adc::kDma);
    b.run(224);
    EXPECT_NE(b.r(base + sim::Adc::kCr2) & sim::Adc::kDma, 0U) << std::hex << base;
    const bool adc1 = base == Bench::kAdc1;
    EXPECT_EQ(b.m.dma1(1).transfers(), adc1 ? 1U : 0U) << std::hex << base;
    EXPECT_EQ((b.r(base) & sim::Adc::kEoc) != 0, !adc1) << std::hex << base;
  }
}

}  // namespace
