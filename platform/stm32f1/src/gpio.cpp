// GPIO ports: pin configuration nibbles in CRL/CRH, levels through BSRR.
#include <cstdint>

#include "hal.h"
#include "platform.h"

using namespace stm32f1;

extern "C" {

void HAL_GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_Init) {
  if (GPIOx == nullptr || GPIO_Init == nullptr) {
    return;
  }
  const uint32_t pins = GPIO_Init->Pin & 0xFFFFU;
  const uint32_t nibble = GpioNibble(GPIO_Init->Mode, GPIO_Init->Pull, GPIO_Init->Speed);

  // A pulled input takes its direction from the output latch: set it first.
  if (GPIO_Init->Mode == GPIO_MODE_INPUT && GPIO_Init->Pull == GPIO_PULLUP) {
    GPIOx->BSRR = pins;
  } else if (GPIO_Init->Mode == GPIO_MODE_INPUT && GPIO_Init->Pull == GPIO_PULLDOWN) {
    GPIOx->BSRR = pins << gpio::kBsrrResetShift;
  }

  // Each register: one read, one store.
  const uint32_t low = pins & 0xFFU;
  const uint32_t high = pins >> gpio::kPinsPerConfigRegister;
  if (low != 0U) {
    GPIOx->CRL = GpioConfigure(GPIOx->CRL, low, nibble);
  }
  if (high != 0U) {
    GPIOx->CRH = GpioConfigure(GPIOx->CRH, high, nibble);
  }
}

void HAL_GPIO_WritePin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
  if (GPIOx == nullptr) {
    return;
  }
  const uint32_t pins = GPIO_Pin;
  GPIOx->BSRR = PinState == GPIO_PIN_RESET ? pins << gpio::kBsrrResetShift : pins;
}

// One BSRR write, so no handler's change to another pin of the port is undone.
void HAL_GPIO_TogglePin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin) {
  if (GPIOx == nullptr) {
    return;
  }
  GPIOx->BSRR = GpioToggleBsrr(GPIOx->ODR, GPIO_Pin);
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin) {
  if (GPIOx == nullptr) {
    return GPIO_PIN_RESET;
  }
  return (GPIOx->IDR & GPIO_Pin) != 0U ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

}  // extern "C"
