// The chip's rules as the models hold them: every rule broken once and kept
// once through register writes on the machine, the clock-tree rules at their
// limits (also for trees this board can't make), and what a break reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/chip_rules.hpp"
#include "sim/machine.hpp"

namespace {

using sim::Cycles;
using sim::RuleId;

constexpr std::uint32_t kRccCr = 0x4002'1000U;
constexpr std::uint32_t kRccCfgr = 0x4002'1004U;
constexpr std::uint32_t kRccApb2enr = 0x4002'1018U;
constexpr std::uint32_t kFlashAcr = 0x4002'2000U;
constexpr std::uint32_t kAdc1Cr2 = 0x4001'2408U;
constexpr std::uint32_t kAdc1Dr = 0x4001'244CU;

// A register write, or (address 0) a wait of `value` board cycles.
struct Step {
  std::uint32_t address;
  std::uint32_t value;
};
using Steps = std::vector<Step>;

constexpr Step wait(Cycles cycles) { return Step{0, static_cast<std::uint32_t>(cycles)}; }

Steps operator+(Steps a, const Steps &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The PLL at x16 from HSI / 2 with APB1 / 2 and ADCCLK / 6 (`cfgr` before
// SW), switched on and locked.
Steps pll_locked(std::uint32_t cfgr = 0x0038'8400U) {
  return {{kRccCfgr, cfgr}, {kRccCr, 0x0100'0081U}, wait(sim::Rcc::kPllLock + 1)};
}
// ... then 2 wait states and the switch to 64 MHz.
Steps at_64_mhz(std::uint32_t cfgr = 0x0038'8400U) {
  return pll_locked(cfgr) + Steps{{kFlashAcr, 0x32}, {kRccCfgr, cfgr | 2U}};
}
// ADC1 clocked and powered up at the clock in force.
const Steps kAdcPowered = {{kRccApb2enr, 1U << 9}, {kAdc1Cr2, 1}};

struct Row {
  RuleId rule;
  Steps broken;
  Steps kept;
};

const Row kRows[] = {
    // Wait states raised only after the switch, and lowered at speed.
    {RuleId::flash_latency, pll_locked() + Steps{{kRccCfgr, 0x0038'8402U}, {kFlashAcr, 0x32}}, at_64_mhz()},
    {RuleId::flash_latency, at_64_mhz() + Steps{{kFlashAcr, 0x31}}, at_64_mhz() + Steps{{kFlashAcr, 0x32}}},
    // Prefetch off at 64 MHz; off at 8 MHz.
    {RuleId::prefetch_switch, at_64_mhz() + Steps{{kFlashAcr, 0x02}}, {{kFlashAcr, 0x00}}},
    // Half-cycle access with HCLK = SYSCLK / 2; at 8 MHz undivided.
    {RuleId::half_cycle, {{kRccCfgr, 0x80}, {kFlashAcr, 0x18}}, {{kFlashAcr, 0x18}}},
    // PLLMUL changed while the PLL runs; while it is off.
    {RuleId::pll_config_while_on, pll_locked() + Steps{{kRccCfgr, 0x0034'8400U}},
     Steps{{kRccCfgr, 0x0034'8400U}} + pll_locked()},
    // SW = PLL before PLLRDY; after it.
    {RuleId::switch_before_ready, {{kFlashAcr, 0x32}, {kRccCfgr, 0x0038'8400U}, {kRccCr, 0x0100'0081U}, {kRccCfgr, 0x0038'8402U}},
     at_64_mhz()},
    // SW = HSE: the board has no crystal, HSERDY never comes.
    {RuleId::switch_before_ready, {{kRccCr, 0x0001'0081U}, {kRccCfgr, 0x1}}, {{kRccCfgr, 0x0}}},
    // 64 MHz on APB1 undivided; divided by 2.
    {RuleId::apb1_max, at_64_mhz(0x0038'8000U), at_64_mhz()},
    // ADCCLK 32 MHz (PCLK2 / 2) at power-up; 10.67 MHz (/ 6).
    {RuleId::adc_clock_max, at_64_mhz(0x0038'0400U) + kAdcPowered, at_64_mhz() + kAdcPowered},
    // A start right after power-up; one tSTAB later.
    {RuleId::adc_unsettled, kAdcPowered + Steps{{kAdc1Cr2, 1}},
     kAdcPowered + Steps{wait(sim::ChipRules::kAdcStabilisation), {kAdc1Cr2, 1}}},
    // CAL in the write that powers up; two ADC clocks (4 MHz: 32 cycles) after it.
    {RuleId::adc_calibration_early, {{kRccApb2enr, 1U << 9}, {kAdc1Cr2, 0x5}},
     kAdcPowered + Steps{wait(32), {kAdc1Cr2, 0x5}}},
};

struct Board {
  sim::Machine hw;
  std::vector<sim::RuleBreak> breaks;
  explicit Board(const Steps &steps) {
    hw.rules.on_break([this](const sim::RuleBreak &b) { breaks.push_back(b); });
    for (const Step &s : steps) {
      if (s.address == 0) {
        hw.scheduler.run_until(hw.now() + s.value);
      } else {
        EXPECT_EQ(hw.bus().write(s.address, 4, s.value), sim::BusStatus::ok) << std::hex << s.address;
      }
    }
  }
  [[nodiscard]] std::string names() const {
    std::string s;
    for (const sim::RuleBreak &b : breaks) {
      s += std::string(b.rule->name) + " ";
    }
    return s;
  }
};

TEST(ChipRules, EachRuleBrokenIsReportedOnceAndKeptIsNot) {
  for (const Row &row : kRows) {
    const sim::ChipRule &rule = sim::chip_rule(row.rule);
    SCOPED_TRACE(rule.name);
    const Board broken(row.broken);
    ASSERT_EQ(broken.breaks.size(), 1U) << broken.names();
    EXPECT_EQ(broken.breaks[0].rule, &rule);
    EXPECT_EQ(broken.hw.rules.breaks(row.rule), 1U);
    const Board kept(row.kept);
    EXPECT_TRUE(kept.breaks.empty()) << kept.names();
  }
}

TEST(ChipRules, EveryRuleHasARowOfItsOwnOrAClockTreeCase) {
  // The two limits this board can't reach (no crystal: at most 64 MHz) are
  // held by the clock-tree cases below.
  for (const sim::ChipRule &rule : sim::chip_rules()) {
    bool found = rule.id == RuleId::pll_max || rule.id == RuleId::apb2_max;
    for (const Row &row : kRows) {
      found = found || row.rule == rule.id;
    }
    EXPECT_TRUE(found) << rule.name;
  }
}

TEST(ChipRules, ClockTreeLimitsOneHertzEitherSide) {
  constexpr std::uint32_t kMHz = 1'000'000;
  struct Case {
    const char *what;
    bool (*kept)(const sim::ClockTree &);
    sim::ClockTree at_limit;
    sim::ClockTree above;
  };
  const auto tree = [](std::uint32_t sysclk, std::uint32_t pclk1, std::uint32_t pclk2, std::uint32_t adc,
                       std::uint32_t pll) {
    sim::ClockTree c;
    c.sysclk = c.hclk = sysclk;
    c.pclk1 = pclk1;
    c.pclk2 = pclk2;
    c.adcclk = adc;
    c.pll = pll;
    return c;
  };
  const Case cases[] = {
      {"pll", sim::pll_kept, tree(72 * kMHz, 36 * kMHz, 72 * kMHz, 12 * kMHz, 72 * kMHz),
       tree(72 * kMHz, 36 * kMHz, 72 * kMHz, 12 * kMHz, 72 * kMHz + 1)},
      {"apb1", sim::apb1_kept, tree(72 * kMHz, 36 * kMHz, 0, 0, 0), tree(72 * kMHz, 36 * kMHz + 1, 0, 0, 0)},
      {"apb2", sim::apb2_kept, tree(72 * kMHz, 0, 72 * kMHz, 0, 0), tree(80 * kMHz, 0, 72 * kMHz + 1, 0, 0)},
      {"adc", sim::adc_clock_kept, tree(56 * kMHz, 0, 56 * kMHz, 14 * kMHz, 0),
       tree(56 * kMHz, 0, 56 * kMHz, 14 * kMHz + 1, 0)},
      {"half cycle", sim::half_cycle_kept, tree(8 * kMHz, 0, 0, 0, 0), tree(8 * kMHz + 1, 0, 0, 0, 0)},
      {"prefetch", sim::prefetch_switch_kept, tree(24 * kMHz - 1, 0, 0, 0, 0), tree(24 * kMHz, 0, 0, 0, 0)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.kept(c.at_limit));
    EXPECT_FALSE(c.kept(c.above));
  }
  sim::ClockTree divided = tree(8 * kMHz, 0, 0, 0, 0);
  divided.hclk = 4 * kMHz;
  divided.hclk_divided = true;
  EXPECT_FALSE(sim::half_cycle_kept(divided));
  EXPECT_FALSE(sim::prefetch_switch_kept(divided));
  sim::ClockTree from_pll = tree(8 * kMHz, 0, 0, 0, 8 * kMHz);
  from_pll.sysclk_from_pll = true;
  EXPECT_FALSE(sim::half_cycle_kept(from_pll));

  const struct {
    std::uint32_t sysclk;
    unsigned needed;
  } latencies[] = {{8 * kMHz, 0}, {24 * kMHz, 0}, {24 * kMHz + 1, 1}, {48 * kMHz, 1}, {48 * kMHz + 1, 2},
                   {72 * kMHz, 2}};
  for (const auto &l : latencies) {
    EXPECT_EQ(sim::wait_states_needed(l.sysclk), l.needed) << l.sysclk;
    EXPECT_TRUE(sim::latency_kept(tree(l.sysclk, 0, 0, 0, 0), l.needed));
    if (l.needed > 0) {
      EXPECT_FALSE(sim::latency_kept(tree(l.sysclk, 0, 0, 0, 0), l.needed - 1));
    }
  }
}

TEST(ChipRules, TheLatencyBreakNamesTheSwitchThatMadeItWithTheFigures) {
  const Board run(pll_locked() + Steps{{kRccCfgr, 0x0038'8402U}});
  ASSERT_EQ(run.breaks.size(), 1U);
  const sim::RuleBreak &b = run.breaks[0];
  EXPECT_EQ(b.rule->kind, sim::RuleKind::undefined);
  EXPECT_EQ(b.reg, "RCC_CFGR");
  EXPECT_EQ(b.value, 0x0038'840AU);  // SW and SWS: the PLL
  EXPECT_EQ(b.t, run.hw.now());
  EXPECT_EQ(sim::describe(b),
            "flash-latency (" + std::string(b.rule->says) +
                "): RCC_CFGR = 0x0038840A at board time " + std::to_string(b.t) +
                " cycles: LATENCY 0 at SYSCLK 64 MHz, which needs 2");
}

TEST(ChipRules, AnUnsettledConversionReadsTheDocumentedCountAndTheNextOneTheInput) {
  Board run(kAdcPowered + Steps{{kAdc1Cr2, 1}});
  run.hw.adc1.set_source(sim::constant_count(1234));
  run.hw.scheduler.run_until(run.hw.now() + run.hw.adc1.conversion_cycles() + 1);
  std::uint32_t dr = 0;
  ASSERT_EQ(run.hw.bus().read(kAdc1Dr, 4, dr), sim::BusStatus::ok);
  EXPECT_EQ(dr, sim::ChipRules::kUnsettledCount);
  ASSERT_EQ(run.breaks.size(), 1U);
  EXPECT_EQ(run.breaks[0].rule->kind, sim::RuleKind::wrong_result);
  EXPECT_EQ(run.breaks[0].reg, "ADC1_CR2");

  ASSERT_EQ(run.hw.bus().write(kAdc1Cr2, 4, 1), sim::BusStatus::ok);
  run.hw.scheduler.run_until(run.hw.now() + run.hw.adc1.conversion_cycles() + 1);
  ASSERT_EQ(run.hw.bus().read(kAdc1Dr, 4, dr), sim::BusStatus::ok);
  EXPECT_EQ(dr, 1234U);
  EXPECT_EQ(run.breaks.size(), 1U);
}

}  // namespace
