/*
 * Puts the chip together: it builds the units around one scheduler and one interrupt controller,
 * wires them to each other and maps them on the bus. After that the machine is a listener, passing
 * on line bytes, line errors and pin changes to an event sink when one is set.
 */
#include "sim/machine.hpp"

namespace sim {

namespace {

constexpr int line_source(int irq) { return InterruptController::line(irq); }
constexpr std::uint32_t kPage = 0x400;

}  // namespace

// C++ builds members in the order the class declares them, not the order of this list. ADC1 and
// ADC2 are given the same interrupt line, ADC3 has its own.
Machine::Machine()
    : rcc(scheduler),
      scb(nvic),
      systick(scheduler, nvic, rcc),
      tim6(scheduler, nvic, line_source(kIrqTim6), rcc),
      adc1(scheduler, nvic, line_source(kIrqAdc1_2), rcc),
      adc2(scheduler, nvic, line_source(kIrqAdc1_2), rcc),
      adc3(scheduler, nvic, line_source(kIrqAdc3), rcc),
      usart1(scheduler, nvic, line_source(kIrqUsart1), 1, rcc, Usart::Clock::apb2),
      usart2(scheduler, nvic, line_source(kIrqUsart2), 2, rcc, Usart::Clock::apb1),
      uart4(scheduler, nvic, line_source(kIrqUart4), 4, rcc, Usart::Clock::apb1),
      dma1_{DmaChannel{nvic, line_source(kIrqDma1Channel1 + 0)}, DmaChannel{nvic, line_source(kIrqDma1Channel1 + 1)},
            DmaChannel{nvic, line_source(kIrqDma1Channel1 + 2)}, DmaChannel{nvic, line_source(kIrqDma1Channel1 + 3)},
            DmaChannel{nvic, line_source(kIrqDma1Channel1 + 4)}, DmaChannel{nvic, line_source(kIrqDma1Channel1 + 5)},
            DmaChannel{nvic, line_source(kIrqDma1Channel1 + 6)}},
      dma1_registers_(dma1_),
      gpio_{GpioPort{'A', scheduler}, GpioPort{'B', scheduler}, GpioPort{'C', scheduler}, GpioPort{'D', scheduler}},
      system_control_(systick, nvic, scb) {
  // The rules get their clock and flash sources before the units that call them are told about the
  // rules.
  rules.connect(rcc, flash);
  rcc.check_with(&rules);
  flash.check_with(&rules);
  adc1.check_with(&rules, "ADC1");
  adc2.check_with(&rules, "ADC2");
  adc3.check_with(&rules, "ADC3");
  adc1.share_line_with(adc2);
  // Each DMA link is made both ways: the unit needs the channel to ask for transfers, and the
  // channel needs the unit to move its data. A channel with no unit connected refuses requests.
  adc1.connect_dma(&dma1(1));
  dma1(1).connect(&adc1);
  // The receive channel comes first, then the transmit channel. The chip fixes which channel
  // serves which unit.
  usart1.connect_dma(&dma1(5), &dma1(4));
  dma1(4).connect(&usart1);
  dma1(5).connect(&usart1);
  usart2.connect_dma(&dma1(6), &dma1(7));
  dma1(6).connect(&usart2);
  dma1(7).connect(&usart2);
  for (DmaChannel &ch : dma1_) {
    // Without a bus the first transfer would end as unmapped, stop the channel and set its error
    // flag.
    ch.connect_bus(&bus_);
  }
  // UART4 gets no listener, so its bytes never reach the event sink.
  usart1.set_listener(this);
  usart2.set_listener(this);
  for (GpioPort &port : gpio_) {
    port.set_listener(this);
  }

  // The memory map, each unit behind its clock enable (bit numbers of
  // AHBENR, APB2ENR and APB1ENR).
  bus_.map_peripheral(address::kTim6, kPage, tim6, rcc.apb1_gate(4));
  bus_.map_peripheral(address::kUsart2, kPage, usart2, rcc.apb1_gate(17));
  bus_.map_peripheral(address::kUart4, kPage, uart4, rcc.apb1_gate(19));
  bus_.map_peripheral(address::kPwr, kPage, pwr, rcc.apb1_gate(28));
  bus_.map_peripheral(address::kAfio, kPage, afio, rcc.apb2_gate(0));
  for (unsigned p = 0; p < gpio_.size(); ++p) {
    // Page and enable bit both follow the port's index: port C, index 2, sits 0x800 above port A
    // and uses bit 4.
    bus_.map_peripheral(address::kGpioA + p * kPage, kPage, gpio_.at(p), rcc.apb2_gate(2 + p));
  }
  bus_.map_peripheral(address::kAdc1, kPage, adc1, rcc.apb2_gate(9));
  bus_.map_peripheral(address::kAdc2, kPage, adc2, rcc.apb2_gate(10));
  bus_.map_peripheral(address::kUsart1, kPage, usart1, rcc.apb2_gate(14));
  bus_.map_peripheral(address::kAdc3, kPage, adc3, rcc.apb2_gate(15));
  bus_.map_peripheral(address::kDma1, kPage, dma1_registers_, rcc.ahb_gate(0));
  // RCC has no gate because it holds the enables of the others, and must answer while they are all
  // off.
  bus_.map_peripheral(address::kRcc, kPage, rcc);
  bus_.map_peripheral(address::kFlash, kPage, flash, rcc.ahb_gate(4));
  // System control lies outside the peripheral pages, so it has its own mapping, also without a
  // gate.
  bus_.map_system_control(system_control_);
}

void Machine::on_usart_tx(const Usart &usart, std::uint8_t byte, Cycles t) {
  if (events_ != nullptr) {
    // The unit is told by its address. Only two units have this listener, so one that is not
    // usart1 is usart2, the module line.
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
  // The history stops at kPinHistoryKept entries but the counter below goes on, so it can exceed
  // the history's size.
  if (pin_history_.size() < kPinHistoryKept) {
    pin_history_.push_back(change);
  }
  ++pin_changes_;
  if (events_ != nullptr) {
    events_->on_pin_change(change);
  }
}

}  // namespace sim
