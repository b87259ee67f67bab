#include "sim/timers.hpp"

namespace sim {

void SysTickTimer::configure(std::uint32_t load, Cycles cycles_per_count, bool enable, bool tickint) {
  load_ = load & 0x00FF'FFFFU;
  period_ = static_cast<Cycles>(load_ + 1) * (cycles_per_count > 0 ? cycles_per_count : 1);
  enabled_ = enable && load_ != 0;
  tickint_ = tickint;
  schedule(enabled_ ? now() + period_ : kNever);
}

void SysTickTimer::on_deadline(Cycles now) {
  if (tickint_) {
    nvic_.pulse(InterruptController::kSysTick);
  }
  schedule(now + period_);
}

void BasicTimer::generate_update() {
  active_psc_ = psc_;
  sr_ |= kUif;
  phase_ = now();
  if ((cr1_ & kCen) != 0) {
    schedule(phase_ + period());
  }
  update_irq();
}

void BasicTimer::write_cr1(std::uint32_t value) {
  const bool was_on = (cr1_ & kCen) != 0;
  cr1_ = value;
  const bool on = (cr1_ & kCen) != 0;
  if (on && !was_on) {
    // A whole period from now: right after UG, where the counter stands at
    // 0; a counter stopped mid-period is not resumed (see the header).
    phase_ = now();
    schedule(phase_ + period());
  } else if (!on) {
    schedule(kNever);
  }
}

void BasicTimer::write_dier(std::uint32_t value) {
  dier_ = value;
  update_irq();
}

void BasicTimer::write_sr(std::uint32_t value) {
  sr_ &= value;
  update_irq();
}

void BasicTimer::on_deadline(Cycles now) {
  sr_ |= kUif;
  phase_ = now;
  schedule(now + period());
  update_irq();
}

}  // namespace sim
