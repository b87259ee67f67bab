// The two 1 kHz sources of the board: the core's SysTick and the basic timer
// TIM6. Both run from board time with phases of their own.
#ifndef BENCH_SIM_TIMERS_HPP
#define BENCH_SIM_TIMERS_HPP

#include <cstdint>

#include "sim/nvic.hpp"
#include "sim/scheduler.hpp"

namespace sim {

// SysTick (CTRL, LOAD, VAL). Supported: the reload period LOAD + 1 counts of
// its clock, TICKINT pending exception 15 at each wrap, a restart of the
// count on a VAL write. The clock is the core clock (CLKSOURCE = 1); the
// platform gives the board cycles per count, so an 8 MHz core counts once
// every 8 board cycles. Not modelled: the HCLK/8 source, COUNTFLAG, reading
// VAL.
class SysTickTimer final : public Model {
 public:
  SysTickTimer(Scheduler &scheduler, InterruptController &nvic) : Model(scheduler), nvic_(nvic) {}

  // LOAD, the board cycles per count, ENABLE and TICKINT; the count restarts.
  void configure(std::uint32_t load, Cycles cycles_per_count, bool enable, bool tickint);
  [[nodiscard]] Cycles period() const { return period_; }
  [[nodiscard]] std::uint32_t load() const { return load_; }
  [[nodiscard]] bool enabled() const { return enabled_; }

 private:
  void on_deadline(Cycles now) override;

  InterruptController &nvic_;
  std::uint32_t load_ = 0;
  Cycles period_ = 0;
  bool enabled_ = false;
  bool tickint_ = false;
};

// A basic timer (TIM6): CR1.CEN, DIER.UIE, SR.UIF, EGR.UG, PSC, ARR.
// Supported: an update every (PSC + 1) x (ARR + 1) counts of the timer clock,
// UIF set by every update and by UG (URS = 0), the interrupt line while UIF
// and UIE. The platform gives the board cycles per timer-clock count.
// Shortcuts: a PSC write takes effect at the next UG only (the chip also
// loads it at an overflow's update); setting CEN starts a whole period from
// then (the chip's counter goes on from where it stopped; the two agree for
// a timer started after UG, as the firmware starts it). Not modelled: reading
// CNT, one-pulse mode, UDIS/URS, ARPE, the update DMA request and TRGO
// (recorded only).
class BasicTimer final : public Model {
 public:
  static constexpr std::uint32_t kUif = 1U << 0;
  static constexpr std::uint32_t kUie = 1U << 0;
  static constexpr std::uint32_t kCen = 1U << 0;

  BasicTimer(Scheduler &scheduler, InterruptController &nvic, int irq_source)
      : Model(scheduler), nvic_(nvic), irq_(irq_source) {}

  void set_clock(Cycles cycles_per_count) { cycles_per_count_ = cycles_per_count > 0 ? cycles_per_count : 1; }
  void write_psc(std::uint32_t value) { psc_ = value & 0xFFFFU; }
  void write_arr(std::uint32_t value) { arr_ = value & 0xFFFFU; }
  [[nodiscard]] std::uint32_t psc() const { return active_psc_; }
  [[nodiscard]] std::uint32_t arr() const { return arr_; }
  // EGR.UG: counter and prescaler restart, PSC loaded, UIF set.
  void generate_update();
  void write_cr1(std::uint32_t value);
  [[nodiscard]] std::uint32_t cr1() const { return cr1_; }
  void write_dier(std::uint32_t value);
  [[nodiscard]] std::uint32_t dier() const { return dier_; }
  [[nodiscard]] std::uint32_t sr() const { return sr_; }
  void write_sr(std::uint32_t value);  // rc_w0
  void set_cr2(std::uint32_t value) { cr2_ = value; }
  [[nodiscard]] std::uint32_t cr2() const { return cr2_; }
  [[nodiscard]] Cycles period() const { return static_cast<Cycles>(active_psc_ + 1) * (arr_ + 1) * cycles_per_count_; }

 private:
  void on_deadline(Cycles now) override;
  void update_irq() { nvic_.set_level(irq_, (sr_ & kUif) != 0 && (dier_ & kUie) != 0); }

  InterruptController &nvic_;
  int irq_;
  Cycles cycles_per_count_ = 1;
  std::uint32_t psc_ = 0;
  std::uint32_t active_psc_ = 0;
  std::uint32_t arr_ = 0;
  std::uint32_t cr1_ = 0;
  std::uint32_t cr2_ = 0;
  std::uint32_t dier_ = 0;
  std::uint32_t sr_ = 0;
  Cycles phase_ = 0;  // board time of the last counter restart
};

}  // namespace sim

#endif  // BENCH_SIM_TIMERS_HPP
