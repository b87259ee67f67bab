#include "sim/analog.hpp"

#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace sim {

std::uint16_t volts_to_count(double volts) {
  const double count = std::round(volts / 3.3 * 4095.0);
  if (!(count > 0.0)) {
    return 0;
  }
  if (count >= 4095.0) {
    return 4095;
  }
  return static_cast<std::uint16_t>(count);
}

AnalogSource constant_volts(double volts) { return constant_count(volts_to_count(volts)); }

AnalogSource sine_volts(double mean, double amplitude, Cycles period) {
  const double p = period == 0 ? 1.0 : static_cast<double>(period);
  return [mean, amplitude, p, period](Cycles t) {
    const double phase = static_cast<double>(period == 0 ? 0 : t % period) / p;
    return volts_to_count(mean + amplitude * std::sin(2.0 * std::numbers::pi * phase));
  };
}

AnalogSource ramp_counts(std::uint16_t from, std::uint16_t to, Cycles period) {
  return [from, to, period](Cycles t) {
    if (period == 0) {
      return from;
    }
    const double phase = static_cast<double>(t % period) / static_cast<double>(period);
    const double value = static_cast<double>(from) + (static_cast<double>(to) - static_cast<double>(from)) * phase;
    return static_cast<std::uint16_t>(std::lround(value));
  };
}

AnalogSource sequence_counts(std::vector<std::uint16_t> counts, Cycles step) {
  auto shared = std::make_shared<const std::vector<std::uint16_t>>(std::move(counts));
  const Cycles s = step == 0 ? 1 : step;
  return [shared, s](Cycles t) -> std::uint16_t {
    if (shared->empty()) {
      return 0;
    }
    return (*shared)[static_cast<std::size_t>((t / s) % shared->size())];
  };
}

AnalogSource counts_from_file(const std::string &path, Cycles step) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("cannot read analog counts from " + path);
  }
  std::vector<std::uint16_t> counts;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') {
      continue;
    }
    std::size_t used = 0;
    unsigned long value = 0;
    try {
      value = std::stoul(line.substr(first), &used);
    } catch (const std::exception &) {
      used = 0;
    }
    const auto rest = line.find_first_not_of(" \t\r", first + used);
    if (used == 0 || rest != std::string::npos || value > 4095) {
      std::string message = path;
      message.append(":").append(std::to_string(number)).append(": not a count of 0 to 4095: ").append(line);
      throw std::runtime_error(message);
    }
    counts.push_back(static_cast<std::uint16_t>(value));
  }
  return sequence_counts(std::move(counts), step);
}

}  // namespace sim
