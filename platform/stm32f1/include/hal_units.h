// The chip's register blocks and unit names for the platform API. Each unit
// name is a pointer to the unit's registers at its address on the bus.
#ifndef BENCH_STM32F1_HAL_UNITS_H
#define BENCH_STM32F1_HAL_UNITS_H

#include <cstdint>

#include "stm32f1/registers.h"

namespace stm32f1 {
template <typename Block>
inline Block *Unit(uintptr_t address) {
  return reinterpret_cast<Block *>(address);  // NOLINT(performance-no-int-to-ptr): a register block
}
}  // namespace stm32f1

#define GPIOA (::stm32f1::Unit<GPIO_TypeDef>(::stm32f1::address::kGpioA))
#define GPIOB (::stm32f1::Unit<GPIO_TypeDef>(::stm32f1::address::kGpioB))
#define GPIOC (::stm32f1::Unit<GPIO_TypeDef>(::stm32f1::address::kGpioC))
#define GPIOD (::stm32f1::Unit<GPIO_TypeDef>(::stm32f1::address::kGpioD))
#define DMA1_Channel(n) \
  (::stm32f1::Unit<DMA_Channel_TypeDef>(::stm32f1::address::kDma1Channel1 + ((n) - 1U) * ::stm32f1::address::kDmaChannelStride))
#define DMA1_Channel1 DMA1_Channel(1U)
#define DMA1_Channel2 DMA1_Channel(2U)
#define DMA1_Channel3 DMA1_Channel(3U)
#define DMA1_Channel4 DMA1_Channel(4U)
#define DMA1_Channel5 DMA1_Channel(5U)
#define DMA1_Channel6 DMA1_Channel(6U)
#define DMA1_Channel7 DMA1_Channel(7U)
#define ADC1 (::stm32f1::Unit<ADC_TypeDef>(::stm32f1::address::kAdc1))
#define ADC2 (::stm32f1::Unit<ADC_TypeDef>(::stm32f1::address::kAdc2))
#define ADC3 (::stm32f1::Unit<ADC_TypeDef>(::stm32f1::address::kAdc3))
#define TIM6 (::stm32f1::Unit<TIM_TypeDef>(::stm32f1::address::kTim6))
#define USART1 (::stm32f1::Unit<USART_TypeDef>(::stm32f1::address::kUsart1))
#define USART2 (::stm32f1::Unit<USART_TypeDef>(::stm32f1::address::kUsart2))
#define UART4 (::stm32f1::Unit<USART_TypeDef>(::stm32f1::address::kUart4))

#endif  // BENCH_STM32F1_HAL_UNITS_H
