#include "sim/adc.hpp"

namespace sim {

Adc::Adc(Scheduler &scheduler, InterruptController &nvic, int irq_source)
    : Model(scheduler), nvic_(nvic), irq_(irq_source), analog_(constant_count(2048)) {}

void Adc::write_sr(std::uint32_t value) {
  sr_ &= value;
  update_irq();
}

void Adc::write_cr1(std::uint32_t value) {
  cr1_ = value;
  update_irq();
}

void Adc::write_cr2(std::uint32_t value) {
  cr2_ = value;
  if ((cr2_ & kAdon) == 0) {
    sr_ &= ~kStrt;
    schedule(kNever);
  }
}

std::uint32_t Adc::read_dr() {
  sr_ &= ~kEoc;
  update_irq();
  return dr_;
}

void Adc::start() {
  if ((cr2_ & kAdon) == 0) {
    return;
  }
  sr_ |= kStrt;
  schedule(now() + conversion_);
}

std::uint32_t Adc::dma_read() {
  sr_ &= ~kEoc;
  update_irq();
  return dr_;
}

void Adc::on_deadline(Cycles now) {
  ++conversions_;
  dr_ = analog_ ? static_cast<std::uint32_t>(analog_(now) & 0x0FFFU) : 0U;
  sr_ |= kEoc;
  if ((cr2_ & kDma) != 0 && dma_ != nullptr) {
    (void)dma_->request();
  }
  if ((cr2_ & kCont) != 0) {
    schedule(now + conversion_);
  } else {
    sr_ &= ~kStrt;
  }
  update_irq();
}

}  // namespace sim
