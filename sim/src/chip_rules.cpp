/*
 * Checks clock settings and register writes against a table of chip rules, counts each break and
 * passes it to a sink. Rules about a single write, such as changing the PLL while it runs, are
 * judged from the old and new values and go straight to broke. Rules about a lasting state, such
 * as a bus clock limit, go through hold, which reports only the moment the state turns bad. An Rcc
 * and a flash interface must be connected first, as the clock checks read their registers.
 */
#include "sim/chip_rules.hpp"

#include <cstdio>

#include "sim/rcc.hpp"
#include "sim/scheduler.hpp"
#include "sim/system_blocks.hpp"

namespace sim {

namespace {

constexpr std::uint32_t kMHz = 1'000'000;

// RCC_CR and RCC_CFGR fields the rules read.
constexpr std::uint32_t kPllon = 1U << 24;
constexpr std::uint32_t kHserdy = 1U << 17;
constexpr std::uint32_t kPllrdy = 1U << 25;
// Masks SW itself, and also the two-bit field above it once that is shifted down by 2.
constexpr std::uint32_t kSw = 0x3U;
constexpr std::uint32_t kSwHse = 1;
constexpr std::uint32_t kSwPll = 2;
constexpr std::uint32_t kPllFields = (0xFU << 18) | (1U << 17) | (1U << 16);  // PLLMUL, PLLXTPRE, PLLSRC
// FLASH_ACR.
constexpr std::uint32_t kLatency = 0x7U;
constexpr std::uint32_t kHlfcya = 1U << 3;
constexpr std::uint32_t kPrftbe = 1U << 4;

// The rows must stay in the order of RuleId, because chip_rule uses the enumerator's value as the
// index.
constexpr std::array<ChipRule, kRuleCount> kRules = {{
    {RuleId::flash_latency, "flash-latency", RuleKind::undefined,
     "FLASH_ACR LATENCY at least 0 wait states up to 24 MHz SYSCLK, 1 up to 48 MHz, 2 up to 72 MHz",
     "with too few wait states the core takes words the flash has not finished reading: any instruction may run"},
    {RuleId::prefetch_switch, "prefetch-switch", RuleKind::undefined,
     "FLASH_ACR PRFTBE switched on or off only while SYSCLK is below 24 MHz and HCLK is not divided",
     "the manual gives no behaviour for the buffer switched at speed: the fetch in flight is unknown"},
    {RuleId::half_cycle, "half-cycle", RuleKind::undefined,
     "FLASH_ACR HLFCYA only with SYSCLK at 8 MHz or less, not from the PLL, and HCLK not divided",
     "the manual gives half-cycle reads only at those clocks: above them the flash's words are unknown"},
    {RuleId::pll_config_while_on, "pll-config-while-on", RuleKind::undefined,
     "RCC_CFGR PLLMUL, PLLSRC and PLLXTPRE written only while the PLL is off (PLLON = 0)",
     "the manual says what the PLL does with a new setting only when it starts: a running PLL's output is unknown"},
    {RuleId::switch_before_ready, "switch-before-ready", RuleKind::wrong_result,
     "RCC_CFGR SW selects HSE or the PLL only once its ready flag is set",
     "defined: the switch waits until the source is ready and the core runs on the old clock meanwhile"},
    {RuleId::pll_max, "pll-max", RuleKind::undefined, "the PLL's output at most 72 MHz",
     "out of the chip's operating range: the manual gives no behaviour there"},
    {RuleId::apb1_max, "apb1-max", RuleKind::undefined, "PCLK1 at most 36 MHz",
     "out of the APB1 bus's operating range: the manual gives no behaviour there"},
    {RuleId::apb2_max, "apb2-max", RuleKind::undefined, "PCLK2 at most 72 MHz",
     "out of the APB2 bus's operating range: the manual gives no behaviour there"},
    {RuleId::adc_clock_max, "adc-clock-max", RuleKind::undefined,
     "ADCCLK (PCLK2 / ADCPRE) at most 14 MHz while a converter is powered, converts or calibrates",
     "out of the converter's operating range: the manual gives no results there"},
    {RuleId::adc_unsettled, "adc-unsettled", RuleKind::wrong_result,
     "a conversion starts only once tSTAB (1 us) has passed since ADON powered the converter up",
     "the conversion runs, on a converter not yet settled: the model gives the fixed count 0x0A5A"},
    {RuleId::adc_calibration_early, "adc-calibration-early", RuleKind::undefined,
     "CAL set only after ADON has been 1 for at least two ADC clock cycles",
     "the manual gives no calibration codes for an early calibration: every later result is off by an unknown "
     "amount"},
}};

// Whole megahertz print without decimals: 72000000 gives "72 MHz", 10666666 gives "10.667 MHz".
std::string mhz(std::uint32_t hz) {
  char text[32];
  if (hz % kMHz == 0) {
    (void)std::snprintf(text, sizeof text, "%u MHz", hz / kMHz);
  } else {
    (void)std::snprintf(text, sizeof text, "%.3f MHz", static_cast<double>(hz) / kMHz);
  }
  return text;
}

}  // namespace

std::span<const ChipRule> chip_rules() { return kRules; }

// An id with no row makes at() throw. The reference stays good for the whole run, so a RuleBreak
// can keep a pointer to it.
const ChipRule &chip_rule(RuleId id) { return kRules.at(static_cast<std::size_t>(id)); }

const char *to_string(RuleKind kind) { return kind == RuleKind::undefined ? "undefined" : "wrong-result"; }

// Only the register, value and time go through the fixed buffer, where snprintf cuts what does not
// fit. The rule's text and the detail are joined as strings and may be of any length.
std::string describe(const RuleBreak &broken) {
  char head[160];
  (void)std::snprintf(head, sizeof head, ": %s = 0x%08X at board time %llu cycles: ", broken.reg.c_str(),
                      broken.value, static_cast<unsigned long long>(broken.t));
  return std::string(broken.rule->name) + " (" + broken.rule->says + ")" + head + broken.detail;
}

// The limits belong to the lower step: exactly 24 MHz needs 0 and exactly 48 MHz needs 1, while 56
// MHz needs 2.
unsigned wait_states_needed(std::uint32_t sysclk_hz) {
  if (sysclk_hz <= 24 * kMHz) {
    return 0;
  }
  return sysclk_hz <= 48 * kMHz ? 1 : 2;
}

bool latency_kept(const ClockTree &clocks, unsigned latency) { return latency >= wait_states_needed(clocks.sysclk); }
bool half_cycle_kept(const ClockTree &clocks) {
  return clocks.sysclk <= 8 * kMHz && !clocks.sysclk_from_pll && !clocks.hclk_divided;
}
// The limit is strict here, unlike in the other checks: at exactly 24 MHz the switch already
// breaks the rule.
bool prefetch_switch_kept(const ClockTree &clocks) { return clocks.sysclk < 24 * kMHz && !clocks.hclk_divided; }
bool pll_kept(const ClockTree &clocks) { return clocks.pll <= 72 * kMHz; }
bool apb1_kept(const ClockTree &clocks) { return clocks.pclk1 <= 36 * kMHz; }
bool apb2_kept(const ClockTree &clocks) { return clocks.pclk2 <= 72 * kMHz; }
bool adc_clock_kept(const ClockTree &clocks) { return clocks.adcclk <= 14 * kMHz; }

// Without an Rcc the tree keeps its default values.
ClockTree ChipRules::clocks() const {
  ClockTree c;
  if (rcc_ == nullptr) {
    return c;
  }
  c.sysclk = rcc_->sysclk_hz();
  c.hclk = rcc_->hclk_hz();
  c.pclk1 = rcc_->pclk1_hz();
  c.pclk2 = rcc_->pclk2_hz();
  c.adcclk = rcc_->adcclk_hz();
  c.pll = rcc_->pll_hz();
  // Reads the field that shows the source in use, not SW, which shows the one asked for. The two
  // differ while a switch waits for its source. peek keeps the check from changing the register.
  c.sysclk_from_pll = ((rcc_->peek(Rcc::kCfgr) >> 2) & kSw) == kSwPll;
  // Told from the two frequencies, so the prescaler field need not be decoded.
  c.hclk_divided = c.hclk != c.sysclk;
  return c;
}

// The count goes up even when no sink is set. The report carries the scheduler's time at the
// moment of the call.
void ChipRules::broke(RuleId id, const char *reg, std::uint32_t value, std::string detail) {
  ++breaks_.at(static_cast<std::size_t>(id));
  if (sink_) {
    sink_(RuleBreak{&chip_rule(id), reg, value, scheduler_.now(), std::move(detail)});
  }
}

// Reports a lasting state once, when it goes from kept to broken, and is armed again when the rule
// is kept. If PCLK1 goes 72, 48, 36, 72 MHz, the first and last steps are reported and the second
// is not.
void ChipRules::hold(RuleId id, bool kept, const char *reg, std::uint32_t value, const std::string &detail) {
  bool &was_broken = broken_.at(static_cast<std::size_t>(id));
  if (!kept && !was_broken) {
    broke(id, reg, value, detail);
  }
  was_broken = !kept;
}

// Judges the state the registers hold now, so it must run after the new value is stored. reg and
// value only name the write in the report.
void ChipRules::clocks_changed(const char *reg, std::uint32_t value) {
  if (rcc_ == nullptr || flash_ == nullptr) {
    return;
  }
  const ClockTree c = clocks();
  const std::uint32_t acr = flash_->peek(FlashInterface::kAcr);
  const unsigned latency = acr & kLatency;
  hold(RuleId::flash_latency, latency_kept(c, latency), reg, value,
       "LATENCY " + std::to_string(latency) + " at SYSCLK " + mhz(c.sysclk) + ", which needs " +
           std::to_string(wait_states_needed(c.sysclk)));
  // With HLFCYA clear the rule counts as kept at any clock, so clearing the bit also ends a break.
  hold(RuleId::half_cycle, (acr & kHlfcya) == 0 || half_cycle_kept(c), reg, value,
       "HLFCYA set at SYSCLK " + mhz(c.sysclk) + (c.sysclk_from_pll ? " from the PLL" : "") +
           (c.hclk_divided ? ", HCLK divided" : ""));
  hold(RuleId::pll_max, pll_kept(c), reg, value, "PLL output " + mhz(c.pll));
  hold(RuleId::apb1_max, apb1_kept(c), reg, value, "PCLK1 " + mhz(c.pclk1));
  hold(RuleId::apb2_max, apb2_kept(c), reg, value, "PCLK2 " + mhz(c.pclk2));
}

void ChipRules::cfgr_written(std::uint32_t old, std::uint32_t value, std::uint32_t cr) {
  // The XOR leaves the bits that changed. Writing CFGR with the same PLL fields is no break, even
  // with the PLL on.
  if ((cr & kPllon) != 0 && ((old ^ value) & kPllFields) != 0) {
    broke(RuleId::pll_config_while_on, "RCC_CFGR", value, "PLL fields changed while PLLON is set");
  }
  const std::uint32_t sw = value & kSw;
  // Only a change of SW is judged, so repeating the same choice while the switch waits is not
  // counted again. A change to any value other than HSE or the PLL needs no ready flag here.
  if ((old & kSw) != sw) {
    if (sw == kSwHse && (cr & kHserdy) == 0) {
      broke(RuleId::switch_before_ready, "RCC_CFGR", value, "SW selects HSE while HSERDY is 0: SYSCLK stays");
    } else if (sw == kSwPll && (cr & kPllrdy) == 0) {
      broke(RuleId::switch_before_ready, "RCC_CFGR", value, "SW selects the PLL while PLLRDY is 0: SYSCLK stays");
    }
  }
}

void ChipRules::acr_written(std::uint32_t old, std::uint32_t value) {
  const ClockTree c = clocks();
  // Both directions count: switching the buffer off at speed breaks the rule as much as switching
  // it on.
  if (((old ^ value) & kPrftbe) != 0 && !prefetch_switch_kept(c)) {
    broke(RuleId::prefetch_switch, "FLASH_ACR", value,
          std::string("PRFTBE switched ") + ((value & kPrftbe) != 0 ? "on" : "off") + " at SYSCLK " + mhz(c.sysclk) +
              (c.hclk_divided ? ", HCLK divided" : ""));
  }
  // LATENCY and HLFCYA sit in the same register, so the lasting rules have to be looked at again
  // after each write.
  clocks_changed("FLASH_ACR", value);
}

// Asked at every conversion: only the converter's clock is worked out.
void ChipRules::adc_clock_used(const char *reg, std::uint32_t value) {
  if (rcc_ == nullptr) {
    return;
  }
  ClockTree c;
  c.adcclk = rcc_->adcclk_hz();
  if (!adc_clock_kept(c)) {
    // Calls broke and not hold, so each use of a clock that is too fast counts as a break of its
    // own.
    broke(RuleId::adc_clock_max, reg, value, "ADCCLK " + mhz(c.adcclk));
  }
}

}  // namespace sim
