// The board's signals as a waveform (--vcd FILE): what a logic analyser on
// the board's pins would record, from the board's observers.
//
// Signals, each named after its pin so that decoders and save files find it:
//   bench_board.serial    PA9 (console TX), PA10 (console RX), PA2 (module
//                         TX), PA3 (module RX), at bit level: idle high, a
//                         start bit, 8 data bits LSB first, a stop bit;
//   bench_board.led       PA1;
//   bench_board.held_low  the sixteen outputs the firmware drives low;
//   bench_board.adc       ADC1, the 12-bit count, at each conversion whose
//                         count differs from the one before (changes only).
// A board can add a vector of its own (the emulated board's active
// exception number) before the run starts.
//
// A character's bits are placed back from the end of its stop bit, the time
// the board reports: a character the board sends takes 10 bits of its
// USART's programmed bit time; one a device sends takes the device's nominal
// character time, whose tenth is fractional: its end stays exact and each
// bit boundary is rounded to the nearest cycle.
//
// A damaged character carries no byte; it is drawn with its data bits high
// (0xFF) and:
//   framing  the stop bit low where a receiver samples it, for the first
//            three quarters of its slot, then high again, so that a character
//            right behind it starts with a falling edge, as the board's
//            receiver takes it;
//   noise    a low glitch one sixteenth of a bit wide in data bit 0, at the
//            third of the receiver's three samples (9/16 to 10/16 of the bit):
//            the samples disagree, the majority still reads 1, and a decoder
//            sampling mid-bit reads 0xFF;
//   overrun  a well-formed 0xFF: the line was sound, the receiver had no room.
#ifndef BENCH_BOARD_WAVES_HPP
#define BENCH_BOARD_WAVES_HPP

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.hpp"
#include "vcd.hpp"

namespace runner {

// The bit time the firmware programs on both ports (sim/time.hpp).
using sim::kBoardBitCycles;

// How a character is drawn on its line.
struct CharacterShape {
  std::uint8_t data = 0xFF;
  bool stop_low = false;  // a framing error
  bool glitch = false;    // noise in data bit 0
};
CharacterShape shape_of(sim::RxError error);

// A level the line takes from `t` on.
struct Level {
  sim::Cycles t;
  bool high;
};
// The levels of one character of `duration` cycles that ends at `end`, from
// its start bit to the idle level at its end.
std::vector<Level> character_levels(sim::Cycles end, sim::Cycles duration, CharacterShape shape);

class WaveRecorder {
 public:
  struct LineTiming {
    // A character the board sends: 10 bits of the programmed bit time.
    sim::Cycles board_character = 10 * kBoardBitCycles;
    // A character a device sends (sim::Board::send_to_board's rate).
    sim::Cycles device_character = sim::kDeviceCharacter;
  };

  // Opens `path`; throws std::runtime_error with one line.
  explicit WaveRecorder(const std::string &path) : WaveRecorder(path, LineTiming{}) {}
  WaveRecorder(const std::string &path, LineTiming timing);

  // A vector of the board's own (bench_board.cpu NAME), unknown until its
  // first change; only before the first flush.
  vcd::Signal add_vector(const std::string &name, unsigned width);
  void change(vcd::Signal signal, sim::Cycles t, std::uint64_t value) { writer_.change(signal, t, value); }

  void add(const sim::LineByte &b);
  void add(const sim::LineError &e);
  // Throws std::runtime_error for a pin that has no signal.
  void add(const sim::PinChange &p);
  void conversion(sim::Cycles t, std::uint16_t count);

  // Writes what board time `now` has settled: everything before the start
  // of a character that could still be reported.
  void flush(sim::Cycles now);
  // Writes everything and ends the file at `now`.
  void close(sim::Cycles now) { writer_.close(now); }

 private:
  struct Pin {
    char port;
    std::uint8_t pin;
    vcd::Signal signal;
  };

  void draw(sim::Line line, sim::Direction dir, sim::Cycles end, CharacterShape shape);

  vcd::Writer writer_;
  LineTiming timing_;
  sim::Cycles lookback_;
  // By line and direction: console tx, console rx, module tx, module rx.
  std::array<vcd::Signal, 4> serial_{};
  std::vector<Pin> pins_;
  vcd::Signal adc_;
  std::optional<std::uint16_t> last_count_;
};

}  // namespace runner

#endif  // BENCH_BOARD_WAVES_HPP
