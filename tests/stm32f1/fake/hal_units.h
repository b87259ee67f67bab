// The chip's register blocks in ordinary memory, for running the chip
// platform's operations on the host. The unit names point into `fake::chip`.
#ifndef BENCH_TESTS_STM32F1_FAKE_HAL_UNITS_H
#define BENCH_TESTS_STM32F1_FAKE_HAL_UNITS_H

#include "stm32f1/registers.h"

namespace fake {

// Every block the platform touches, all zero until a test sets them.
struct Chip {
  stm32f1::RccRegs rcc;
  stm32f1::FlashRegs flash;
  stm32f1::AfioRegs afio;
  stm32f1::DmaRegs dma1;
  stm32f1::SysTickRegs systick;
  stm32f1::NvicRegs nvic;
  stm32f1::ScbRegs scb;
  GPIO_TypeDef gpio[4];
  ADC_TypeDef adc[3];
  TIM_TypeDef tim6;
  USART_TypeDef usart1;
  USART_TypeDef usart2;
  USART_TypeDef uart4;
};

extern Chip chip;

}  // namespace fake

#define GPIOA (&::fake::chip.gpio[0])
#define GPIOB (&::fake::chip.gpio[1])
#define GPIOC (&::fake::chip.gpio[2])
#define GPIOD (&::fake::chip.gpio[3])
#define DMA1_Channel1 (&::fake::chip.dma1.channel[0])
#define DMA1_Channel2 (&::fake::chip.dma1.channel[1])
#define DMA1_Channel3 (&::fake::chip.dma1.channel[2])
#define DMA1_Channel4 (&::fake::chip.dma1.channel[3])
#define DMA1_Channel5 (&::fake::chip.dma1.channel[4])
#define DMA1_Channel6 (&::fake::chip.dma1.channel[5])
#define DMA1_Channel7 (&::fake::chip.dma1.channel[6])
#define ADC1 (&::fake::chip.adc[0])
#define ADC2 (&::fake::chip.adc[1])
#define ADC3 (&::fake::chip.adc[2])
#define TIM6 (&::fake::chip.tim6)
#define USART1 (&::fake::chip.usart1)
#define USART2 (&::fake::chip.usart2)
#define UART4 (&::fake::chip.uart4)

#endif  // BENCH_TESTS_STM32F1_FAKE_HAL_UNITS_H
