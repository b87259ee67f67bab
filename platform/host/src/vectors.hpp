// The host's vector table: exception 15 (SysTick) and IRQ0..59, indexed as
// the interrupt controller model numbers its sources.
#ifndef BENCH_PLATFORM_HOST_VECTORS_HPP
#define BENCH_PLATFORM_HOST_VECTORS_HPP

#include <array>

#include "sim/nvic.hpp"

namespace host {

using Vector = void (*)();
extern const std::array<Vector, sim::InterruptController::kSources> kVectors;

}  // namespace host

#endif  // BENCH_PLATFORM_HOST_VECTORS_HPP
