// The whole simulated board runs: the firmware starts, prints its start-up
// lines, blinks the heartbeat LED and echoes the console. Each test needs a
// fresh board, so each runs in a process of its own (as CTest runs them).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_board.hpp"
#include "sim/board.hpp"

namespace {

using sim::Cycles;

class Smoke : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(board.now(), 0U) << "the board is one per process: run each test on its own (ctest does)";
    board.observe_lines([this](const sim::LineByte &b) {
      if (b.line == sim::Line::console && b.dir == sim::Direction::tx) {
        console += static_cast<char>(b.byte);
        console_times.push_back(b.t);
      }
    });
  }

  host::HostBoard &board = host::HostBoard::instance();
  std::string console;
  std::vector<Cycles> console_times;
};

TEST_F(Smoke, ConsoleShowsTheBannerAndTheCrcLineFirst) {
  board.run_for(sim::milliseconds(20));
  EXPECT_EQ(console, "Uart Start \r\nCrc generate cd4b \r\n");
  // One character per 5,560 cycles (115200 baud from BRR 556); each one-byte
  // write starts when the previous has left the shift register.
  ASSERT_EQ(console_times.size(), console.size());
  for (std::size_t i = 1; i < console_times.size(); ++i) {
    EXPECT_GE(console_times[i] - console_times[i - 1], 5560U) << "byte " << i;
    EXPECT_LT(console_times[i] - console_times[i - 1], 5560U + 200U) << "byte " << i;
  }
}

TEST_F(Smoke, HeartbeatLedTogglesEvery101Milliseconds) {
  std::vector<sim::PinChange> led;
  board.observe_pins([&led](const sim::PinChange &c) {
    if (c.port == 'A' && c.pin == 1) {
      led.push_back(c);
    }
  });
  board.run_for(sim::milliseconds(950));
  // The first toggle is one tick early: the timer's first update comes at once.
  ASSERT_EQ(led.size(), 9U);
  EXPECT_NEAR(sim::to_ms(led[0].t), 100.0, 1.0);
  for (std::size_t i = 0; i < led.size(); ++i) {
    EXPECT_EQ(led[i].level, i % 2 == 0) << "toggle " << i;
    if (i > 0) {
      EXPECT_NEAR(sim::to_ms(led[i].t - led[i - 1].t), 101.0, 0.01) << "toggle " << i;
    }
  }
  // The other 16 outputs never leave their low level.
  for (const sim::PinChange &c : board.pin_history()) {
    EXPECT_TRUE(c.port == 'A' && c.pin == 1) << c.port << static_cast<int>(c.pin);
  }
}

TEST_F(Smoke, ByteTypedOnTheConsoleComesBack) {
  board.run_for(sim::milliseconds(10));
  const std::string typed = "ok\r\n";
  const Cycles at = sim::milliseconds(12);
  board.send_to_board(sim::Line::console, {reinterpret_cast<const std::uint8_t *>(typed.data()), typed.size()}, at);
  board.run_for(sim::milliseconds(30));
  const std::string banner = "Uart Start \r\nCrc generate cd4b \r\n";
  ASSERT_EQ(console.substr(0, banner.size()), banner);
  EXPECT_EQ(console.substr(banner.size()), typed);
  // Each echoed byte follows its arrival; a drain moves one byte per 1-2 ms.
  ASSERT_EQ(console_times.size(), banner.size() + typed.size());
  const Cycles first_echo = console_times[banner.size()];
  EXPECT_GT(first_echo, at + sim::character_time(115200));
  EXPECT_LT(first_echo, at + sim::character_time(115200) + sim::microseconds(200));
  for (std::size_t i = banner.size() + 1; i < console_times.size(); ++i) {
    const double gap_ms = sim::to_ms(console_times[i] - console_times[i - 1]);
    EXPECT_GE(gap_ms, 1.0) << "byte " << i;
    EXPECT_LE(gap_ms, 2.1) << "byte " << i;
  }
}

TEST_F(Smoke, AnalogReportShowsTheConvertedCount) {
  board.set_analog(sim::constant_count(4095));
  board.run_for(sim::milliseconds(3100));
  // The report comes about 3 s after the timer starts, after the sequencer's
  // first step; the count reaches memory through ADC1 and DMA1 channel 1.
  const std::string report = "=================\nADC Vale : 4095 \r\nADC Vale : 3.300000 \r\n";
  const std::size_t at = console.find(report);
  ASSERT_NE(at, std::string::npos) << console;
  EXPECT_NEAR(sim::to_ms(console_times[at]), 3000.0, 10.0);
  EXPECT_EQ(board.machine().adc1.conversions(), board.machine().dma1(1).transfers());
  EXPECT_NEAR(static_cast<double>(board.machine().adc1.conversions()), 3.1 * 42328.0, 200.0);
}

}  // namespace
