// The host's vector table: exception 15 (SysTick) and IRQ0..59, indexed as
// the interrupt controller model numbers its sources.
#ifndef BENCH_PLATFORM_HOST_VECTORS_HPP
#define BENCH_PLATFORM_HOST_VECTORS_HPP

#include <array>

#include "sim/nvic.hpp"

namespace host {

using Vector = void (*)();
extern const std::array<Vector, sim::InterruptController::kSources> kVectors;

// The handler of exception `exception` (15: SysTick, 16 + n: IRQn).
inline Vector vector_of(int exception) {
  return kVectors.at(static_cast<std::size_t>(sim::InterruptController::source_of(exception)));
}

}  // namespace host

#endif  // BENCH_PLATFORM_HOST_VECTORS_HPP
