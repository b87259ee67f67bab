// The unit names of a board with no registers behind them: each unit is a
// distinct object, so the application can tell units apart by `Instance` and
// nothing more. Used by the unit tests, which run application modules against
// a recording fake of the platform.
#ifndef BENCH_TESTS_FAKE_HAL_UNITS_H
#define BENCH_TESTS_FAKE_HAL_UNITS_H

struct GPIO_TypeDef {
  char port;
};
struct DMA_Channel_TypeDef {
  int channel;
};
struct ADC_TypeDef {
  int unit;
};
struct TIM_TypeDef {
  int unit;
};
struct USART_TypeDef {
  int unit;
};

namespace fake_units {
inline GPIO_TypeDef gpio[4] = {{'A'}, {'B'}, {'C'}, {'D'}};
inline DMA_Channel_TypeDef dma1[7] = {{1}, {2}, {3}, {4}, {5}, {6}, {7}};
inline ADC_TypeDef adc[3] = {{1}, {2}, {3}};
inline TIM_TypeDef tim6 = {6};
inline USART_TypeDef usart1 = {1};
inline USART_TypeDef usart2 = {2};
inline USART_TypeDef uart4 = {4};
}  // namespace fake_units

#define GPIOA (&fake_units::gpio[0])
#define GPIOB (&fake_units::gpio[1])
#define GPIOC (&fake_units::gpio[2])
#define GPIOD (&fake_units::gpio[3])
#define DMA1_Channel1 (&fake_units::dma1[0])
#define DMA1_Channel2 (&fake_units::dma1[1])
#define DMA1_Channel3 (&fake_units::dma1[2])
#define DMA1_Channel4 (&fake_units::dma1[3])
#define DMA1_Channel5 (&fake_units::dma1[4])
#define DMA1_Channel6 (&fake_units::dma1[5])
#define DMA1_Channel7 (&fake_units::dma1[6])
#define ADC1 (&fake_units::adc[0])
#define ADC2 (&fake_units::adc[1])
#define ADC3 (&fake_units::adc[2])
#define TIM6 (&fake_units::tim6)
#define USART1 (&fake_units::usart1)
#define USART2 (&fake_units::usart2)
#define UART4 (&fake_units::uart4)

#endif  // BENCH_TESTS_FAKE_HAL_UNITS_H
