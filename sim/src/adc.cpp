#include "sim/adc.hpp"

namespace sim {

namespace {

// Writable bits of each register word, SR .. DR.
constexpr std::array<std::uint32_t, 20> kWritable = {
    0x1FU,        0x00CF'FFFFU, 0x00FE'F90FU, 0x00FF'FFFFU, 0x3FFF'FFFFU, 0xFFFU, 0xFFFU, 0xFFFU, 0xFFFU, 0xFFFU,
    0xFFFU,       0x00FF'FFFFU, 0x3FFF'FFFFU, 0x3FFF'FFFFU, 0x003F'FFFFU, 0,      0,      0,      0,      0};
// Sampling times in half converter clocks, by SMP code.
constexpr std::array<std::uint32_t, 8> kSamplingHalfClocks = {3, 15, 27, 57, 83, 111, 143, 479};
constexpr std::uint32_t kConversionHalfClocks = 25;  // 12.5 clocks
constexpr std::uint32_t kHtrReset = 0xFFFU;

}  // namespace

Adc::Adc(Scheduler &scheduler, InterruptController &nvic, int irq_source, const Rcc &rcc)
    : Model(scheduler), nvic_(nvic), irq_(irq_source), rcc_(rcc), analog_(constant_count(2048)) {
  reg(kHtr) = kHtrReset;
}

std::uint32_t Adc::read(std::uint32_t offset) {
  if (offset == kDr) {
    return dma_read();
  }
  return peek(offset);
}

std::uint32_t Adc::peek(std::uint32_t offset) const {
  return offset / 4 < regs_.size() ? regs_.at(offset / 4) : 0U;
}

void Adc::write(std::uint32_t offset, std::uint32_t value) {
  if (offset / 4 >= regs_.size()) {
    return;
  }
  switch (offset) {
    case kSr:
      reg(kSr) &= value | ~kWritable.at(0);
      update_irq();
      break;
    case kCr1:
      reg(kCr1) = value & kWritable.at(1);
      update_irq();
      break;
    case kCr2:
      write_cr2(value & kWritable.at(2));
      break;
    default:
      reg(offset) = value & kWritable.at(offset / 4);
      break;
  }
}

void Adc::write_cr2(std::uint32_t value) {
  const std::uint32_t old = cr2();
  std::uint32_t next = value & ~(kCal | kRstcal);  // calibration finishes at once
  if ((next & kAdon) == 0) {
    reg(kCr2) = next & ~kSwstart;
    reg(kSr) &= ~kStrt;
    powered_at_ = kNever;
    schedule(kNever);
    return;
  }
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
  const bool again = (old & kAdon) != 0 && (old ^ value) == 0;
  const bool swstart = (next & kSwstart) != 0 && (next & kExttrig) != 0 && (next & kExtsel) == kExtsel;
  reg(kCr2) = next;
  if ((old & kAdon) != 0 && (again || swstart)) {
    start();
  }
}

Cycles Adc::conversion_cycles() const {
  const std::uint32_t ch = channel();
  const std::uint32_t smpr = ch >= 10 ? regs_.at(kSmpr1 / 4) >> (3 * (ch - 10)) : regs_.at(kSmpr2 / 4) >> (3 * ch);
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
  check_start(cr2());
  reg(kCr2) &= ~kSwstart;
  reg(kSr) |= kStrt;
  conversion_ = conversion_cycles();
  schedule(now() + conversion_);
}

std::uint32_t Adc::dma_read() {
  reg(kSr) &= ~kEoc;
  update_irq();
  return reg(kDr);
}

void Adc::on_deadline(Cycles now) {
  ++conversions_;
  if (unsettled_) {
    reg(kDr) = ChipRules::kUnsettledCount;
  } else {
    reg(kDr) = analog_ ? static_cast<std::uint32_t>(analog_(now) & 0x0FFFU) : 0U;
  }
  reg(kSr) |= kEoc;
  if ((cr2() & kDma) != 0 && dma_ != nullptr) {
    (void)dma_->request();
  }
  if ((cr2() & kCont) != 0) {
    unsettled_ = rules_ != nullptr && now - powered_at_ < ChipRules::kAdcStabilisation;
    if (rules_ != nullptr) {
      rules_->adc_clock_used(cr2_name_.c_str(), cr2());
    }
    schedule(now + conversion_);
  }
  update_irq();
}

}  // namespace sim
