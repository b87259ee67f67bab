// Register blocks in ordinary memory: plain volatile words.
#ifndef BENCH_STM32F1_REGISTER_TYPE_H
#define BENCH_STM32F1_REGISTER_TYPE_H

#include <cstdint>

using reg32 = volatile uint32_t;
using reg8 = volatile uint8_t;

#endif  // BENCH_STM32F1_REGISTER_TYPE_H
