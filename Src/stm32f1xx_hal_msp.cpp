// The units' hooks: clocks, pins and DMA channels, called back by the
// platform's init operations on a handle in its reset state.
#include "main.h"

namespace {

// The five channels share: peripheral address fixed, memory address advancing,
// low priority.
void InitChannel(DMA_HandleTypeDef *hdma, DMA_Channel_TypeDef *channel, uint32_t direction, uint32_t periph_align,
                 uint32_t mem_align, uint32_t mode) {
  hdma->Instance = channel;
  hdma->Init.Direction = direction;
  hdma->Init.PeriphInc = DMA_PINC_DISABLE;
  hdma->Init.MemInc = DMA_MINC_ENABLE;
  hdma->Init.PeriphDataAlignment = periph_align;
  hdma->Init.MemDataAlignment = mem_align;
  hdma->Init.Mode = mode;
  hdma->Init.Priority = DMA_PRIORITY_LOW;
  if (HAL_DMA_Init(hdma) != HAL_OK) {
    Error_Handler();
  }
}

void InitByteChannel(DMA_HandleTypeDef *hdma, DMA_Channel_TypeDef *channel, uint32_t direction) {
  InitChannel(hdma, channel, direction, DMA_PDATAALIGN_BYTE, DMA_MDATAALIGN_BYTE, DMA_NORMAL);
}

void SetAnalog(GPIO_TypeDef *port, uint16_t pin) {
  GPIO_InitTypeDef GPIO_InitStruct = {};
  GPIO_InitStruct.Pin = pin;
  GPIO_InitStruct.Mode = GPIO_MODE_ANALOG;
  HAL_GPIO_Init(port, &GPIO_InitStruct);
}

// TX as alternate function push-pull at 50 MHz, then RX as floating input.
void SetSerialPins(GPIO_TypeDef *port, uint16_t tx, uint16_t rx) {
  GPIO_InitTypeDef GPIO_InitStruct = {};
  GPIO_InitStruct.Pin = tx;
  GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
  GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_HIGH;
  HAL_GPIO_Init(port, &GPIO_InitStruct);

  GPIO_InitStruct.Pin = rx;
  GPIO_InitStruct.Mode = GPIO_MODE_INPUT;
  GPIO_InitStruct.Pull = GPIO_NOPULL;
  HAL_GPIO_Init(port, &GPIO_InitStruct);
}

// Receive channel, then transmit channel, each linked to the port both ways.
void InitSerialChannels(UART_HandleTypeDef *huart, DMA_HandleTypeDef *rx, DMA_Channel_TypeDef *rx_channel,
                        DMA_HandleTypeDef *tx, DMA_Channel_TypeDef *tx_channel) {
  InitByteChannel(rx, rx_channel, DMA_PERIPH_TO_MEMORY);
  huart->hdmarx = rx;
  rx->Parent = huart;

  InitByteChannel(tx, tx_channel, DMA_MEMORY_TO_PERIPH);
  huart->hdmatx = tx;
  tx->Parent = huart;
}

}  // namespace

void HAL_MspInit(void) {
  HAL_RCC_EnablePeriphClock(RCC_PERIPH_AFIO);
  HAL_RCC_EnablePeriphClock(RCC_PERIPH_PWR);
  // JTAG-DP and SW-DP off: their five pins become ordinary outputs. From here
  // on a probe reaches the core only by connecting under reset.
  HAL_AFIO_SetSwjConfig(AFIO_SWJ_DISABLE);
}

void HAL_ADC_MspInit(ADC_HandleTypeDef *hadc) {
  if (hadc->Instance == ADC1) {
    HAL_RCC_EnablePeriphClock(RCC_PERIPH_ADC1);
    HAL_RCC_EnablePeriphClock(RCC_PERIPH_GPIOB);
    SetAnalog(GPIOB, GPIO_PIN_1);
    InitChannel(&hdma_adc1, DMA1_Channel1, DMA_PERIPH_TO_MEMORY, DMA_PDATAALIGN_WORD, DMA_MDATAALIGN_WORD,
                DMA_CIRCULAR);
    hadc->DMA_Handle = &hdma_adc1;
    hdma_adc1.Parent = hadc;
  } else if (hadc->Instance == ADC2) {
    HAL_RCC_EnablePeriphClock(RCC_PERIPH_ADC2);
    HAL_RCC_EnablePeriphClock(RCC_PERIPH_GPIOC);
    SetAnalog(GPIOC, GPIO_PIN_0);
  } else if (hadc->Instance == ADC3) {
    HAL_RCC_EnablePeriphClock(RCC_PERIPH_ADC3);
    HAL_RCC_EnablePeriphClock(RCC_PERIPH_GPIOC);
    SetAnalog(GPIOC, GPIO_PIN_1);
  }
}

void HAL_TIM_Base_MspInit(TIM_HandleTypeDef *htim_base) {
  if (htim_base->Instance == TIM6) {
    HAL_RCC_EnablePeriphClock(RCC_PERIPH_TIM6);
  }
}

void HAL_UART_MspInit(UART_HandleTypeDef *huart) {
  if (huart->Instance == USART1) {
    HAL_RCC_EnablePeriphClock(RCC_PERIPH_USART1);
    HAL_RCC_EnablePeriphClock(RCC_PERIPH_GPIOA);
    SetSerialPins(GPIOA, GPIO_PIN_9, GPIO_PIN_10);
    InitSerialChannels(huart, &hdma_usart1_rx, DMA1_Channel5, &hdma_usart1_tx, DMA1_Channel4);
  } else if (huart->Instance == USART2) {
    HAL_RCC_EnablePeriphClock(RCC_PERIPH_USART2);
    HAL_RCC_EnablePeriphClock(RCC_PERIPH_GPIOA);
    SetSerialPins(GPIOA, GPIO_PIN_2, GPIO_PIN_3);
    InitSerialChannels(huart, &hdma_usart2_rx, DMA1_Channel6, &hdma_usart2_tx, DMA1_Channel7);
  } else if (huart->Instance == UART4) {
    HAL_RCC_EnablePeriphClock(RCC_PERIPH_UART4);
    HAL_RCC_EnablePeriphClock(RCC_PERIPH_GPIOC);
    SetSerialPins(GPIOC, GPIO_PIN_10, GPIO_PIN_11);
  }
}
