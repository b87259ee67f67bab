// The board's handles, the sample memory and the board-wide helpers.
#ifndef BENCH_MAIN_H
#define BENCH_MAIN_H

#include <cstdint>

#include "hal.h"

extern ADC_HandleTypeDef hadc1;
extern ADC_HandleTypeDef hadc2;
extern ADC_HandleTypeDef hadc3;
extern DMA_HandleTypeDef hdma_adc1;
extern TIM_HandleTypeDef htim6;
extern UART_HandleTypeDef huart1;
extern UART_HandleTypeDef huart2;
extern UART_HandleTypeDef huart4;
extern DMA_HandleTypeDef hdma_usart1_tx;
extern DMA_HandleTypeDef hdma_usart1_rx;
extern DMA_HandleTypeDef hdma_usart2_rx;
extern DMA_HandleTypeDef hdma_usart2_tx;

// Software timers, one count per TIM6 update (1 ms).
extern volatile uint32_t LedTimerCnt;
extern volatile uint32_t InitTimerCnt;
extern volatile uint32_t AdcTimerCnt;

// ADC1's DMA target: element 0 holds the newest conversion, the rest stay 0.
#define ADC_VALUE_WORDS 14
extern uint32_t ADCvalue[ADC_VALUE_WORDS];

extern "C" {
// The console write under standard output: a blocking transmit on USART1
// with a 10 ms timeout; every byte is reported as written.
int _write(int file, uint8_t *ptr, uint16_t len);
void SystemClock_Config(void);
void Error_Handler(void);
uint16_t ADC_Value_RetFunc(void);
}

#endif  // BENCH_MAIN_H
