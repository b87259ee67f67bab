// The register-block types and unit names of the simulated board. A block
// here only names its unit; the host platform maps it to the unit's model.
// The blocks are constant-initialised globals, so the names are address
// constants: usable in == comparisons from any static initialiser on.
#ifndef BENCH_PLATFORM_HOST_HAL_UNITS_H
#define BENCH_PLATFORM_HOST_HAL_UNITS_H

#include <cstdint>

struct GPIO_TypeDef {
  char port;  // 'A'..'D'
};
struct DMA_Channel_TypeDef {
  std::uint8_t channel;  // DMA1 channel 1..7
};
struct ADC_TypeDef {
  std::uint8_t unit;  // 1..3
};
struct TIM_TypeDef {
  std::uint8_t unit;  // 6
};
struct USART_TypeDef {
  std::uint8_t unit;  // 1, 2, 4
};

extern GPIO_TypeDef bench_host_gpio[4];
extern DMA_Channel_TypeDef bench_host_dma1[7];
extern ADC_TypeDef bench_host_adc[3];
extern TIM_TypeDef bench_host_tim6;
extern USART_TypeDef bench_host_usart1;
extern USART_TypeDef bench_host_usart2;
extern USART_TypeDef bench_host_uart4;

inline constexpr GPIO_TypeDef *GPIOA = &bench_host_gpio[0];
inline constexpr GPIO_TypeDef *GPIOB = &bench_host_gpio[1];
inline constexpr GPIO_TypeDef *GPIOC = &bench_host_gpio[2];
inline constexpr GPIO_TypeDef *GPIOD = &bench_host_gpio[3];
inline constexpr DMA_Channel_TypeDef *DMA1_Channel1 = &bench_host_dma1[0];
inline constexpr DMA_Channel_TypeDef *DMA1_Channel2 = &bench_host_dma1[1];
inline constexpr DMA_Channel_TypeDef *DMA1_Channel3 = &bench_host_dma1[2];
inline constexpr DMA_Channel_TypeDef *DMA1_Channel4 = &bench_host_dma1[3];
inline constexpr DMA_Channel_TypeDef *DMA1_Channel5 = &bench_host_dma1[4];
inline constexpr DMA_Channel_TypeDef *DMA1_Channel6 = &bench_host_dma1[5];
inline constexpr DMA_Channel_TypeDef *DMA1_Channel7 = &bench_host_dma1[6];
inline constexpr ADC_TypeDef *ADC1 = &bench_host_adc[0];
inline constexpr ADC_TypeDef *ADC2 = &bench_host_adc[1];
inline constexpr ADC_TypeDef *ADC3 = &bench_host_adc[2];
inline constexpr TIM_TypeDef *TIM6 = &bench_host_tim6;
inline constexpr USART_TypeDef *USART1 = &bench_host_usart1;
inline constexpr USART_TypeDef *USART2 = &bench_host_usart2;
inline constexpr USART_TypeDef *UART4 = &bench_host_uart4;

#endif  // BENCH_PLATFORM_HOST_HAL_UNITS_H
