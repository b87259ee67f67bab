/*
 * Turns register writes into timed conversions on board time. A CR2 write that qualifies calls
 * start(), which works out the duration and schedules a deadline; on_deadline() then puts a count
 * in DR, raises EOC and requests DMA if enabled. Reading DR, by the core or through dma_read(),
 * takes EOC down again. With a ChipRules object attached, clock use and too early calibration or
 * conversion are reported to it, and a conversion begun too soon yields a fixed count instead of
 * the sample.
 */
#include "sim/adc.hpp"

namespace sim {

namespace {

// Sampling times in half converter clocks, by SMP code.
constexpr std::array<std::uint32_t, 8> kSamplingHalfClocks = {3, 15, 27, 57, 83, 111, 143, 479};
constexpr std::uint32_t kConversionHalfClocks = 25;  // 12.5 clocks

}  // namespace

// Reset values 0 but HTR's; SR's flags are rc_w0 (AWD, EOC, JEOC, JSTRT,
// STRT); JDR and DR are read only.
constexpr RegisterMap<Adc, 20> Adc::kRegisters{std::array<Register<Adc>, 20>{{
    {.offset = kSr, .word = &Adc::sr_, .w0c = 0x1FU, .on_write = &Adc::irq_written},
    {.offset = kCr1, .word = &Adc::cr1_, .rw = 0x00CF'FFFFU, .on_write = &Adc::irq_written},
    {.offset = kCr2, .word = &Adc::cr2_, .rw = 0x00FE'F90FU, .on_write = &Adc::cr2_written},
    {.offset = kSmpr1, .word = &Adc::smpr1_, .rw = 0x00FF'FFFFU},
    {.offset = kSmpr2, .word = &Adc::smpr2_, .rw = 0x3FFF'FFFFU},
    {.offset = kJofr1, .word = &Adc::jofr1_, .rw = 0xFFFU},
    {.offset = kJofr1 + 4, .word = &Adc::jofr2_, .rw = 0xFFFU},
    {.offset = kJofr1 + 8, .word = &Adc::jofr3_, .rw = 0xFFFU},
    {.offset = kJofr1 + 12, .word = &Adc::jofr4_, .rw = 0xFFFU},
    {.offset = kHtr, .word = &Adc::htr_, .reset = 0xFFFU, .rw = 0xFFFU},
    {.offset = kLtr, .word = &Adc::ltr_, .rw = 0xFFFU},
    {.offset = kSqr1, .word = &Adc::sqr1_, .rw = 0x00FF'FFFFU},
    {.offset = kSqr2, .word = &Adc::sqr2_, .rw = 0x3FFF'FFFFU},
    {.offset = kSqr3, .word = &Adc::sqr3_, .rw = 0x3FFF'FFFFU},
    {.offset = kJsqr, .word = &Adc::jsqr_, .rw = 0x003F'FFFFU},
    {.offset = kJdr1, .word = &Adc::jdr1_},
    {.offset = kJdr1 + 4, .word = &Adc::jdr2_},
    {.offset = kJdr1 + 8, .word = &Adc::jdr3_},
    {.offset = kJdr1 + 12, .word = &Adc::jdr4_},
    {.offset = kDr, .word = &Adc::dr_, .pollable = false, .on_read = &Adc::dr_read},
}}};

// analog_ starts as a constant 2048, half of the 12-bit range.
Adc::Adc(Scheduler &scheduler, InterruptController &nvic, int irq_source, const Rcc &rcc)
    : Model(scheduler), nvic_(nvic), irq_(irq_source), rcc_(rcc), analog_(constant_count(2048)) {
  kRegisters.reset(*this);
}

std::uint32_t Adc::read(std::uint32_t offset) { return registers::read<kRegisters>(*this, offset); }
std::uint32_t Adc::peek(std::uint32_t offset) const { return registers::peek<kRegisters>(*this, offset); }
void Adc::write(std::uint32_t offset, std::uint32_t value) { registers::write<kRegisters>(*this, offset, value); }
bool Adc::pollable(std::uint32_t offset) const { return registers::pollable<kRegisters>(offset); }

// A DR read, by the core or by DMA, clears EOC.
void Adc::dr_read() {
  sr_ &= ~kEoc;
  update_irq();
}

// cr2_ already holds the new word here, and old tells a power-up from a start: the write that
// first sets ADON only powers the converter.
void Adc::cr2_written(std::uint32_t old, std::uint32_t) {
  const std::uint32_t value = cr2_;
  std::uint32_t next = value & ~(kCal | kRstcal);  // calibration finishes at once
  if ((next & kAdon) == 0) {
    cr2_ = next & ~kSwstart;
    sr_ &= ~kStrt;
    powered_at_ = kNever;
    // Drops a conversion in progress, so no EOC follows a power-down; DR and an EOC already set
    // stay.
    schedule(kNever);
    return;
  }
  // Set before the checks below, so CAL written together with ADON counts as 0 cycles after
  // power-up.
  if ((old & kAdon) == 0) {
    powered_at_ = now();
  }
  if (rules_ != nullptr) {
    if ((old & kAdon) == 0 || (value & kCal) != 0) {
      rules_->adc_clock_used(cr2_name_.c_str(), value);
    }
    const Cycles settled = board_cycles(2, rcc_.adcclk_hz());
    if ((value & kCal) != 0 && ((old & kAdon) == 0 || now() - powered_at_ < settled)) {
      rules_->broke(RuleId::adc_calibration_early, cr2_name_.c_str(), value,
                    "CAL " + std::to_string(now() - powered_at_) + " cycles after power-up, " +
                        std::to_string(settled) + " needed");
    }
  }
  // Rewriting the same word with ADON set starts a conversion. CAL is never stored, so a write
  // with CAL differs from old and does not count as a repeat.
  const bool again = (old & kAdon) != 0 && (old ^ value) == 0;
  const bool swstart = (next & kSwstart) != 0 && (next & kExttrig) != 0 && (next & kExtsel) == kExtsel;
  cr2_ = next;
  if ((old & kAdon) != 0 && (again || swstart)) {
    start();
  }
}

// Channels 0 to 9 take their 3-bit code from SMPR2, higher ones from SMPR1. Code 7 gives 479 + 25
// = 504 half clocks; with an 8 MHz converter clock that is 31.5 us, or 2016 board cycles.
Cycles Adc::conversion_cycles() const {
  const std::uint32_t ch = channel();
  const std::uint32_t smpr = ch >= 10 ? smpr1_ >> (3 * (ch - 10)) : smpr2_ >> (3 * ch);
  const std::uint32_t half_clocks = kSamplingHalfClocks.at(smpr & 7U) + kConversionHalfClocks;
  return step_cycles(half_clocks, 2 * rcc_.adcclk_hz());
}

void Adc::check_start(std::uint32_t cr2) {
  unsettled_ = now() - powered_at_ < ChipRules::kAdcStabilisation;
  if (rules_ == nullptr) {
    unsettled_ = false;
    return;
  }
  rules_->adc_clock_used(cr2_name_.c_str(), cr2);
  if (unsettled_) {
    rules_->broke(RuleId::adc_unsettled, cr2_name_.c_str(), cr2,
                  "conversion started " + std::to_string(now() - powered_at_) + " cycles after power-up, " +
                      std::to_string(ChipRules::kAdcStabilisation) + " needed: it reads 0x0A5A");
  }
}

void Adc::start() {
  // Comes before SWSTART is cleared, so the rules see the word that caused the start.
  check_start(cr2_);
  cr2_ &= ~kSwstart;
  sr_ |= kStrt;
  conversion_ = conversion_cycles();
  schedule(now() + conversion_);
}

std::uint32_t Adc::dma_read() {
  dr_read();
  return dr_;
}

void Adc::on_deadline(Cycles now) {
  ++conversions_;
  if (unsettled_) {
    dr_ = ChipRules::kUnsettledCount;
  } else {
    dr_ = analog_ ? static_cast<std::uint32_t>(analog_(now) & 0x0FFFU) : 0U;
  }
  // DR and EOC are set before the DMA request, so a dma_read() made during it takes the new count;
  // update_irq() comes last to follow EOC as it then stands.
  sr_ |= kEoc;
  if ((cr2_ & kDma) != 0 && dma_ != nullptr) {
    (void)dma_->request();
  }
  if ((cr2_ & kCont) != 0) {
    // Judged afresh for each continuous conversion, so counts turn real once the converter has
    // settled. The duration stays as start() fixed it, whatever SMPR or the clock became since.
    unsettled_ = rules_ != nullptr && now - powered_at_ < ChipRules::kAdcStabilisation;
    if (rules_ != nullptr) {
      rules_->adc_clock_used(cr2_name_.c_str(), cr2_);
    }
    schedule(now + conversion_);
  }
  update_irq();
}

}  // namespace sim
