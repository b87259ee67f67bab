// An ADC of the STM32F103 (ADC1 to ADC3), regular group of one channel.
//
// Supported: ADON, continuous mode (CONT), software start, the DMA request of
// each conversion (CR2.DMA), EOC with its interrupt enable (EOCIE), the
// right-aligned 12-bit result in DR from the board's analog source, the
// conversion time given by the platform (sampling time + 12.5 converter
// clocks, times the converter's clock divider, in board cycles).
// Shortcuts: the first conversion after the start also takes one conversion
// time (no power-up delay, no calibration); the analog value is taken at the
// end of the conversion; scan mode, injected channels, the analog watchdog,
// external triggers, left alignment and dual modes are not modelled.
// ADC1 and ADC2 share one interrupt line (ADC1_2): share_line_with() pairs
// them, and the line is high while either has EOC set with EOCIE.
#ifndef BENCH_SIM_ADC_HPP
#define BENCH_SIM_ADC_HPP

#include <cstdint>
#include <utility>

#include "sim/board.hpp"
#include "sim/dma.hpp"
#include "sim/nvic.hpp"
#include "sim/scheduler.hpp"

namespace sim {

class Adc final : public Model, public DmaPeripheral {
 public:
  // SR.
  static constexpr std::uint32_t kEoc = 1U << 1;
  static constexpr std::uint32_t kStrt = 1U << 4;
  // CR1.
  static constexpr std::uint32_t kEocie = 1U << 5;
  // CR2.
  static constexpr std::uint32_t kAdon = 1U << 0;
  static constexpr std::uint32_t kCont = 1U << 1;
  static constexpr std::uint32_t kDma = 1U << 8;

  Adc(Scheduler &scheduler, InterruptController &nvic, int irq_source);

  void set_source(AnalogSource source) { analog_ = std::move(source); }
  void set_conversion_cycles(Cycles cycles) { conversion_ = cycles > 0 ? cycles : 1; }
  [[nodiscard]] Cycles conversion_cycles() const { return conversion_; }
  void connect_dma(DmaChannel *dma) { dma_ = dma; }
  // `other` drives the same interrupt line as this one (both ways).
  void share_line_with(Adc &other) {
    partner_ = &other;
    other.partner_ = this;
  }

  [[nodiscard]] std::uint32_t sr() const { return sr_; }
  void write_sr(std::uint32_t value);  // software clears a flag by writing 0
  [[nodiscard]] std::uint32_t cr1() const { return cr1_; }
  void write_cr1(std::uint32_t value);
  [[nodiscard]] std::uint32_t cr2() const { return cr2_; }
  void write_cr2(std::uint32_t value);
  std::uint32_t read_dr();
  // The regular channel converted (SQ1).
  void set_channel(std::uint32_t channel) { channel_ = channel; }
  [[nodiscard]] std::uint32_t channel() const { return channel_; }

  // Software start of the regular group; needs ADON.
  void start();
  [[nodiscard]] std::uint64_t conversions() const { return conversions_; }

  // DmaPeripheral.
  std::uint32_t dma_read() override;
  void dma_write(std::uint32_t) override {}
  void dma_channel_enabled() override {}

 private:
  void on_deadline(Cycles now) override;
  [[nodiscard]] bool asks() const { return (cr1_ & kEocie) != 0 && (sr_ & kEoc) != 0; }
  void update_irq() { nvic_.set_level(irq_, asks() || (partner_ != nullptr && partner_->asks())); }

  InterruptController &nvic_;
  int irq_;
  DmaChannel *dma_ = nullptr;
  Adc *partner_ = nullptr;
  AnalogSource analog_;
  Cycles conversion_ = 1512;
  std::uint32_t sr_ = 0;
  std::uint32_t cr1_ = 0;
  std::uint32_t cr2_ = 0;
  std::uint32_t dr_ = 0;
  std::uint32_t channel_ = 0;
  std::uint64_t conversions_ = 0;
};

}  // namespace sim

#endif  // BENCH_SIM_ADC_HPP
