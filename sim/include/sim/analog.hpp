// Analog sources for the converter's input beyond the constants declared in
// board.hpp: waveforms and recorded counts.
#ifndef BENCH_SIM_ANALOG_HPP
#define BENCH_SIM_ANALOG_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board.hpp"

namespace sim {

// The converter's count for a voltage at the pin (3.3 V reference), clamped
// to 0..4095.
std::uint16_t volts_to_count(double volts);

// mean + amplitude x sin(2 pi t / period), in volts.
AnalogSource sine_volts(double mean, double amplitude, Cycles period);

// A sawtooth from `from` to `to` counts over `period`, then again.
AnalogSource ramp_counts(std::uint16_t from, std::uint16_t to, Cycles period);

// Counts in turn, each held for `step`; after the last, the sequence repeats.
// An empty list reads 0.
AnalogSource sequence_counts(std::vector<std::uint16_t> counts, Cycles step);

// A file of counts, one a line (blank lines and lines starting with '#'
// skipped), played as sequence_counts. Throws std::runtime_error when the file
// cannot be read or a line is not a count of 0 to 4095.
AnalogSource counts_from_file(const std::string &path, Cycles step);

}  // namespace sim

#endif  // BENCH_SIM_ANALOG_HPP
