// Analog sources for the converter's input beyond the constants declared in
// board.hpp: a sine wave.
#ifndef BENCH_SIM_ANALOG_HPP
#define BENCH_SIM_ANALOG_HPP

#include <cstdint>

#include "sim/board.hpp"

namespace sim {

// The converter's reference and its largest count (12 bits).
inline constexpr double kReferenceVolts = 3.3;
inline constexpr std::uint16_t kFullScale = 4095;

// The converter's count for a voltage at the pin (kReferenceVolts), clamped
// to 0..kFullScale.
std::uint16_t volts_to_count(double volts);

// mean + amplitude x sin(2 pi t / period), in volts.
AnalogSource sine_volts(double mean, double amplitude, Cycles period);

}  // namespace sim

#endif  // BENCH_SIM_ANALOG_HPP
