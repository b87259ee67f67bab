// Exception and interrupt handlers: each passes its unit's handle to the
// platform's dispatcher. One priority for all, so none preempts another.
#include "main.h"

extern "C" {
// C linkage keeps these names unmangled, so they can match the vector table's entries; the
// definitions below inherit it from here.
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);
void DMA1_Channel1_IRQHandler(void);
void DMA1_Channel4_IRQHandler(void);
void DMA1_Channel5_IRQHandler(void);
void DMA1_Channel6_IRQHandler(void);
void DMA1_Channel7_IRQHandler(void);
void ADC1_2_IRQHandler(void);
void USART1_IRQHandler(void);
void USART2_IRQHandler(void);
void ADC3_IRQHandler(void);
void UART4_IRQHandler(void);
void TIM6_IRQHandler(void);
}

namespace {

// No watchdog, no report: the board stays here until it is reset.
[[noreturn]] void Halt(void) {
  for (;;) {
    HAL_Relax();
  }
}

}  // namespace

void NMI_Handler(void) {}
// Never returns: going back could run the faulting instruction again.
void HardFault_Handler(void) { Halt(); }
void MemManage_Handler(void) { Halt(); }
void BusFault_Handler(void) { Halt(); }
void UsageFault_Handler(void) { Halt(); }
void SVC_Handler(void) {}
void DebugMon_Handler(void) {}
void PendSV_Handler(void) {}

// Advances the tick that HAL_Delay waits on.
void SysTick_Handler(void) { HAL_IncTick(); }

// The circular transfer is one word long, so it completes with each conversion: 252 cycles at
// 10.67 MHz, about 24 us.
void DMA1_Channel1_IRQHandler(void) { HAL_DMA_IRQHandler(&hdma_adc1); }
void DMA1_Channel4_IRQHandler(void) { HAL_DMA_IRQHandler(&hdma_usart1_tx); }
void DMA1_Channel5_IRQHandler(void) { HAL_DMA_IRQHandler(&hdma_usart1_rx); }
// Leads to HAL_UART_RxCpltCallback, which queues the byte and arms the next; GetDataFromUartQueue
// masks this line while it takes one out.
void DMA1_Channel6_IRQHandler(void) { HAL_DMA_IRQHandler(&hdma_usart2_rx); }
void DMA1_Channel7_IRQHandler(void) { HAL_DMA_IRQHandler(&hdma_usart2_tx); }

// Both converters share this vector, so each handle is checked for its own flags.
void ADC1_2_IRQHandler(void) {
  HAL_ADC_IRQHandler(&hadc1);
  HAL_ADC_IRQHandler(&hadc2);
}

void USART1_IRQHandler(void) { HAL_UART_IRQHandler(&huart1); }
// Ends a DMA transmission once the last byte has left, freeing the port for the next
// Uart2_Data_Send; receive errors also arrive here.
void USART2_IRQHandler(void) { HAL_UART_IRQHandler(&huart2); }
void ADC3_IRQHandler(void) { HAL_ADC_IRQHandler(&hadc3); }
void UART4_IRQHandler(void) { HAL_UART_IRQHandler(&huart4); }
// Reaches HAL_TIM_PeriodElapsedCallback, which advances the three software timers.
void TIM6_IRQHandler(void) { HAL_TIM_IRQHandler(&htim6); }
