// The two 1 kHz sources of the board: the core's SysTick and the basic timer
// TIM6, at their registers. Both run from board time with phases of their own.
#ifndef BENCH_SIM_TIMERS_HPP
#define BENCH_SIM_TIMERS_HPP

#include <cstdint>

#include "sim/bus.hpp"
#include "sim/nvic.hpp"
#include "sim/rcc.hpp"
#include "sim/registers.hpp"
#include "sim/scheduler.hpp"

namespace sim {

// SysTick (CTRL, LOAD, VAL, CALIB at 0xE000E010, as offsets 0x0..0xC here).
// Supported: ENABLE, TICKINT (pends exception 15 at each wrap), CLKSOURCE
// (1: HCLK, 0: HCLK / 8), COUNTFLAG (set at a wrap, cleared by reading CTRL
// or writing VAL), a 24-bit LOAD, VAL counting down from LOAD (read back from
// board time), a VAL write clearing the count so that the next wrap comes a
// whole LOAD + 1 counts later. CALIB reads this part's fixed value: TENMS
// 9000 (1 ms at 9 MHz), SKEW set (TENMS is not an exact 1 ms at every
// clock), NOREF clear (the reference clock, HCLK / 8, is there). The count rate is HCLK as it stands at
// the last CTRL, LOAD or VAL write. LOAD = 0 stops the wraps.
class SysTickTimer final : public Model, public RegisterBlock {
 public:
  static constexpr std::uint32_t kCtrl = 0x0;
  static constexpr std::uint32_t kLoad = 0x4;
  static constexpr std::uint32_t kVal = 0x8;
  static constexpr std::uint32_t kCalib = 0xC;
  static constexpr std::uint32_t kEnable = 1U << 0;
  static constexpr std::uint32_t kTickint = 1U << 1;
  static constexpr std::uint32_t kClksource = 1U << 2;
  static constexpr std::uint32_t kCountflag = 1U << 16;
  static constexpr std::uint32_t kCalibValue = 0x4000'2328U;  // bit 30 SKEW, TENMS = 9000; bit 31 NOREF clear

  SysTickTimer(Scheduler &scheduler, InterruptController &nvic, const Rcc &rcc);

  // The rows of kRegisters (timers.cpp). CTRL (COUNTFLAG cleared by a
  // read) and VAL (counting) cannot be polled.
  std::uint32_t read(std::uint32_t offset) override;
  [[nodiscard]] std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  [[nodiscard]] bool pollable(std::uint32_t offset) const override;

  // Board cycles between two wraps (0 while stopped).
  [[nodiscard]] Cycles period() const { return running() ? period_ : 0; }

 private:
  static const RegisterMap<SysTickTimer, 4> kRegisters;
  void restart(std::uint32_t, std::uint32_t) { restart(); }
  [[nodiscard]] std::uint32_t val() const;
  void val_written(std::uint32_t old, std::uint32_t written);

  void on_deadline(Cycles now) override;
  [[nodiscard]] bool running() const { return (ctrl_ & kEnable) != 0 && load_ != 0; }
  void restart();

  InterruptController &nvic_;
  const Rcc &rcc_;
  // The register words, at their reset values from kRegisters.
  std::uint32_t ctrl_ = 0;
  std::uint32_t load_ = 0;
  std::uint32_t calib_ = 0;
  Cycles per_count_ = 8;
  Cycles period_ = 0;
  Cycles origin_ = 0;  // board time at which the count last stood at 0
};

// A basic timer (TIM6): CR1, CR2, DIER, SR, EGR, CNT, PSC, ARR.
// Supported: an update every (PSC + 1) x (ARR + 1) counts of the timer clock
// (APB1's timer clock, twice PCLK1 when APB1 is divided), UIF set by every
// update and by UG (URS = 0), the interrupt line while UIF and UIE, CNT read
// back from board time while counting.
// Shortcuts: a PSC write takes effect at the next UG only (the chip also
// loads it at an overflow's update); setting CEN starts a whole period from
// then (the chip's counter goes on from where it stopped; the two agree for
// a timer started after UG, as the firmware starts it); the counter does not
// run while ARR = 0. Not modelled: one-pulse mode, UDIS/URS, ARPE (kept),
// the update DMA request and TRGO (CR2 kept), writes to CNT (ignored).
class BasicTimer final : public Model, public RegisterBlock {
 public:
  static constexpr std::uint32_t kCr1 = 0x00;
  static constexpr std::uint32_t kCr2 = 0x04;
  static constexpr std::uint32_t kDier = 0x0C;
  static constexpr std::uint32_t kSr = 0x10;
  static constexpr std::uint32_t kEgr = 0x14;
  static constexpr std::uint32_t kCnt = 0x24;
  static constexpr std::uint32_t kPsc = 0x28;
  static constexpr std::uint32_t kArr = 0x2C;
  static constexpr std::uint32_t kUif = 1U << 0;
  static constexpr std::uint32_t kUie = 1U << 0;
  static constexpr std::uint32_t kCen = 1U << 0;

  BasicTimer(Scheduler &scheduler, InterruptController &nvic, int irq_source, const Rcc &rcc);

  // The rows of kRegisters (timers.cpp); CNT, counting, cannot be polled.
  std::uint32_t read(std::uint32_t offset) override;
  [[nodiscard]] std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  [[nodiscard]] bool pollable(std::uint32_t offset) const override;

  [[nodiscard]] Cycles period() const;
  // Board time of the first start of the counter (CEN set), kNever before.
  [[nodiscard]] Cycles first_start() const { return first_start_; }

 private:
  static const RegisterMap<BasicTimer, 8> kRegisters;
  void irq_written(std::uint32_t, std::uint32_t) { update_irq(); }
  void cr1_written(std::uint32_t old, std::uint32_t written);
  void egr_written(std::uint32_t old, std::uint32_t written);
  [[nodiscard]] std::uint32_t cnt() const;

  void on_deadline(Cycles now) override;
  void update_irq() { nvic_.set_level(irq_, (sr_ & kUif) != 0 && (dier_ & kUie) != 0); }
  void generate_update();

  InterruptController &nvic_;
  int irq_;
  const Rcc &rcc_;
  Cycles per_count_ = 1;
  // The register words, at their reset values from kRegisters.
  std::uint32_t psc_ = 0;
  std::uint32_t active_psc_ = 0;
  std::uint32_t arr_ = 0;
  std::uint32_t cr1_ = 0;
  std::uint32_t cr2_ = 0;
  std::uint32_t dier_ = 0;
  std::uint32_t sr_ = 0;
  Cycles phase_ = 0;  // board time of the last counter restart
  Cycles first_start_ = kNever;
};

}  // namespace sim

#endif  // BENCH_SIM_TIMERS_HPP
