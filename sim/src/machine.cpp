#include "sim/machine.hpp"

namespace sim {

namespace {

constexpr int line_source(int irq) { return InterruptController::line(irq); }

}  // namespace

Machine::Machine()
    : systick(scheduler, nvic),
      tim6(scheduler, nvic, line_source(kIrqTim6)),
      adc1(scheduler, nvic, line_source(kIrqAdc1_2)),
      adc2(scheduler, nvic, line_source(kIrqAdc1_2)),
      adc3(scheduler, nvic, line_source(kIrqAdc3)),
      usart1(scheduler, nvic, line_source(kIrqUsart1), 1),
      usart2(scheduler, nvic, line_source(kIrqUsart2), 2),
      uart4(scheduler, nvic, line_source(kIrqUart4), 4),
      dma1_{DmaChannel{nvic, line_source(kIrqDma1Channel1 + 0)}, DmaChannel{nvic, line_source(kIrqDma1Channel1 + 1)},
            DmaChannel{nvic, line_source(kIrqDma1Channel1 + 2)}, DmaChannel{nvic, line_source(kIrqDma1Channel1 + 3)},
            DmaChannel{nvic, line_source(kIrqDma1Channel1 + 4)}, DmaChannel{nvic, line_source(kIrqDma1Channel1 + 5)},
            DmaChannel{nvic, line_source(kIrqDma1Channel1 + 6)}},
      gpio_{GpioPort{'A'}, GpioPort{'B'}, GpioPort{'C'}, GpioPort{'D'}} {
  adc1.share_line_with(adc2);
  adc1.connect_dma(&dma1(1));
  dma1(1).connect(&adc1);
  usart1.connect_dma(&dma1(5), &dma1(4));
  dma1(4).connect(&usart1);
  dma1(5).connect(&usart1);
  usart2.connect_dma(&dma1(6), &dma1(7));
  dma1(6).connect(&usart2);
  dma1(7).connect(&usart2);
  usart1.set_listener(this);
  usart2.set_listener(this);
  for (GpioPort &port : gpio_) {
    port.set_listener(this);
  }
}

void Machine::on_usart_tx(const Usart &usart, std::uint8_t byte, Cycles t) {
  if (events_ != nullptr) {
    events_->on_line_byte(LineByte{t, &usart == &usart1 ? Line::console : Line::module, Direction::tx, byte});
  }
}

void Machine::on_usart_rx(const Usart &usart, std::uint8_t byte, Cycles t) {
  if (events_ != nullptr) {
    events_->on_line_byte(LineByte{t, &usart == &usart1 ? Line::console : Line::module, Direction::rx, byte});
  }
}

void Machine::on_usart_rx_error(const Usart &usart, RxError error, Cycles t) {
  if (events_ != nullptr) {
    events_->on_line_error(LineError{t, &usart == &usart1 ? Line::console : Line::module, error});
  }
}

void Machine::on_pin_change(const GpioPort &port, std::uint8_t pin, bool level) {
  const PinChange change{now(), port.name(), pin, level};
  if (pin_history_.size() < kPinHistoryKept) {
    pin_history_.push_back(change);
  }
  ++pin_changes_;
  if (events_ != nullptr) {
    events_->on_pin_change(change);
  }
}

}  // namespace sim
