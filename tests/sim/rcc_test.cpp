// Reset and clock control at its registers: reset values and writable bits,
// each oscillator's ready flag one cycle before and at its start-up time,
// and SWS following SW once the source is ready.
#include <gtest/gtest.h>

#include "sim/machine.hpp"
#include "bench.hpp"

namespace {

using sim_test::Bench;
using sim_test::Cycles;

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

TEST(RccRegisters, ResetValuesAndWritableBits) {
  struct Row {
    const char *name;
    std::uint32_t offset;
    std::uint32_t reset;
    std::uint32_t after_ones;
  };
  const Row rows[] = {
      // HSION, HSIRDY, HSITRIM 16, HSICAL; ones add HSEBYP, CSSON, HSEON, PLLON.
      {"CR", sim::Rcc::kCr, 0x0000'6083U, 0x010D'60FBU},
      // SW = 11 is never ready: SWS stays at HSI.
      {"CFGR", sim::Rcc::kCfgr, 0, 0x07FF'FFF3U},
      {"CIR (enables kept, clear bits read 0)", sim::Rcc::kCir, 0, 0x0000'1F00U},
      {"AHBENR", sim::Rcc::kAhbenr, 0x14U, 0x557U},
      {"APB2ENR", sim::Rcc::kApb2enr, 0, 0x0038'FFFDU},
      {"APB1ENR", sim::Rcc::kApb1enr, 0, 0x3AFE'C9FFU},
      // PORRSTF and PINRSTF; ones set LSION, and RMVF clears the flags.
      {"CSR", sim::Rcc::kCsr, 0x0C00'0000U, 0x1U},
  };
  for (const Row &row : rows) {
    sim::Machine m;
    std::uint32_t value = 0;
    ASSERT_EQ(m.bus().read(sim::address::kRcc + row.offset, 4, value), sim::BusStatus::ok);
    EXPECT_EQ(value, row.reset) << row.name;
    ASSERT_EQ(m.bus().write(sim::address::kRcc + row.offset, 4, 0xFFFF'FFFFU), sim::BusStatus::ok);
    ASSERT_EQ(m.bus().read(sim::address::kRcc + row.offset, 4, value), sim::BusStatus::ok);
    EXPECT_EQ(value, row.after_ones) << row.name;
  }
}

// Switched off, a ready flag drops at once; switched on, it rises after the
// oscillator's start-up time and not a cycle sooner. (Not the HSI: it runs
// the core here, and the chip keeps HSION set while it does.)
TEST(RccOscillators, ReadyFlagsRiseAtTheirStartUpTimeAndDropAtOnce) {
  struct Row {
    const char *name;
    std::uint32_t offset;
    std::uint32_t on;
    std::uint32_t ready;
    Cycles startup;
  };
  const Row rows[] = {
      {"PLL", sim::Rcc::kCr, 1U << 24, 1U << 25, sim::Rcc::kPllLock},
      {"LSI", sim::Rcc::kCsr, 1U << 0, 1U << 1, sim::Rcc::kLsiStartup},
  };
  for (const Row &row : rows) {
    Bench b;
    const std::uint32_t address = Bench::kRcc + row.offset;
    b.w(address, b.r(address) & ~row.on);
    EXPECT_EQ(b.r(address) & row.ready, 0U) << row.name << " off";
    b.w(address, b.r(address) | row.on);
    const Cycles on = b.m.now();
    b.m.scheduler.run_until(on + row.startup - 1);
    EXPECT_EQ(b.r(address) & row.ready, 0U) << row.name;
    b.m.scheduler.run_until(on + row.startup);
    EXPECT_NE(b.r(address) & row.ready, 0U) << row.name;
  }
}

// SW asks for the PLL before it locks: SWS stays at HSI (and the core's
// clock at 8 MHz) until the lock, then follows.
TEST(RccOscillators, SwsFollowsSwWhenTheSourceBecomesReady) {
  Bench b;
  b.w(Bench::kRcc + sim::Rcc::kCfgr, (14U << 18) | 2U);  // PLL x16 from HSI / 2, SW = PLL
  b.w(Bench::kRcc, b.r(Bench::kRcc) | (1U << 24));
  const Cycles on = b.m.now();
  b.m.scheduler.run_until(on + sim::Rcc::kPllLock - 1);
  EXPECT_EQ(b.r(Bench::kRcc + sim::Rcc::kCfgr) & 0xCU, 0U);
  EXPECT_EQ(b.m.core_cycle(), 8U);
  b.m.scheduler.run_until(on + sim::Rcc::kPllLock);
  EXPECT_EQ(b.r(Bench::kRcc + sim::Rcc::kCfgr) & 0xCU, 0x8U);
  EXPECT_EQ(b.m.core_cycle(), 1U);
}

}  // namespace
