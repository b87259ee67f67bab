// The chip platform's bus on the host: the system blocks in `fake::chip`,
// bit writes as plain read-modify-writes, no barriers, and a poll hook that a
// test uses to play the hardware (set a ready flag, let the tick advance)
// while an operation waits.
#ifndef BENCH_TESTS_STM32F1_FAKE_BUS_H
#define BENCH_TESTS_STM32F1_FAKE_BUS_H

#include <cstdint>
#include <functional>

#include "hal_units.h"
#include "stm32f1/registers.h"

namespace fake {
// Called on every pass of every busy wait of the platform.
extern std::function<void()> poll;
extern uintptr_t stack_pointer;
}  // namespace fake

namespace stm32f1::bus {

inline RccRegs &Rcc() { return fake::chip.rcc; }
inline FlashRegs &Flash() { return fake::chip.flash; }
inline AfioRegs &Afio() { return fake::chip.afio; }
inline DmaRegs &Dma1() { return fake::chip.dma1; }
inline SysTickRegs &SysTick() { return fake::chip.systick; }
inline NvicRegs &Nvic() { return fake::chip.nvic; }
inline ScbRegs &Scb() { return fake::chip.scb; }

inline void WriteBit(reg32 &reg, unsigned bit, bool value) {
  reg = value ? (reg | (1U << bit)) : (reg & ~(1U << bit));
}
inline void DataSyncBarrier() {}
inline void InstructionSyncBarrier() {}
inline uintptr_t MainStackPointer() { return fake::stack_pointer; }
inline void Poll() {
  if (fake::poll) {
    fake::poll();
  }
}
inline void Relax() {}
inline void SpendCycles(uint32_t cycles) { (void)cycles; }

}  // namespace stm32f1::bus

#endif  // BENCH_TESTS_STM32F1_FAKE_BUS_H
