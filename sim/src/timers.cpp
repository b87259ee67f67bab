/*
 * Models SysTick and a basic timer without stepping a counter. Each keeps the time at which its
 * count last stood at 0 and works out the present count from the time elapsed. Only the wrap is a
 * scheduled event: it sets the flag, may raise the interrupt and books the next wrap. A register
 * write that changes the run state or restarts the count must therefore move the deadline too, or
 * the count read and the wrap would drift apart.
 */
#include "sim/timers.hpp"

namespace sim {

// ---------------------------------------------------------------- SysTick

constexpr RegisterMap<SysTickTimer, 4> SysTickTimer::kRegisters{std::array<Register<SysTickTimer>, 4>{{
    {.offset = kCtrl, .word = &SysTickTimer::ctrl_, .rw = kEnable | kTickint | kClksource, .rc = kCountflag,
     .pollable = false, .on_write = &SysTickTimer::restart},
    {.offset = kLoad, .word = &SysTickTimer::load_, .rw = 0x00FF'FFFFU, .on_write = &SysTickTimer::restart},
    {.offset = kVal, .pollable = false, .value = &SysTickTimer::val, .on_write = &SysTickTimer::val_written},
    {.offset = kCalib, .word = &SysTickTimer::calib_, .reset = kCalibValue},
}}};

SysTickTimer::SysTickTimer(Scheduler &scheduler, InterruptController &nvic, const Rcc &rcc)
    : Model(scheduler), nvic_(nvic), rcc_(rcc) {
  kRegisters.reset(*this);
}

// A read through here clears COUNTFLAG in CTRL; peek() is const and leaves it standing.
std::uint32_t SysTickTimer::read(std::uint32_t offset) { return registers::read<kRegisters>(*this, offset); }
std::uint32_t SysTickTimer::peek(std::uint32_t offset) const { return registers::peek<kRegisters>(*this, offset); }
void SysTickTimer::write(std::uint32_t offset, std::uint32_t value) {
  registers::write<kRegisters>(*this, offset, value);
}
bool SysTickTimer::pollable(std::uint32_t offset) const { return registers::pollable<kRegisters>(offset); }

std::uint32_t SysTickTimer::val() const {
  if (!running()) {
    return 0;
  }
  // Counts down from LOAD. With LOAD = 9 the period is 10 counts: the value is 0 at the origin, 9
  // one count later, 1 after nine counts and 0 again after ten.
  const Cycles counts = (now() - origin_) / per_count_ % (static_cast<Cycles>(load_) + 1);
  return counts == 0 ? 0U : load_ + 1U - static_cast<std::uint32_t>(counts);
}

// Any write clears the count (the next wrap is a whole period away) and
// COUNTFLAG.
void SysTickTimer::val_written(std::uint32_t, std::uint32_t) {
  ctrl_ &= ~kCountflag;
  // Moved before restart(), which measures from it and so books a whole period.
  origin_ = now();
  restart();
}

// Also the hook for CTRL and LOAD. It leaves origin_ alone, so those writes keep the phase of the
// count.
void SysTickTimer::restart() {
  // Without CLKSOURCE the timer counts once in eight core cycles.
  per_count_ = (ctrl_ & kClksource) != 0 ? rcc_.core_cycle() : 8 * rcc_.core_cycle();
  period_ = static_cast<Cycles>(load_ + 1) * per_count_;
  if (!running()) {
    schedule(kNever);
    return;
  }
  // The next wrap: a whole period after the count last stood at 0.
  const Cycles since = now() - origin_;
  // Lands strictly after now. With origin 0 and a period of 100, both 200 and 250 give 300.
  schedule(origin_ + (since / period_ + 1) * period_);
}

void SysTickTimer::on_deadline(Cycles now) {
  // Set whether or not the interrupt is enabled, so firmware can poll for the wrap.
  ctrl_ |= kCountflag;
  if ((ctrl_ & kTickint) != 0) {
    nvic_.pulse(InterruptController::kSysTick);
  }
  origin_ = now;
  schedule(now + period_);
}

// ---------------------------------------------------------------- TIM6

// Reset values 0 (ARR's too: write it before counting); SR's UIF is rc_w0.
constexpr RegisterMap<BasicTimer, 8> BasicTimer::kRegisters{std::array<Register<BasicTimer>, 8>{{
    {.offset = kCr1, .word = &BasicTimer::cr1_, .rw = 0x8FU, .on_write = &BasicTimer::cr1_written},
    {.offset = kCr2, .word = &BasicTimer::cr2_, .rw = 0x70U},
    {.offset = kDier, .word = &BasicTimer::dier_, .rw = 0x101U, .on_write = &BasicTimer::irq_written},
    {.offset = kSr, .word = &BasicTimer::sr_, .w0c = kUif, .on_write = &BasicTimer::irq_written},
    {.offset = kEgr, .on_write = &BasicTimer::egr_written},
    {.offset = kCnt, .pollable = false, .value = &BasicTimer::cnt},
    {.offset = kPsc, .word = &BasicTimer::psc_, .rw = 0xFFFFU},
    {.offset = kArr, .word = &BasicTimer::arr_, .rw = 0xFFFFU},
}}};

BasicTimer::BasicTimer(Scheduler &scheduler, InterruptController &nvic, int irq_source, const Rcc &rcc)
    : Model(scheduler), nvic_(nvic), irq_(irq_source), rcc_(rcc) {
  kRegisters.reset(*this);
}

std::uint32_t BasicTimer::read(std::uint32_t offset) { return registers::read<kRegisters>(*this, offset); }
std::uint32_t BasicTimer::peek(std::uint32_t offset) const { return registers::peek<kRegisters>(*this, offset); }
void BasicTimer::write(std::uint32_t offset, std::uint32_t value) {
  registers::write<kRegisters>(*this, offset, value);
}
bool BasicTimer::pollable(std::uint32_t offset) const { return registers::pollable<kRegisters>(offset); }

std::uint32_t BasicTimer::cnt() const {
  // A stopped timer reads 0 rather than the count it had reached, and ARR = 0 means it does not
  // count.
  if ((cr1_ & kCen) == 0 || arr_ == 0) {
    return 0;
  }
  // Whole ticks only. With one cycle per count, a prescaler of 71 and ARR = 999, 36,000 cycles
  // after the phase give 500, and 72,000 give 0 again.
  const Cycles ticks = (now() - phase_) / per_count_ / (active_psc_ + 1);
  return static_cast<std::uint32_t>(ticks % (static_cast<Cycles>(arr_) + 1));
}

// UG: an update event.
void BasicTimer::egr_written(std::uint32_t, std::uint32_t written) {
  if ((written & 1U) != 0) {
    generate_update();
  }
}

Cycles BasicTimer::period() const {
  // Prescaler and ARR both count from 0, hence the added ones: 71 and 999 give 72 x 1000 counts.
  return static_cast<Cycles>(active_psc_ + 1) * (static_cast<Cycles>(arr_) + 1) * per_count_;
}

void BasicTimer::generate_update() {
  // A PSC write takes effect through this copy; until then cnt() and period() go on with the old
  // prescaler.
  active_psc_ = psc_;
  per_count_ = board_cycles(1, rcc_.tim_apb1_hz());
  sr_ |= kUif;
  phase_ = now();
  // A stopped timer gets the flag and the new prescaler but no deadline.
  if ((cr1_ & kCen) != 0 && arr_ != 0) {
    schedule(phase_ + period());
  }
  update_irq();
}

void BasicTimer::cr1_written(std::uint32_t old, std::uint32_t) {
  // Compares old and new, so writing CR1 again with CEN still set does not restart the period.
  const bool was_on = (old & kCen) != 0;
  const bool on = (cr1_ & kCen) != 0;
  if (on && !was_on) {
    // A whole period from now: right after UG, where the counter stands at
    // 0; a counter stopped mid-period is not resumed (see the header).
    per_count_ = board_cycles(1, rcc_.tim_apb1_hz());
    phase_ = now();
    // Keeps the time of the first start only; later starts leave it unchanged.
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
  // Computed afresh at each wrap, so the next deadline uses the ARR in force now.
  schedule(now + period());
  update_irq();
}

}  // namespace sim
