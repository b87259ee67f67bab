// The Cortex-M3's preemption rule, the one both boards use: the interrupt controller model on the host board,
// the emulated core with its mask registers on the emulated board.
//
// An exception preempts when its group priority is higher (a lower number) than the execution priority. The
// group priority is the priority byte's bits above AIRCR.PRIGROUP's split (the subpriority below it orders
// pending exceptions only). The execution priority is the highest of the active exceptions' group priorities,
// boosted to 0 by PRIMASK, to BASEPRI's group priority by a non-zero BASEPRI, and to -1 by FAULTMASK; with
// nothing active and no mask, the thread's priority, below every configurable one.
#ifndef BENCH_SIM_PREEMPTION_HPP
#define BENCH_SIM_PREEMPTION_HPP

#include <algorithm>
#include <cstdint>

namespace sim::preemption {

inline constexpr int kThreadPriority = 256;
inline constexpr int kNmiPriority = -2;
inline constexpr int kHardFaultPriority = -1;

constexpr int group_priority(std::uint8_t priority, unsigned prigroup) {
  return priority & static_cast<int>((0xFFU << ((prigroup & 7U) + 1U)) & 0xFFU);
}

// The core's mask registers; BASEPRI as its group priority (kThreadPriority when BASEPRI is 0: no mask).
struct Masks {
  bool primask = false;
  int basepri = kThreadPriority;
  bool faultmask = false;
};

// `active` is the highest group priority among the active exceptions (kThreadPriority when none).
constexpr int execution_priority(int active, Masks masks) {
  int p = std::min(active, masks.basepri);
  if (masks.primask) {
    p = std::min(p, 0);
  }
  if (masks.faultmask) {
    p = std::min(p, kHardFaultPriority);
  }
  return p;
}

constexpr bool preempts(int group, int execution) { return group < execution; }

}  // namespace sim::preemption

#endif  // BENCH_SIM_PREEMPTION_HPP
