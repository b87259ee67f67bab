// How the platform reaches the chip: the core and system register blocks at
// their addresses and single-bit writes through the bit-band alias (both in
// mapped_blocks.h), barriers, the main stack pointer, the pass of a busy wait
// and of the application's loop. The host board has a header of the same
// name (platform/host), and so do the unit tests that run the operations on
// register blocks in memory.
#ifndef BENCH_STM32F1_BUS_H
#define BENCH_STM32F1_BUS_H

#include <cstdint>

#include "stm32f1/mapped_blocks.h"

namespace stm32f1::bus {

// After an NVIC or VTOR write, so that it is in force for the next instruction.
inline void DataSyncBarrier() { __asm volatile("dsb 0xF" ::: "memory"); }
inline void InstructionSyncBarrier() { __asm volatile("isb 0xF" ::: "memory"); }

inline uintptr_t MainStackPointer() {
  uintptr_t sp = 0;
  __asm volatile("mrs %0, msp" : "=r"(sp));
  return sp;
}

// One pass of a busy wait on a flag or the tick: nothing to do on the chip.
inline void Poll() {}
// One pass of the application's loop: nothing to do on the chip either.
inline void Relax() {}

// Spends at least the given number of core cycles.
inline void SpendCycles(uint32_t cycles) {
  for (uint32_t i = 0; i < cycles; ++i) {
    __asm volatile("nop");
  }
}

}  // namespace stm32f1::bus

#endif  // BENCH_STM32F1_BUS_H
