// How the platform reaches the chip on the host board: the same operations as
// on the chip (system blocks at their addresses, single-bit writes through the
// bit-band alias, barriers, the stack pointer, the pass of a busy wait), with
// each register access going to the simulated bus (register_type.h) and board
// time passing where the chip would spend it (host_board.hpp).
#ifndef BENCH_STM32F1_BUS_H
#define BENCH_STM32F1_BUS_H

#include <cstdint>

#include "stm32f1/arithmetic.h"
#include "stm32f1/registers.h"

namespace host {
// A busy wait's pass: board time jumps to the models' next event, since
// nothing the wait looks at can change before it.
void poll();
// The pass of the application's loop (HAL_Relax).
void relax();
// Board time that a counted delay loop spends.
void spend_core_cycles(std::uint32_t cycles);
}  // namespace host

namespace stm32f1::bus {

template <typename Block>
inline Block &At(uintptr_t address) {
  // A chip address, never dereferenced: the registers forward to the bus.
  return *reinterpret_cast<Block *>(address);  // NOLINT(performance-no-int-to-ptr): a register block
}

inline RccRegs &Rcc() { return At<RccRegs>(address::kRcc); }
inline FlashRegs &Flash() { return At<FlashRegs>(address::kFlash); }
inline AfioRegs &Afio() { return At<AfioRegs>(address::kAfio); }
inline DmaRegs &Dma1() { return At<DmaRegs>(address::kDma1); }
inline SysTickRegs &SysTick() { return At<SysTickRegs>(address::kSysTick); }
inline NvicRegs &Nvic() { return At<NvicRegs>(address::kNvic); }
inline ScbRegs &Scb() { return At<ScbRegs>(address::kScb); }

inline void WriteBit(reg32 &reg, unsigned bit, bool value) {
  At<reg32>(PeripheralBitBandAddress(reinterpret_cast<uintptr_t>(&reg), bit)) = value ? 1U : 0U;
}

// The simulated bus completes each access before the next: nothing to order.
inline void DataSyncBarrier() {}
inline void InstructionSyncBarrier() {}

inline uintptr_t MainStackPointer() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

inline void Poll() { host::poll(); }
inline void Relax() { host::relax(); }
inline void SpendCycles(uint32_t cycles) { host::spend_core_cycles(cycles); }

}  // namespace stm32f1::bus

#endif  // BENCH_STM32F1_BUS_H
