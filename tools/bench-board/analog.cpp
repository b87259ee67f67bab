/*
 * Turns the text of the --adc option into a function from board time to converter count. parse_adc
 * picks the form and returns one alternative of AdcSource, and make_source then builds the
 * matching sim::AnalogSource. Bad text is refused while parsing, so make_source checks no ranges
 * and relies on what the parsers guarantee, above all that steps are non-empty and in time order.
 * Errors inside a steps file are rethrown with its name and line.
 */
#include "analog.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <sstream>
#include <system_error>

#include "file_option.hpp"
#include "input_file.hpp"
#include "quote.hpp"
#include "sim/analog.hpp"
#include "values.hpp"

namespace runner {

namespace {

double parse_number(std::string_view text, const char *what) {
  double value = 0.0;
  const char *const end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be used up, so "1.5x" fails. from_chars also accepts "inf" and "nan",
  // which isfinite turns away.
  if (text.empty() || ec != std::errc{} || ptr != end || !std::isfinite(value)) {
    throw InputError(std::string("bad ") + what + " '" + quote_input(text) + "'");
  }
  return value;
}

std::uint16_t parse_count(std::string_view text) {
  unsigned value = 0;
  const char *const end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // A number too large for unsigned is still well formed, so it goes on to the range message
  // below, while "12x" or "-1" is a bad count.
  if (text.empty() || ptr != end || (ec != std::errc{} && ec != std::errc::result_out_of_range)) {
    throw InputError("bad count '" + quote_input(text) + "'");
  }
  // On overflow from_chars leaves `value` at 0, which would pass the range check, so the error
  // code has to be tested too.
  if (ec == std::errc::result_out_of_range || value > kMaxCount) {
    throw InputError("count " + quote_input(text) + " is outside 0 to 4095");
  }
  return static_cast<std::uint16_t>(value);
}

double parse_volts(std::string_view text) {
  const double volts = parse_number(text, "voltage");
  if (volts < 0.0 || volts > kReferenceVolts) {
    throw InputError("voltage " + quote_input(text) + " V is outside 0 to 3.3 V");
  }
  return volts;
}

// Empty parts are kept: "1::2" gives three, and the empty one is then refused as a number. The
// parts are views into the caller's text.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) {
      return parts;
    }
    text.remove_prefix(at + 1);
  }
}

AdcSine parse_sine(std::string_view args) {
  const std::vector<std::string_view> parts = split(args, ':');
  if (parts.size() < 2 || parts.size() > 3) {
    throw InputError("expected sine:AMPL_V:FREQ_HZ[:OFFSET_V]");
  }
  // Without a third part the sine swings around half the reference, 1.65 V.
  AdcSine sine{parse_volts(parts[0]), parse_number(parts[1], "frequency"), kReferenceVolts / 2};
  if (sine.frequency_hz < 0.0) {
    throw InputError("negative frequency '" + quote_input(parts[1]) + "'");
  }
  if (parts.size() == 3) {
    sine.offset_volts = parse_volts(parts[2]);
  }
  return sine;
}

}  // namespace

AdcSteps parse_adc_steps(std::string_view text, const std::string &source) {
  AdcSteps result;
  std::istringstream lines{std::string(text)};
  std::string line;
  // Skipped lines are counted too, so the number in a message matches the file.
  for (std::size_t number = 1; std::getline(lines, line); ++number) {
    std::istringstream words(line);
    std::string time;
    if (!(words >> time) || time.front() == '#') {
      continue;
    }
    try {
      std::string count;
      std::string extra;
      if (!(words >> count)) {
        throw InputError("expected SECONDS COUNT");
      }
      if (words >> extra) {
        throw InputError("unexpected text after the count");
      }
      const sim::Cycles at = parse_board_seconds(time);
      // Equal times are allowed; the later line then wins, because make_source takes the last step
      // at or before a time.
      if (!result.steps.empty() && at < result.steps.back().first) {
        throw InputError("times go backwards");
      }
      result.steps.emplace_back(at, parse_count(count));
    } catch (const InputError &e) {
      throw LocatedError(at_line(source, number, e.what()));
    }
  }
  if (result.steps.empty()) {
    throw LocatedError(quote_input(source) + ": no counts");
  }
  return result;
}

AdcSource parse_adc(std::string_view text) {
  // Prefixes are tested before the trailing V, or a path such as file:runV would be read as a
  // voltage.
  if (text.starts_with("sine:")) {
    return parse_sine(text.substr(5));
  }
  if (text.starts_with("file:")) {
    const std::string path(text.substr(5));
    check_file_name(path);
    return parse_adc_steps(read_input_file(path), path);
  }
  if (!text.empty() && (text.back() == 'V' || text.back() == 'v')) {
    return AdcVolts{parse_volts(text.substr(0, text.size() - 1))};
  }
  return AdcCount{parse_count(text)};
}

sim::AnalogSource make_source(const AdcSource &source) {
  // One overload for each alternative of AdcSource; std::visit won't compile if one is missing.
  struct Maker {
    sim::AnalogSource operator()(const AdcCount &c) const { return sim::constant_count(c.count); }
    sim::AnalogSource operator()(const AdcVolts &v) const { return sim::constant_volts(v.volts); }
    sim::AnalogSource operator()(const AdcSine &s) const {
      // The period in board cycles; 0 (a frequency of 0, or one so low that
      // the period is beyond board time) holds the offset.
      const double cycles = s.frequency_hz > 0.0 ? static_cast<double>(sim::kCoreClockHz) / s.frequency_hz : 0.0;
      // The bound keeps llround within a 64-bit result. A 1 kHz sine gives a period of 64,000
      // cycles.
      const sim::Cycles period = cycles < 0x1p63 ? static_cast<sim::Cycles>(std::llround(cycles)) : 0;
      return sim::sine_volts(s.offset_volts, s.amplitude_volts, period);
    }
    sim::AnalogSource operator()(const AdcSteps &f) const {
      // The steps are copied into the function, so it can outlive `source`.
      return [steps = f.steps](sim::Cycles t) {
        // Finds the first step later than t; the one before it holds. With steps at 100 and 200, t
        // = 150 gives the first count, t = 200 the second, and t = 50 falls back to the first.
        const auto after = std::upper_bound(steps.begin(), steps.end(), t,
                                            [](sim::Cycles at, const auto &step) { return at < step.first; });
        return after == steps.begin() ? steps.front().second : std::prev(after)->second;
      };
    }
  };
  return std::visit(Maker{}, source);
}

}  // namespace runner
