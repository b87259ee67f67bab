// The firmware on the simulated board with the module model on its module
// line, through a brown-out of the module: the module starts again, its boot
// text reaching the board as damaged characters, and forgets its connection
// mode and server. The firmware is not told and does not set it up again;
// it must simply go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "board_under_test.hpp"
#include "line_log.hpp"
#include "sim/esp_module.hpp"

namespace systest {
namespace {

using sim::Cycles;
using sim::Direction;
using sim::Line;

constexpr Cycles kDip = sim::seconds(11);  // set-up long done, telemetry running
constexpr Cycles kEnd = kDip + sim::seconds(7);

class ModuleBrownOut : public testing::Test {
 protected:
  ModuleBrownOut() : board(board_under_test()), log(board), module(board) {}

  void SetUp() override {
    ASSERT_EQ(board.now(), 0U) << "the board is one per process: run each test on its own (ctest does)";
    board.call_at(kDip, [this] { module.brown_out(kDip); });
    send(Line::console, "typed before\r", kDip - sim::seconds(2));
    // Typed while the module's boot text arrives, and after it.
    send(Line::console, "during\r", kDip + sim::milliseconds(1));
    send(Line::console, "after\r", kDip + sim::milliseconds(900));
    board.run_for(kEnd);
  }

  void send(Line line, const std::string &text, Cycles at) {
    board.call_at(at, [this, line, text, at] {
      board.send_to_board(line, std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()), at);
    });
  }

  // Occurrences of `needle` in `text`.
  static std::size_t count(const std::string &text, const std::string &needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
      ++n;
    }
    return n;
  }

  sim::Board &board;
  LineLog log;
  sim::EspModule module;
};

TEST_F(ModuleBrownOut, TheBootTextArrivesAsDamagedCharactersOnTheModuleLineOnly) {
  ASSERT_EQ(log.errors.size(), sim::EspModuleOptions{}.boot_noise_chars);
  for (const sim::LineError &e : log.errors) {
    EXPECT_EQ(e.line, Line::module);
    EXPECT_GT(e.t, kDip);
    EXPECT_LT(e.t, kDip + sim::milliseconds(10));
  }
  const std::string after = log.text(Line::module, Direction::rx, kDip);
  EXPECT_EQ(after.find("\r\nready\r\n"), 0U) << "ready is the first clean text after the dip";
}

TEST_F(ModuleBrownOut, TheFirmwareRunsOnWithEchoAndEveryReplyOfTheModuleOnTheConsole) {
  const std::string console = log.text(Line::console, Direction::tx);
  // Nothing is lost: every byte that reached the board, typed or from the
  // module, before the dip and after it, is on the console in its order
  // (but the last replies, which wait out a telemetry step in the queue).
  const Cycles drained = kEnd - sim::seconds(2);
  EXPECT_TRUE(is_subsequence(log.text(Line::console, Direction::rx, 0, drained), console));
  EXPECT_TRUE(is_subsequence(log.text(Line::module, Direction::rx, 0, drained), console))
      << "module:\n"
      << testing::PrintToString(log.text(Line::module, Direction::rx)) << "\nconsole:\n"
      << testing::PrintToString(console);
  const std::string console_after = log.text(Line::console, Direction::tx, kDip);
  EXPECT_TRUE(is_subsequence("during\rafter\r", console_after));
  EXPECT_NE(console_after.find("\r\nready\r\n"), std::string::npos);

  // The firmware goes on: telemetry (met by a module that lost its
  // connection mode), reports, the heartbeat.
  const std::string to_module = log.text(Line::module, Direction::tx, kDip + sim::milliseconds(300));
  EXPECT_GE(count(to_module, "AT+CIPSEND=0,"), 2U);
  EXPECT_GE(count(log.text(Line::module, Direction::rx, kDip), "\r\nERROR\r\n"), 2U);
  EXPECT_GE(count(console_after, "\r\nERROR\r\n"), 2U);
  EXPECT_GE(count(console_after, "ADC Vale : "), 2U);
  const auto led_after = std::count_if(log.pins.begin(), log.pins.end(), [](const sim::PinChange &p) {
    return p.port == 'A' && p.pin == 1 && p.t > kDip + sim::seconds(2);
  });
  EXPECT_GT(led_after, 10);

  // It does not set the module up again.
  for (const char *setup : {"AT+CWMODE", "AT+CIPMUX", "AT+CWSAP", "AT+CIPSERVER", "AT+CIFSR"}) {
    EXPECT_EQ(to_module.find(setup), std::string::npos) << setup;
  }
  // What the module kept and what it forgot.
  EXPECT_EQ(module.wifi_mode(), 3);
  EXPECT_EQ(module.soft_ap().ssid, "VAVI_RURA");
  EXPECT_FALSE(module.multiple_links());
  EXPECT_FALSE(module.server_running());
}

}  // namespace
}  // namespace systest
