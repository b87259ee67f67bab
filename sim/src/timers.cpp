#include "sim/timers.hpp"

namespace sim {

// ---------------------------------------------------------------- SysTick

std::uint32_t SysTickTimer::read(std::uint32_t offset) {
  const std::uint32_t value = peek(offset);
  if (offset == kCtrl) {
    ctrl_ &= ~kCountflag;
  }
  return value;
}

std::uint32_t SysTickTimer::peek(std::uint32_t offset) const {
  switch (offset) {
    case kCtrl:
      return ctrl_;
    case kLoad:
      return load_;
    case kVal: {
      if (!running()) {
        return 0;
      }
      const Cycles counts = (now() - origin_) / per_count_ % (static_cast<Cycles>(load_) + 1);
      return counts == 0 ? 0U : load_ + 1U - static_cast<std::uint32_t>(counts);
    }
    case kCalib:
      return kCalibValue;
    default:
      return 0;
  }
}

void SysTickTimer::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kCtrl:
      ctrl_ = (ctrl_ & kCountflag) | (value & (kEnable | kTickint | kClksource));
      break;
    case kLoad:
      load_ = value & 0x00FF'FFFFU;
      break;
    case kVal:
      ctrl_ &= ~kCountflag;
      origin_ = now();
      break;
    default:
      return;
  }
  restart();
}

void SysTickTimer::restart() {
  per_count_ = (ctrl_ & kClksource) != 0 ? rcc_.core_cycle() : 8 * rcc_.core_cycle();
  period_ = static_cast<Cycles>(load_ + 1) * per_count_;
  if (!running()) {
    schedule(kNever);
    return;
  }
  // The next wrap: a whole period after the count last stood at 0.
  const Cycles since = now() - origin_;
  schedule(origin_ + (since / period_ + 1) * period_);
}

void SysTickTimer::on_deadline(Cycles now) {
  ctrl_ |= kCountflag;
  if ((ctrl_ & kTickint) != 0) {
    nvic_.pulse(InterruptController::kSysTick);
  }
  origin_ = now;
  schedule(now + period_);
}

// ---------------------------------------------------------------- TIM6

std::uint32_t BasicTimer::peek(std::uint32_t offset) const {
  switch (offset) {
    case kCr1:
      return cr1_;
    case kCr2:
      return cr2_;
    case kDier:
      return dier_;
    case kSr:
      return sr_;
    case kCnt: {
      if ((cr1_ & kCen) == 0 || arr_ == 0) {
        return 0;
      }
      const Cycles ticks = (now() - phase_) / per_count_ / (active_psc_ + 1);
      return static_cast<std::uint32_t>(ticks % (static_cast<Cycles>(arr_) + 1));
    }
    case kPsc:
      return psc_;
    case kArr:
      return arr_;
    default:
      return 0;
  }
}

void BasicTimer::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kCr1:
      write_cr1(value & 0x8FU);
      break;
    case kCr2:
      cr2_ = value & 0x70U;
      break;
    case kDier:
      dier_ = value & 0x101U;
      update_irq();
      break;
    case kSr:
      // rc_w0: a 0 clears UIF, a 1 leaves it.
      sr_ &= value | ~kUif;
      update_irq();
      break;
    case kEgr:
      if ((value & 1U) != 0) {
        generate_update();
      }
      break;
    case kPsc:
      psc_ = value & 0xFFFFU;
      break;
    case kArr:
      arr_ = value & 0xFFFFU;
      break;
    default:
      break;
  }
}

Cycles BasicTimer::period() const {
  return static_cast<Cycles>(active_psc_ + 1) * (static_cast<Cycles>(arr_) + 1) * per_count_;
}

void BasicTimer::generate_update() {
  active_psc_ = psc_;
  per_count_ = board_cycles(1, rcc_.tim_apb1_hz());
  sr_ |= kUif;
  phase_ = now();
  if ((cr1_ & kCen) != 0 && arr_ != 0) {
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
    per_count_ = board_cycles(1, rcc_.tim_apb1_hz());
    phase_ = now();
    if (first_start_ == kNever) {
      first_start_ = phase_;
    }
    schedule(arr_ != 0 ? phase_ + period() : kNever);
  } else if (!on) {
    schedule(kNever);
  }
}

void BasicTimer::on_deadline(Cycles now) {
  sr_ |= kUif;
  phase_ = now;
  schedule(now + period());
  update_irq();
}

}  // namespace sim
