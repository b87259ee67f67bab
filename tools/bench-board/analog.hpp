// The analog input of the board as the runner's --adc option gives it.
#ifndef BENCH_BOARD_ANALOG_HPP
#define BENCH_BOARD_ANALOG_HPP

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sim/analog.hpp"
#include "sim/board.hpp"

namespace runner {

inline constexpr std::uint16_t kMaxCount = sim::kFullScale;
inline constexpr double kReferenceVolts = sim::kReferenceVolts;

struct AdcCount {
  std::uint16_t count;
};
struct AdcVolts {
  double volts;
};
// offset + amplitude * sin(2 pi f t), clamped to the converter's range.
struct AdcSine {
  double amplitude_volts;
  double frequency_hz;
  double offset_volts;
};
// Counts from a file of "SECONDS COUNT" lines: each count holds from its time
// until the next line's; before the first time, the first count.
struct AdcSteps {
  std::vector<std::pair<sim::Cycles, std::uint16_t>> steps;
};

using AdcSource = std::variant<AdcCount, AdcVolts, AdcSine, AdcSteps>;

// COUNT | VOLTSV | sine:AMPL_V:FREQ_HZ[:OFFSET_V] | file:PATH. Throws
// InputError with one line (file:line for the file's own lines); the caller
// names the option.
AdcSource parse_adc(std::string_view text);

// Parses the text of a steps file; `source` names it in messages.
AdcSteps parse_adc_steps(std::string_view text, const std::string &source);

sim::AnalogSource make_source(const AdcSource &source);

}  // namespace runner

#endif  // BENCH_BOARD_ANALOG_HPP
