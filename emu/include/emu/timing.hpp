// Every cost the emulated core charges, in core clock cycles; the core multiplies by the board cycles per core
// clock (8 while the core runs from the 8 MHz HSI, 1 at 64 MHz).
#pragma once

#include <cstdint>

namespace emu::timing {

// One instruction, one cycle. The Cortex-M3 retires most instructions in one cycle; loads, multi-cycle ops and
// taken branches cost more on the chip, but the firmware's figures (latency, CPU share) are compared in instructions
// and a flat rate keeps every run's board times easy to reason about.
constexpr std::uint64_t instruction = 1;
// Exception entry: the Cortex-M3's 12-cycle latency (stacking eight words, fetching the vector).
constexpr std::uint64_t exception_entry = 12;
// Exception return: unstacking; 12 as entry (the manual gives 10 to 12 with the pipeline refill).
constexpr std::uint64_t exception_return = 12;
// Tail-chaining from one handler's return straight into the next: the frame stays, only the vector is fetched.
constexpr std::uint64_t tail_chain = 6;
// Flash wait states are not charged: at 64 MHz the chip runs with 2 wait states and the prefetch buffer, which keeps
// straight-line code near one instruction a cycle; the cost shows only on taken branches, left out with them.

}  // namespace emu::timing
