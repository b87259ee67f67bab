// The vector table of the simulated board. Every line is bound to
// Default_Handler through a weak alias carrying the device's handler name, as
// the chip's start-up code does (both take the names from irq_lines.def), so
// the application's handler of that name replaces it. Default_Handler spins,
// letting board time pass, like the chip's endless loop.
#include "vectors.hpp"

#include "hal.h"

extern "C" {
void Default_Handler(void);
void SysTick_Handler(void);
#define BENCH_IRQ_LINE(name) void name##_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
#include "irq_lines.def"
#undef BENCH_IRQ_LINE
}

void Default_Handler(void) {
  for (;;) {
    HAL_Relax();
  }
}

// Without the application's handler the tick still advances, so the platform
// alone (its own tests) keeps HAL_GetTick and HAL_Delay working.
__attribute__((weak)) void SysTick_Handler(void) { HAL_IncTick(); }

namespace host {

const std::array<Vector, sim::InterruptController::kSources> kVectors = {
    SysTick_Handler,
#define BENCH_IRQ_LINE(name) name##_IRQHandler,
#include "irq_lines.def"
#undef BENCH_IRQ_LINE
};

}  // namespace host
