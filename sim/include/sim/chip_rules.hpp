// The chip's rules that only silicon would punish, held against the firmware
// by the models: each rule a named record with its kind and its reason, and
// one place (ChipRules) that the models tell at the point a register is
// written or the clock changes.
//
// Two kinds:
// - undefined: the manual leaves the chip's behaviour undefined once the rule
//   is broken (the flash returns words it has not finished reading, a clock
//   runs out of its range). A board stops the firmware with a fault naming
//   the rule, the register, the value and the board time.
// - wrong_result: the chip goes on with a defined behaviour, but not the one
//   the firmware asked for (a clock switch that waits, a conversion of an
//   unsettled converter). A board reports one line and an event in the trace,
//   and the model gives the documented wrong result.
//
// A rule about a state (the wait states for SYSCLK, a clock's limit) is
// reported when it goes from kept to broken; a rule about an act (a write at
// the wrong moment) each time it is broken.
//
// Left out: the flash's own timing (wait states cost no time on the host
// board), the rules of units not modelled (USB, RTC, HSE: the board has no
// crystal), the prefetch buffer that must stay on with a divided HCLK.
#ifndef BENCH_SIM_CHIP_RULES_HPP
#define BENCH_SIM_CHIP_RULES_HPP

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "sim/time.hpp"

namespace sim {

class Rcc;
class FlashInterface;
class Scheduler;

enum class RuleKind : std::uint8_t { undefined, wrong_result };

enum class RuleId : std::uint8_t {
  flash_latency,          // FLASH_ACR LATENCY against SYSCLK
  prefetch_switch,        // PRFTBE changed only below 24 MHz, HCLK undivided
  half_cycle,             // HLFCYA only at 8 MHz or less, not from the PLL, HCLK undivided
  pll_config_while_on,    // PLLMUL, PLLSRC, PLLXTPRE written only while the PLL is off
  switch_before_ready,    // SW selects HSE or the PLL only once it is ready
  pll_max,                // the PLL's output at most 72 MHz
  apb1_max,               // PCLK1 at most 36 MHz
  apb2_max,               // PCLK2 at most 72 MHz
  adc_clock_max,          // ADCCLK at most 14 MHz while a converter is used
  adc_unsettled,          // a conversion before tSTAB after power-up
  adc_calibration_early,  // CAL before ADON has been 1 for two ADC clocks
};
inline constexpr std::size_t kRuleCount = 11;

struct ChipRule {
  RuleId id;
  const char *name;  // short, for reports and the trace: "flash-latency"
  RuleKind kind;
  const char *says;  // the rule, in the manual's terms
  const char *why;   // why it is of its kind
};

// Every rule, in RuleId order.
std::span<const ChipRule> chip_rules();
const ChipRule &chip_rule(RuleId id);
const char *to_string(RuleKind kind);  // "undefined", "wrong-result"

// One breaking of a rule.
struct RuleBreak {
  const ChipRule *rule = nullptr;
  std::string reg;  // the register whose write (or whose state at a clock change) broke it: "FLASH_ACR"
  std::uint32_t value = 0;
  Cycles t = 0;
  std::string detail;  // the figures: "LATENCY 0 at SYSCLK 64 MHz needs 2"
};
// "flash-latency (FLASH_ACR LATENCY ...): FLASH_ACR = 0x00000030 at board time 123 cycles: LATENCY 0 ..." on one
// line.
std::string describe(const RuleBreak &broken);

// The clock tree the clock rules look at, in Hz.
struct ClockTree {
  std::uint32_t sysclk = 0;
  std::uint32_t hclk = 0;
  std::uint32_t pclk1 = 0;
  std::uint32_t pclk2 = 0;
  std::uint32_t adcclk = 0;
  std::uint32_t pll = 0;  // the PLL's output while it runs (0: off)
  bool sysclk_from_pll = false;
  bool hclk_divided = false;
};

// The rules over a clock tree alone, for the models and for tests of trees
// this board cannot make (it has no crystal: the PLL tops out at 64 MHz).
unsigned wait_states_needed(std::uint32_t sysclk_hz);
bool latency_kept(const ClockTree &clocks, unsigned latency);
bool half_cycle_kept(const ClockTree &clocks);
bool prefetch_switch_kept(const ClockTree &clocks);
bool pll_kept(const ClockTree &clocks);
bool apb1_kept(const ClockTree &clocks);
bool apb2_kept(const ClockTree &clocks);
bool adc_clock_kept(const ClockTree &clocks);

class ChipRules {
 public:
  // The converter's power-up time tSTAB (1 us in the datasheets) and the
  // result of a conversion started before it ends.
  static constexpr Cycles kAdcStabilisation = 64;
  static constexpr std::uint32_t kUnsettledCount = 0x0A5A;

  explicit ChipRules(const Scheduler &scheduler) : scheduler_(scheduler) {}
  void connect(const Rcc &rcc, const FlashInterface &flash) {
    rcc_ = &rcc;
    flash_ = &flash;
  }
  // Where breaks go (a board's fault or its report); none: only counted.
  void on_break(std::function<void(const RuleBreak &)> sink) { sink_ = std::move(sink); }

  [[nodiscard]] ClockTree clocks() const;
  // Times each rule was broken.
  [[nodiscard]] std::uint64_t breaks(RuleId id) const { return breaks_.at(static_cast<std::size_t>(id)); }

  // --- what the models tell ---
  // The clock tree may have changed (a CR or CFGR write, a switch taking
  // effect): `reg` and `value` are the register that changed it.
  void clocks_changed(const char *reg, std::uint32_t value);
  // CFGR is written: `old` and `value` are CFGR before and after, `cr` is CR.
  void cfgr_written(std::uint32_t old, std::uint32_t value, std::uint32_t cr);
  // FLASH_ACR is written: before and after.
  void acr_written(std::uint32_t old, std::uint32_t value);
  // A converter is powered up, starts a conversion or a calibration, with
  // the CR2 value that did it: its clock is in use.
  void adc_clock_used(const char *reg, std::uint32_t value);
  // A breaking the model decided itself (the converter's timing).
  void broke(RuleId id, const char *reg, std::uint32_t value, std::string detail);

 private:
  // A state rule: reported when it goes from kept to broken.
  void hold(RuleId id, bool kept, const char *reg, std::uint32_t value, const std::string &detail);

  const Scheduler &scheduler_;
  const Rcc *rcc_ = nullptr;
  const FlashInterface *flash_ = nullptr;
  std::function<void(const RuleBreak &)> sink_;
  std::array<std::uint64_t, kRuleCount> breaks_{};
  std::array<bool, kRuleCount> broken_{};
};

}  // namespace sim

#endif  // BENCH_SIM_CHIP_RULES_HPP
