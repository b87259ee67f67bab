// Empty defaults for every callback of the platform API; the application
// replaces the ones it needs.
#include "hal.h"

extern "C" {

// The linker takes a strong definition over a weak one without a duplicate-symbol error, so
// HAL_Init can call this whether or not the application defines it.
__attribute__((weak)) void HAL_MspInit(void) {}
__attribute__((weak)) void HAL_ADC_MspInit(ADC_HandleTypeDef *hadc) { (void)hadc; }
__attribute__((weak)) void HAL_TIM_Base_MspInit(TIM_HandleTypeDef *htim_base) { (void)htim_base; }
__attribute__((weak)) void HAL_UART_MspInit(UART_HandleTypeDef *huart) { (void)huart; }

// HAL_TIM_IRQHandler clears UIF before it calls this, so a replacement has no flag to acknowledge.
__attribute__((weak)) void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef *htim) { (void)htim; }
__attribute__((weak)) void HAL_UART_TxCpltCallback(UART_HandleTypeDef *huart) { (void)huart; }
__attribute__((weak)) void HAL_UART_RxCpltCallback(UART_HandleTypeDef *huart) { (void)huart; }
__attribute__((weak)) void HAL_UART_ErrorCallback(UART_HandleTypeDef *huart) { (void)huart; }
// Two paths lead here: the end of a DMA transfer, and HAL_ADC_IRQHandler on EOC.
__attribute__((weak)) void HAL_ADC_ConvCpltCallback(ADC_HandleTypeDef *hadc) { (void)hadc; }
__attribute__((weak)) void HAL_ADC_ConvHalfCpltCallback(ADC_HandleTypeDef *hadc) { (void)hadc; }
__attribute__((weak)) void HAL_ADC_ErrorCallback(ADC_HandleTypeDef *hadc) { (void)hadc; }

}  // extern "C"
