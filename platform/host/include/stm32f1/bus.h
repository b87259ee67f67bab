// How the platform reaches the chip on the host board: the same operations as
// on the chip (the system blocks at their addresses and single-bit writes
// through the bit-band alias, from mapped_blocks.h; barriers, the stack
// pointer, the pass of a busy wait), with each register access going to the
// simulated bus (register_type.h) and board time passing where the chip would
// spend it (host_board.hpp).
#ifndef BENCH_STM32F1_BUS_H
#define BENCH_STM32F1_BUS_H

#include <cstdint>

#include "stm32f1/mapped_blocks.h"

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

// The simulated bus completes each access before the next: nothing to order.
inline void DataSyncBarrier() {}
inline void InstructionSyncBarrier() {}

inline uintptr_t MainStackPointer() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

inline void Poll() { host::poll(); }
inline void Relax() { host::relax(); }
inline void SpendCycles(uint32_t cycles) { host::spend_core_cycles(cycles); }

}  // namespace stm32f1::bus

#endif  // BENCH_STM32F1_BUS_H
