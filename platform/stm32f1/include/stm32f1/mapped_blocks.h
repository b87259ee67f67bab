// The core and system register blocks at their chip addresses, and
// single-bit writes through the bit-band alias: the same on the chip and on
// the host board, whose register type (stm32f1/register_type.h) turns each
// access of such a block into an access of the simulated bus. Each board's
// stm32f1/bus.h includes this beside what differs between them.
#ifndef BENCH_STM32F1_MAPPED_BLOCKS_H
#define BENCH_STM32F1_MAPPED_BLOCKS_H

#include <cstdint>

#include "stm32f1/arithmetic.h"
#include "stm32f1/registers.h"

namespace stm32f1::bus {

template <typename Block>
inline Block &At(uintptr_t address) {
  return *reinterpret_cast<Block *>(address);  // NOLINT(performance-no-int-to-ptr): a register block
}

inline RccRegs &Rcc() { return At<RccRegs>(address::kRcc); }
inline FlashRegs &Flash() { return At<FlashRegs>(address::kFlash); }
inline AfioRegs &Afio() { return At<AfioRegs>(address::kAfio); }
inline DmaRegs &Dma1() { return At<DmaRegs>(address::kDma1); }
inline SysTickRegs &SysTick() { return At<SysTickRegs>(address::kSysTick); }
inline NvicRegs &Nvic() { return At<NvicRegs>(address::kNvic); }
inline ScbRegs &Scb() { return At<ScbRegs>(address::kScb); }

// Sets or clears one bit of a peripheral register in a single bus write, so a
// handler that changes another bit of the same register in between cannot be
// undone by a read-modify-write of the loop.
inline void WriteBit(reg32 &reg, unsigned bit, bool value) {
  At<reg32>(PeripheralBitBandAddress(reinterpret_cast<uintptr_t>(&reg), bit)) = value ? 1U : 0U;
}

}  // namespace stm32f1::bus

#endif  // BENCH_STM32F1_MAPPED_BLOCKS_H
