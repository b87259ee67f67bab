// The callbacks' empty defaults; the application replaces those it needs.
#include "hal.h"

// Gives each callback a weak, do-nothing body, so the linker takes a strong definition of the same
// C-linkage name instead, and a misspelt one leaves the default in place without an error.
#define BENCH_WEAK __attribute__((weak))

extern "C" {

BENCH_WEAK void HAL_MspInit(void) {}
// HAL_ADC_Init calls this only from the reset state, before it touches any converter register.
BENCH_WEAK void HAL_ADC_MspInit(ADC_HandleTypeDef *hadc) { (void)hadc; }
BENCH_WEAK void HAL_TIM_Base_MspInit(TIM_HandleTypeDef *htim_base) { (void)htim_base; }
BENCH_WEAK void HAL_UART_MspInit(UART_HandleTypeDef *huart) { (void)huart; }

BENCH_WEAK void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef *htim) { (void)htim; }
BENCH_WEAK void HAL_UART_TxCpltCallback(UART_HandleTypeDef *huart) { (void)huart; }
BENCH_WEAK void HAL_UART_RxCpltCallback(UART_HandleTypeDef *huart) { (void)huart; }
BENCH_WEAK void HAL_UART_ErrorCallback(UART_HandleTypeDef *huart) { (void)huart; }
BENCH_WEAK void HAL_ADC_ConvCpltCallback(ADC_HandleTypeDef *hadc) { (void)hadc; }
// HAL_ADC_Start_DMA always hooks the half-transfer event, so this runs even when nobody replaces
// it.
BENCH_WEAK void HAL_ADC_ConvHalfCpltCallback(ADC_HandleTypeDef *hadc) { (void)hadc; }
BENCH_WEAK void HAL_ADC_ErrorCallback(ADC_HandleTypeDef *hadc) { (void)hadc; }

}  // extern "C"
