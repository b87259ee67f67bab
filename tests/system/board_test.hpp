// What every system test shares: the one board of this process, a record of
// everything it did on its lines and pins, and helpers to find text and times
// in that record. All times are board time.
//
// The same tests run on both boards, chosen when they are built: the host
// board (the firmware linked into the test) by default, the emulated board
// (the image on the emulated core) when BENCH_FIRMWARE_IMAGE names the image.
// They see the board through sim::Board and its sim::Machine alone; the
// firmware's globals are read at their symbols' addresses with peek().
#ifndef BENCH_TESTS_SYSTEM_BOARD_TEST_HPP
#define BENCH_TESTS_SYSTEM_BOARD_TEST_HPP

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board.hpp"
#include "sim/machine.hpp"
#include "sim/time.hpp"

#ifdef BENCH_FIRMWARE_IMAGE
namespace emu {
class EmulatedBoard;
}
#else
namespace host {
class HostBoard;
}
#endif

namespace sim {
// Readable test names for cases that take a line.
inline void PrintTo(Line line, std::ostream *os) { *os << (line == Line::console ? "console" : "module"); }
}  // namespace sim

namespace systest {

using sim::Cycles;
using sim::Direction;
using sim::Line;

// One character on the board's own ports: 10 bits of 556 core cycles (the
// divider 34.75 at 64 MHz and 17.375 at 32 MHz both give 556 per bit).
inline constexpr Cycles kBoardChar = 5560;
// What the firmware's reaction may lag the event it waits for, on either
// board: 2048 core cycles, 32 us at 64 MHz, under two fifths of a character
// time, so a missing or extra character still shows. On the host board the
// firmware's code takes no board time and the lag is its polling step (four
// idle passes of host::CoreCosts::kRelax: 256 cycles). On the emulated board,
// as on the chip, the code between the poll that sees the event and the
// access that acts on it takes its instructions' cycles (1 to 5 each, with
// the flash's wait states), and a handler may cut in (the ADC's DMA handler
// comes every 1512 cycles): up to about 1,150 cycles measured (the C
// library's formatting of the self-test's CRC between two characters of a
// blocking print).
inline constexpr Cycles kSlack = 2048;
// One character as an outside device sends it at nominal 115200 baud.
inline constexpr Cycles kDeviceChar = sim::character_time(115200);

// Board time in milliseconds, for messages and tolerance checks.
inline double Ms(Cycles t) { return sim::to_ms(t); }

// The bytes of one line and direction, with the board time of each stop bit.
struct Stream {
  std::vector<std::uint8_t> bytes;
  std::vector<Cycles> times;

  [[nodiscard]] std::string text() const { return {bytes.begin(), bytes.end()}; }
  [[nodiscard]] std::size_t size() const { return bytes.size(); }
  // Index of the first byte of `needle` at or after `from`, if it occurs.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view needle, std::size_t from = 0) const;
  // Like find, but the test fails when it does not occur.
  [[nodiscard]] std::size_t at(std::string_view needle, std::size_t from = 0) const;
  // The bytes whose stop bits ended in [begin, end).
  [[nodiscard]] Stream between(Cycles begin, Cycles end) const;
};

// A telemetry step seen from outside: the send request on the module line
// and the console line that follows the payload.
struct TelemetryStep {
  Cycles request_start;  // start bit of the request's first byte
  Cycles payload_first;  // stop bit of the payload's first byte
  std::string payload;
  Cycles index_end;  // stop bit of the last byte of " INDEX : <n>"
};

// An analog report block on the console.
struct Report {
  Cycles start;  // start bit of the first '='
  Cycles end;    // stop bit of the last byte
  std::string text;
};

// Which board this build of the tests runs on.
#ifdef BENCH_FIRMWARE_IMAGE
inline constexpr bool kEmulated = true;
#else
inline constexpr bool kEmulated = false;
#endif

class BoardTest : public testing::Test {
 protected:
  // Skips the test when the emulated board's image has not been built.
  void SetUp() override;

  // The process's board, made at the first call (one per process: the host
  // board's firmware statics exist once; the emulated board is made once
  // alike, so that both run each case from reset in a process of its own).
  static sim::Board &board();
  // Its hardware models, for facts only a model records.
  static sim::Machine &machine();

#ifdef BENCH_FIRMWARE_IMAGE
  // The board itself, for what only that board has (its fault report).
  static emu::EmulatedBoard &emulated_board();
#else
  static host::HostBoard &host_board();
#endif

  // The chip address of a firmware symbol; the test fails if there is none.
  static std::uint32_t symbol(std::string_view name);
  // `size` bytes of the firmware global `name` at byte `offset` into it.
  static std::uint32_t peek_symbol(std::string_view name, std::uint32_t offset = 0, unsigned size = 4);
  // Runs the board until board time `t` (no-op if already there).
  static void run_until(Cycles t);

  [[nodiscard]] Stream stream(Line line, Direction dir) const;
  [[nodiscard]] Stream console() const { return stream(Line::console, Direction::tx); }
  [[nodiscard]] Stream module() const { return stream(Line::module, Direction::tx); }
  // Times of PA1's level changes.
  [[nodiscard]] std::vector<Cycles> led_changes() const;
  [[nodiscard]] const std::vector<sim::PinChange> &pins() const { return pins_; }

  // Board time at which TIM6 started: the origin of the firmware's timers.
  static Cycles timer_start();

  // Telemetry steps and reports found in what the board sent so far.
  [[nodiscard]] std::vector<TelemetryStep> telemetry_steps() const;
  [[nodiscard]] std::vector<Report> reports() const;

  // A word at a chip address, as a debugger reads it; the test fails if
  // nothing answers there.
  static std::uint32_t peek32(std::uint32_t address);
  // A one-byte DMA reception is armed on the line's port (DMAR on, its
  // channel on with an item left).
  static bool port_rx_armed(Line line);

  static void send(Line line, std::string_view text, Cycles at);
  static void send(Line line, std::span<const std::uint8_t> bytes, Cycles at);

 private:
  std::vector<sim::LineByte> lines_;
  std::vector<sim::PinChange> pins_;
};

// A time measured from `origin`, in milliseconds.
inline double MsAfter(Cycles t, Cycles origin) { return Ms(t) - Ms(origin); }

}  // namespace systest

namespace systest {
inline testing::AssertionResult Within(const char *value_text, const char * /*lo_text*/, const char * /*hi_text*/,
                                       double value, double lo, double hi) {
  if (value >= lo && value <= hi) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << value_text << " = " << value << ", expected in [" << lo << ", " << hi << "]";
}
}  // namespace systest

// Checks that `value` lies in [lo, hi]; messages may be streamed after it.
#define EXPECT_WITHIN(value, lo, hi) EXPECT_PRED_FORMAT3(::systest::Within, value, lo, hi)

#endif  // BENCH_TESTS_SYSTEM_BOARD_TEST_HPP
