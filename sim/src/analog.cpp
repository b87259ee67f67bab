/*
 * Turns voltages into converter counts and wraps them as sources, functions that give a count for
 * a board time.
 */
#include "sim/analog.hpp"

#include <cmath>
#include <numbers>

namespace sim {

std::uint16_t volts_to_count(double volts) {
  const double count = std::round(volts / kReferenceVolts * kFullScale);
  // Written as a negation so that NaN also gives 0, which keeps the cast below in range.
  if (!(count > 0.0)) {
    return 0;
  }
  if (count >= kFullScale) {
    return kFullScale;
  }
  return static_cast<std::uint16_t>(count);
}

AnalogSource constant_volts(double volts) { return constant_count(volts_to_count(volts)); }

AnalogSource sine_volts(double mean, double amplitude, Cycles period) {
  const double p = period == 0 ? 1.0 : static_cast<double>(period);
  return [mean, amplitude, p, period](Cycles t) {
    // Period 0 gives phase 0, so the source stays at the mean.
    const double phase = static_cast<double>(period == 0 ? 0 : t % period) / p;
    return volts_to_count(mean + amplitude * std::sin(2.0 * std::numbers::pi * phase));
  };
}

}  // namespace sim
