// What the platform's modules share: the core and system blocks at their
// addresses, the bit-band write, the DMA start and stop used by the converter
// and serial-port operations, bus clocks and timed waits.
#ifndef BENCH_STM32F1_PLATFORM_H
#define BENCH_STM32F1_PLATFORM_H

#include <cstdint>

#include "hal.h"
#include "stm32f1/arithmetic.h"
#include "stm32f1/registers.h"

namespace stm32f1 {

inline RccRegs &Rcc() { return *Unit<RccRegs>(address::kRcc); }
inline FlashRegs &Flash() { return *Unit<FlashRegs>(address::kFlash); }
inline AfioRegs &Afio() { return *Unit<AfioRegs>(address::kAfio); }
inline DmaRegs &Dma1() { return *Unit<DmaRegs>(address::kDma1); }
inline SysTickRegs &SysTick() { return *Unit<SysTickRegs>(address::kSysTick); }
inline NvicRegs &Nvic() { return *Unit<NvicRegs>(address::kNvic); }
inline ScbRegs &Scb() { return *Unit<ScbRegs>(address::kScb); }

// Sets or clears one bit of a peripheral register in a single bus write, so a
// handler that changes another bit of the same register in between cannot be
// undone by a read-modify-write of the loop.
inline void BitBandWrite(reg32 &reg, unsigned bit, bool value) {
  const auto reg_address = reinterpret_cast<uintptr_t>(&reg);
  *Unit<reg32>(PeripheralBitBandAddress(reg_address, bit)) = value ? 1U : 0U;
}

// Barriers after an NVIC or VTOR write, so it is in force for the next
// instruction.
inline void DataSyncBarrier() { __asm volatile("dsb 0xF" ::: "memory"); }
inline void InstructionSyncBarrier() { __asm volatile("isb 0xF" ::: "memory"); }

// Waits until done() holds; gives up when more than timeout ticks have passed
// since start. HAL_MAX_DELAY waits for ever.
template <typename Done>
HAL_StatusTypeDef WaitFor(Done done, uint32_t start, uint32_t timeout) {
  while (!done()) {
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
