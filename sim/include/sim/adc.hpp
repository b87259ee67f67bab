// An ADC of the STM32F103 (ADC1 to ADC3) at its registers, regular group of
// one channel.
//
// Supported: ADON (0 to 1 powers the converter up and converts nothing; 1
// written again with no other bit of CR2 changed starts a conversion), the
// software start (SWSTART with EXTTRIG and EXTSEL = 111; SWSTART reads back 1
// until the conversion starts), continuous mode (CONT), the DMA request of
// each conversion (CR2.DMA), EOC with its interrupt enable (EOCIE) and STRT,
// the right-aligned 12-bit result in DR from the board's analog source, read
// at the end of the conversion, for the channel in SQ1. The conversion time
// is the channel's sampling time from SMPR1/SMPR2 plus 12.5 converter clocks,
// at ADCCLK as it stands when the conversion starts. SR flags clear by
// writing 0 (rc_w0); a DR read clears EOC. CAL and RSTCAL finish at once.
// The other registers (JOFR, HTR, LTR, SQR1, SQR2, JSQR, JDR) are kept.
// With chip rules (check_with): a conversion started less than tSTAB after
// power-up gives the unsettled count ChipRules::kUnsettledCount, and CAL
// before ADON has been 1 for two converter clocks is reported.
// ADC2 has no DMA request on this chip: its CR2.DMA bit is kept and does
// nothing (the board connects no channel to it).
// Shortcuts: no calibration effect; scan mode,
// injected channels, the analog watchdog, external triggers other than
// SWSTART, left alignment and dual modes are not modelled.
// ADC1 and ADC2 share one interrupt line (ADC1_2): share_line_with() pairs
// them, and the line is high while either has EOC set with EOCIE.
#ifndef BENCH_SIM_ADC_HPP
#define BENCH_SIM_ADC_HPP

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "sim/board.hpp"
#include "sim/bus.hpp"
#include "sim/chip_rules.hpp"
#include "sim/dma.hpp"
#include "sim/nvic.hpp"
#include "sim/rcc.hpp"
#include "sim/registers.hpp"
#include "sim/scheduler.hpp"

namespace sim {

class Adc final : public Model, public DmaPeripheral, public RegisterBlock {
 public:
  // Register offsets.
  static constexpr std::uint32_t kSr = 0x00;
  static constexpr std::uint32_t kCr1 = 0x04;
  static constexpr std::uint32_t kCr2 = 0x08;
  static constexpr std::uint32_t kSmpr1 = 0x0C;
  static constexpr std::uint32_t kSmpr2 = 0x10;
  static constexpr std::uint32_t kJofr1 = 0x14;  // JOFR1..4: 0x14..0x20
  static constexpr std::uint32_t kHtr = 0x24;
  static constexpr std::uint32_t kLtr = 0x28;
  static constexpr std::uint32_t kSqr1 = 0x2C;
  static constexpr std::uint32_t kSqr2 = 0x30;
  static constexpr std::uint32_t kSqr3 = 0x34;
  static constexpr std::uint32_t kJsqr = 0x38;
  static constexpr std::uint32_t kJdr1 = 0x3C;  // JDR1..4: 0x3C..0x48
  static constexpr std::uint32_t kDr = 0x4C;
  // SR.
  static constexpr std::uint32_t kEoc = 1U << 1;
  static constexpr std::uint32_t kStrt = 1U << 4;
  // CR1.
  static constexpr std::uint32_t kEocie = 1U << 5;
  // CR2.
  static constexpr std::uint32_t kAdon = 1U << 0;
  static constexpr std::uint32_t kCont = 1U << 1;
  static constexpr std::uint32_t kCal = 1U << 2;
  static constexpr std::uint32_t kRstcal = 1U << 3;
  static constexpr std::uint32_t kDma = 1U << 8;
  static constexpr std::uint32_t kExtsel = 0x7U << 17;  // all ones (111): SWSTART
  static constexpr std::uint32_t kExttrig = 1U << 20;
  static constexpr std::uint32_t kSwstart = 1U << 22;

  Adc(Scheduler &scheduler, InterruptController &nvic, int irq_source, const Rcc &rcc);

  void set_source(AnalogSource source) { analog_ = std::move(source); }
  // The rules this converter is held to, and its name in reports ("ADC1").
  void check_with(ChipRules *rules, const std::string &name) {
    rules_ = rules;
    cr2_name_ = name + "_CR2";
  }
  // The channel of its DMA request (ADC1's and ADC3's; ADC2 has none).
  void connect_dma(DmaChannel *dma) { dma_ = dma; }
  // `other` drives the same interrupt line as this one (both ways).
  void share_line_with(Adc &other) {
    partner_ = &other;
    other.partner_ = this;
  }

  // RegisterBlock: the rows of kRegisters (adc.cpp).
  std::uint32_t read(std::uint32_t offset) override;
  [[nodiscard]] std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  [[nodiscard]] bool pollable(std::uint32_t offset) const override;

  // The regular channel converted (SQ1).
  [[nodiscard]] std::uint32_t channel() const { return sqr3_ & 0x1FU; }
  // Board cycles of one conversion of that channel at the ADCCLK in force.
  [[nodiscard]] Cycles conversion_cycles() const;
  [[nodiscard]] std::uint64_t conversions() const { return conversions_; }

  // DmaPeripheral.
  std::uint32_t dma_read() override;
  void dma_write(std::uint32_t) override {}
  void dma_channel_enabled() override {}

 private:
  static const RegisterMap<Adc, 20> kRegisters;
  void dr_read();
  void irq_written(std::uint32_t, std::uint32_t) { update_irq(); }
  void cr2_written(std::uint32_t old, std::uint32_t written);

  void on_deadline(Cycles now) override;
  void start();
  void check_start(std::uint32_t cr2);
  [[nodiscard]] bool asks() const { return (cr1_ & kEocie) != 0 && (sr_ & kEoc) != 0; }
  void update_irq() { nvic_.set_level(irq_, asks() || (partner_ != nullptr && partner_->asks())); }

  InterruptController &nvic_;
  int irq_;
  const Rcc &rcc_;
  DmaChannel *dma_ = nullptr;
  Adc *partner_ = nullptr;
  AnalogSource analog_;
  Cycles conversion_ = 1;
  // The register words, at their reset values from kRegisters. SR comes
  // last: kept apart from CR1, the interrupt test stays a test of EOCIE that
  // skips SR (the compiler merges two neighbouring words into one wider test,
  // which costs more on the converter's hot path, where EOCIE is off).
  std::uint32_t cr1_ = 0;
  std::uint32_t cr2_ = 0;
  std::uint32_t smpr1_ = 0;
  std::uint32_t smpr2_ = 0;
  std::uint32_t jofr1_ = 0;
  std::uint32_t jofr2_ = 0;
  std::uint32_t jofr3_ = 0;
  std::uint32_t jofr4_ = 0;
  std::uint32_t htr_ = 0;
  std::uint32_t ltr_ = 0;
  std::uint32_t sqr1_ = 0;
  std::uint32_t sqr2_ = 0;
  std::uint32_t sqr3_ = 0;
  std::uint32_t jsqr_ = 0;
  std::uint32_t jdr1_ = 0;
  std::uint32_t jdr2_ = 0;
  std::uint32_t jdr3_ = 0;
  std::uint32_t jdr4_ = 0;
  std::uint32_t dr_ = 0;
  std::uint32_t sr_ = 0;
  std::uint64_t conversions_ = 0;
  ChipRules *rules_ = nullptr;
  std::string cr2_name_;
  Cycles powered_at_ = kNever;  // when ADON last went from 0 to 1
  bool unsettled_ = false;      // the conversion running started before tSTAB
};

}  // namespace sim

#endif  // BENCH_SIM_ADC_HPP
