// The chip's rules on the whole firmware: the product keeps every one, and
// each rule broken under the running firmware by a register write at a board
// time shows as its kind says: a fault naming the rule where the chip's
// behaviour becomes undefined, a report (and the run goes on) where it gives
// a defined but wrong result.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board_test.hpp"
#ifdef BENCH_FIRMWARE_IMAGE
#include "emu/emulated_board.hpp"
#else
#include "host/host_board.hpp"
#endif

namespace systest {
namespace {

constexpr std::uint32_t kRccCfgr = 0x4002'1004U;
constexpr std::uint32_t kFlashAcr = 0x4002'2000U;
constexpr std::uint32_t kAdc1Cr2 = 0x4001'2408U;

class ChipRulesKept : public BoardTest {};

// Start-up, the clock switch, the converter's power-up, reports and the
// module's steps: not one rule broken, of either kind.
TEST_F(ChipRulesKept, TheFirmwareBreaksNoRuleOfTheChip) {
  std::vector<sim::RuleBreak> seen;
  board().observe_rule_breaks([&seen](const sim::RuleBreak &b) { seen.push_back(b); });
  run_until(sim::milliseconds(6000));
  for (const sim::RuleBreak &b : seen) {
    ADD_FAILURE() << sim::describe(b);
  }
  for (const sim::ChipRule &rule : sim::chip_rules()) {
    EXPECT_EQ(machine().rules.breaks(rule.id), 0U) << rule.name;
  }
  EXPECT_GE(machine().adc1.conversions(), 1000U) << "the converter ran";
}

// Writes through the bus at 2.5 s, when the firmware runs at 64 MHz: each
// value from the register as it stands.
struct Write {
  std::uint32_t address;
  std::uint32_t clear;
  std::uint32_t set;
};

struct Mutant {
  const char *name;
  sim::RuleId rule;
  std::vector<Write> writes;
};

void PrintTo(const Mutant &m, std::ostream *os) { *os << m.name; }

const Mutant kMutants[] = {
    {"ZeroWaitStates", sim::RuleId::flash_latency, {{kFlashAcr, 0x7, 0}}},
    {"PrefetchOffAtSpeed", sim::RuleId::prefetch_switch, {{kFlashAcr, 1U << 4, 0}}},
    {"HalfCycleAtSpeed", sim::RuleId::half_cycle, {{kFlashAcr, 0, 1U << 3}}},
    {"PllMultiplierWhileOn", sim::RuleId::pll_config_while_on, {{kRccCfgr, 1U << 19, 0}}},
    {"SwitchToHseNeverReady", sim::RuleId::switch_before_ready, {{kRccCfgr, 0x3, 0x1}}},
    {"Apb1Undivided", sim::RuleId::apb1_max, {{kRccCfgr, 0x7U << 8, 0}}},
    {"AdcClockHalfOfPclk2", sim::RuleId::adc_clock_max, {{kRccCfgr, 0x3U << 14, 0}}},
    // Powered down, up, and at once started again (the same value).
    {"AdcStartedBeforeItSettles", sim::RuleId::adc_unsettled,
     {{kAdc1Cr2, 1, 0}, {kAdc1Cr2, 0, 1}, {kAdc1Cr2, 0, 0}}},
    {"AdcCalibratedAtPowerUp", sim::RuleId::adc_calibration_early, {{kAdc1Cr2, 1, 0}, {kAdc1Cr2, 0, 0x5}}},
};

// The report's board time is the write's, or (the converter's clock, held
// when it is used) the next conversion's start, within one conversion.
bool BrokenSoonAfter(const std::string &report, Cycles at) {
  const std::string mark = " at board time ";
  const std::size_t p = report.find(mark);
  if (p == std::string::npos) {
    return false;
  }
  const Cycles t = std::stoull(report.substr(p + mark.size()));
  return t >= at && t <= at + kSlack;
}

class ChipRuleBroken : public BoardTest, public testing::WithParamInterface<Mutant> {};

TEST_P(ChipRuleBroken, ShowsAsItsKindSays) {
  const Mutant &m = GetParam();
  const sim::ChipRule &rule = sim::chip_rule(m.rule);
  std::vector<sim::RuleBreak> seen;
  board().observe_rule_breaks([&seen](const sim::RuleBreak &b) { seen.push_back(b); });
  constexpr Cycles kAt = sim::milliseconds(2500);
  board().call_at(kAt, [&m] {
    sim::Bus &bus = machine().bus();
    for (const Write &w : m.writes) {
      std::uint32_t value = 0;
      ASSERT_EQ(bus.read(w.address, 4, value), sim::BusStatus::ok);
      ASSERT_EQ(bus.write(w.address, 4, (value & ~w.clear) | w.set), sim::BusStatus::ok);
    }
  });
  const std::string named = std::string(rule.name) + " (" + rule.says + "): ";
  if (rule.kind == sim::RuleKind::wrong_result) {
    run_until(sim::milliseconds(3000));
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].rule, &rule);
    EXPECT_EQ(seen[0].t, kAt);
    EXPECT_EQ(machine().rules.breaks(m.rule), 1U);
    return;
  }
#ifdef BENCH_FIRMWARE_IMAGE
  try {
    run_until(sim::milliseconds(3000));
    FAIL() << "the run went on";
  } catch (const emu::CoreFault &fault) {
    const emu::FaultReport &r = fault.report();
    EXPECT_EQ(r.kind, emu::FaultKind::chip_rule) << fault.what();
    EXPECT_EQ(r.cause.rfind(named, 0), 0U) << r.cause;
    EXPECT_TRUE(BrokenSoonAfter(r.cause, kAt)) << r.cause;
    EXPECT_TRUE(emulated_board().image().function_at(r.pc).has_value()) << fault.what();
  }
#else
  try {
    run_until(sim::milliseconds(3000));
    FAIL() << "the run went on";
  } catch (const host::FirmwareFault &fault) {
    const std::string what = fault.what();
    EXPECT_EQ(what.rfind("firmware fault: chip rule broken: " + named, 0), 0U) << what;
    EXPECT_TRUE(BrokenSoonAfter(what, kAt)) << what;
    EXPECT_NE(what.find(", in "), std::string::npos) << "names the platform operation: " << what;
  }
#endif
  EXPECT_TRUE(seen.empty()) << "an undefined break is a fault, not a report";
  EXPECT_LT(board().now(), kAt + sim::milliseconds(10)) << "the board stopped at the break";
}

INSTANTIATE_TEST_SUITE_P(Mutants, ChipRuleBroken, testing::ValuesIn(kMutants),
                         [](const testing::TestParamInfo<Mutant> &param) { return std::string(param.param.name); });

}  // namespace
}  // namespace systest
