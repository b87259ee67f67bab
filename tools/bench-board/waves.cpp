/*
 * Turns board events into waveform changes: serial bytes and receive errors become the line levels
 * of a whole character, while pin changes and ADC counts become single changes. A character is
 * reported with the time at which it ends, so draw() works out its edges backwards from there, and
 * flush() keeps the writer's horizon far enough behind for those edges to be accepted. Levels are
 * handed over even where the line doesn't move, since the writer drops repeats.
 */
#include "waves.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace runner {

namespace {

// The scopes share their first part, so the header nests them as modules inside one bench_board
// module.
constexpr const char *kSerialScope = "bench_board.serial";
constexpr const char *kLedScope = "bench_board.led";
constexpr const char *kHeldLowScope = "bench_board.held_low";
constexpr const char *kAdcScope = "bench_board.adc";
constexpr const char *kCpuScope = "bench_board.cpu";

struct PinName {
  char port;
  std::uint8_t pin;
};

constexpr PinName kLed{'A', 1};
// The outputs the firmware sets up and holds low.
constexpr std::array<PinName, 16> kHeldLow{{{'A', 4},
                                            {'A', 5},
                                            {'A', 6},
                                            {'A', 7},
                                            {'A', 13},
                                            {'A', 14},
                                            {'A', 15},
                                            {'B', 3},
                                            {'B', 4},
                                            {'B', 6},
                                            {'B', 7},
                                            {'B', 15},
                                            {'C', 6},
                                            {'C', 12},
                                            {'C', 15},
                                            {'D', 2}}};

std::string pin_name(char port, std::uint8_t pin) { return std::string("P") + port + std::to_string(pin); }

// Gives 0 and 1 for console tx and rx, 2 and 3 for module tx and rx. The constructor fills serial_
// by these numbers and draw() reads it by them.
std::size_t serial_index(sim::Line line, sim::Direction dir) {
  return (line == sim::Line::console ? 0U : 2U) + (dir == sim::Direction::tx ? 0U : 1U);
}

}  // namespace

// Only the kind of error is known here, so the data bits are drawn as 0xFF, which keeps the line
// high after the start bit. An overrun leaves no mark on the wire and looks like a plain
// character.
CharacterShape shape_of(sim::RxError error) {
  switch (error) {
    case sim::RxError::framing:
      return CharacterShape{0xFF, true, false};
    case sim::RxError::noise:
      return CharacterShape{0xFF, false, true};
    case sim::RxError::overrun:
      break;
  }
  return CharacterShape{0xFF, false, false};
}

// A character is 10 bits long: a low start bit, 8 data bits with the lowest first, and a stop bit
// that is normally high.
std::vector<Level> character_levels(sim::Cycles end, sim::Cycles duration, CharacterShape shape) {
  // Bit boundary k of 10, counted back from the exact end and rounded to the
  // nearest cycle (a character before board time 0 starts at 0).
  const auto boundary = [end, duration](sim::Cycles k) {
    // Each boundary is rounded from the whole duration, so rounding errors don't add up. With a
    // duration of 5556, boundary 1 is (5556 + 5) / 10 = 556 cycles in, which is 5000 before the
    // end.
    const sim::Cycles back = duration - (k * duration + 5) / 10;
    return end >= back ? end - back : 0;
  };
  std::vector<Level> levels;
  levels.push_back({boundary(0), false});
  for (unsigned bit = 0; bit < 8; ++bit) {
    const bool high = ((shape.data >> bit) & 1U) != 0;
    levels.push_back({boundary(bit + 1), high});
    // The level flips for one sixteenth of the bit, just past its middle. In a bit 160 cycles wide
    // the flip lasts from cycle 90 to cycle 100.
    if (bit == 0 && shape.glitch) {
      const sim::Cycles from = boundary(1);
      const sim::Cycles width = boundary(2) - from;
      levels.push_back({from + (9 * width + 8) / 16, !high});
      levels.push_back({from + (10 * width + 8) / 16, high});
    }
  }
  const sim::Cycles stop = boundary(9);
  levels.push_back({stop, !shape.stop_low});
  if (shape.stop_low) {
    // The line goes high again three quarters into the stop bit, 75 cycles into one of 100, so a
    // character that follows directly still begins with a falling edge.
    levels.push_back({stop + (3 * (end - stop) + 2) / 4, true});
  }
  levels.push_back({end, true});
  return levels;
}

WaveRecorder::WaveRecorder(const std::string &path, LineTiming timing)
    : writer_(path), timing_(timing), lookback_(2 * std::max(timing.board_character, timing.device_character)) {
  // Idle lines are high; outputs start low, where the pin observer's
  // changes start from; the count is unknown until the first conversion.
  serial_[serial_index(sim::Line::console, sim::Direction::tx)] = writer_.add(kSerialScope, "PA9", 1, 1);
  serial_[serial_index(sim::Line::console, sim::Direction::rx)] = writer_.add(kSerialScope, "PA10", 1, 1);
  serial_[serial_index(sim::Line::module, sim::Direction::tx)] = writer_.add(kSerialScope, "PA2", 1, 1);
  serial_[serial_index(sim::Line::module, sim::Direction::rx)] = writer_.add(kSerialScope, "PA3", 1, 1);
  pins_.push_back({kLed.port, kLed.pin, writer_.add(kLedScope, pin_name(kLed.port, kLed.pin), 1, 0)});
  std::transform(kHeldLow.begin(), kHeldLow.end(), std::back_inserter(pins_), [this](const PinName &p) {
    return Pin{p.port, p.pin, writer_.add(kHeldLowScope, pin_name(p.port, p.pin), 1, 0)};
  });
  adc_ = writer_.add(kAdcScope, "ADC1", 12, std::nullopt);
}

// Call this before the first flush(), which writes the header; after that the writer throws.
vcd::Signal WaveRecorder::add_vector(const std::string &name, unsigned width) {
  return writer_.add(kCpuScope, name, width, std::nullopt);
}

void WaveRecorder::draw(sim::Line line, sim::Direction dir, sim::Cycles end, CharacterShape shape) {
  // The sender sets the bit length: tx comes from the board, rx from the device at the other end.
  const sim::Cycles duration = dir == sim::Direction::tx ? timing_.board_character : timing_.device_character;
  const vcd::Signal signal = serial_.at(serial_index(line, dir));
  for (const Level &level : character_levels(end, duration, shape)) {
    writer_.change(signal, level.t, level.high ? 1 : 0);
  }
}

void WaveRecorder::add(const sim::LineByte &b) { draw(b.line, b.dir, b.t, CharacterShape{b.byte, false, false}); }

void WaveRecorder::add(const sim::LineError &e) { draw(e.line, sim::Direction::rx, e.t, shape_of(e.error)); }

void WaveRecorder::add(const sim::PinChange &p) {
  const auto pin = std::find_if(pins_.begin(), pins_.end(), [&p](const Pin &q) { return q.port == p.port && q.pin == p.pin; });
  // pins_ holds the LED and the outputs in kHeldLow. A change on another output throws instead of
  // being left out of the file, so a newly used output needs an entry there.
  if (pin == pins_.end()) {
    throw std::runtime_error("waveform: output " + pin_name(p.port, p.pin) + " has no signal");
  }
  writer_.change(pin->signal, p.t, p.level ? 1 : 0);
}

void WaveRecorder::conversion(sim::Cycles t, std::uint16_t count) {
  // The writer would drop a repeat as well, but only after it had waited in the queue. The
  // comparison is with the previous call, so conversions have to come in time order.
  if (last_count_ != count) {
    last_count_ = count;
    writer_.change(adc_, t, count);
  }
}

// Stays two of the longer characters behind now. A character reaches back one length from its end,
// so its start edge is still accepted when it is reported up to one length late. Early in a run
// the horizon is 0, which writes no changes but does write the header.
void WaveRecorder::flush(sim::Cycles now) { writer_.release(now > lookback_ ? now - lookback_ : 0); }

}  // namespace runner
