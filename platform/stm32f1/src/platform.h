// What the platform's modules share: the system blocks (from the bus), the
// DMA start and stop used by the converter and serial-port operations, bus
// clocks and timed waits.
#ifndef BENCH_STM32F1_PLATFORM_H
#define BENCH_STM32F1_PLATFORM_H

#include <cstdint>

#include "hal.h"
#include "stm32f1/arithmetic.h"
#include "stm32f1/bus.h"
#include "stm32f1/registers.h"

namespace stm32f1 {

using bus::Afio;
using bus::Dma1;
using bus::Flash;
using bus::Nvic;
using bus::Rcc;
using bus::Scb;
using bus::SysTick;

// Waits until done() holds; gives up when more than timeout ticks have passed
// since start. HAL_MAX_DELAY waits for ever.
template <typename Done>
HAL_StatusTypeDef WaitFor(Done done, uint32_t start, uint32_t timeout) {
  while (!done()) {
    bus::Poll();
    if (timeout != HAL_MAX_DELAY && HAL_GetTick() - start > timeout) {
      return done() ? HAL_OK : HAL_TIMEOUT;
    }
  }
  return HAL_OK;
}

// Bus clocks, from the clock configuration in force and SystemCoreClock (HCLK).
uint32_t Pclk1Hz();
uint32_t Pclk2Hz();

// Programs and enables a DMA channel for count items between a peripheral
// register and memory, in the direction set by HAL_DMA_Init, with the
// transfer-complete and transfer-error interrupts (and half-transfer when the
// handle has a half callback). HAL_BUSY while the channel is in use.
HAL_StatusTypeDef DmaStart(DMA_HandleTypeDef *hdma, uintptr_t peripheral, uintptr_t memory, uint32_t count);
// Disables the channel and its interrupts and clears its flags.
void DmaStop(DMA_HandleTypeDef *hdma);

// SysTick at SystemCoreClock / 1000 with the tick's priority.
HAL_StatusTypeDef StartTick();

}  // namespace stm32f1

#endif  // BENCH_STM32F1_PLATFORM_H
