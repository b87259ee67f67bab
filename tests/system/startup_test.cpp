// The console from power-on: the start-up lines, the analog report and the
// first telemetry line, byte for byte and at their times.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "board_test.hpp"
#include "main.h"

namespace systest {
namespace {

class Startup : public BoardTest {};

TEST_F(Startup, ConsoleTranscriptOfTheFirstSevenSeconds) {
  board().set_analog(sim::constant_count(2048));
  run_until(sim::milliseconds(7300));

  // Report 2 is due at about 6 s but a telemetry step holds the loop until
  // about 6.5 s, so it follows the INDEX line, which ends without a newline.
  const std::string report = "=================\nADC Vale : 2048 \r\nADC Vale : 1.650403 \r\n";
  EXPECT_EQ(console().text(), "Uart Start \r\n"
                              "Crc generate cd4b \r\n" +
                                  report +
                                  "ESP Setting Complete \r\n"
                                  "2048\r\n INDEX : 4" +
                                  report);
}

TEST_F(Startup, BannerAndSelfTestLeaveAtOnceOneBlockingCharacterAfterAnother) {
  run_until(sim::milliseconds(50));
  const Cycles t0 = timer_start();
  const Stream con = console();
  const std::string lines = "Uart Start \r\nCrc generate cd4b \r\n";
  ASSERT_EQ(con.text(), lines);

  // Printed right after TIM6 starts, with nothing in between.
  EXPECT_WITHIN(MsAfter(con.times[0] - kBoardChar, t0), 0.0, 0.05);
  // Unbuffered output: each character its own transmit, each waiting for the
  // previous one to leave, so the line runs at the port's full rate.
  for (std::size_t i = 1; i < con.size(); ++i) {
    EXPECT_WITHIN(static_cast<double>(con.times[i] - con.times[i - 1]), static_cast<double>(kBoardChar),
                  static_cast<double>(kBoardChar + kSlack)) << "byte " << i;
  }
}

TEST_F(Startup, FirstReportAndSetupLineComeAtTheirTimes) {
  board().set_analog(sim::constant_count(2048));
  run_until(sim::milliseconds(4500));
  const Cycles t0 = timer_start();
  const std::vector<Report> r = reports();
  ASSERT_EQ(r.size(), 1U);
  // The report's counter stands at 1 when TIM6 starts and fires above 3000.
  EXPECT_WITHIN(MsAfter(r[0].start, t0), 3000.0, 3001.0);
  // Its characters back to back on the blocking console.
  const auto chars = static_cast<Cycles>(r[0].text.size());
  EXPECT_WITHIN(static_cast<double>(r[0].end - r[0].start), static_cast<double>(chars * kBoardChar),
                static_cast<double>(chars * (kBoardChar + kSlack)));

  const Stream con = console();
  const std::size_t done = con.at("ESP Setting Complete \r\n");
  // The fourth set-up step, a little after 4 s (the report may push it by its
  // few milliseconds), prints after its 5 to 6 ms pause.
  EXPECT_WITHIN(MsAfter(con.times[done], t0), 4008.0, 4020.0);
}

// Every conversion reaches memory: ADC1 converts at 64 MHz / 6 / 252 clocks,
// about 42,328 a second, and DMA1 channel 1 moves each one.
TEST_F(Startup, EveryConversionIsMovedByDma) {
  run_until(sim::milliseconds(3100));
  const sim::Machine &hw = machine();
  EXPECT_EQ(hw.adc1.conversions(), hw.dma1(1).transfers());
  EXPECT_NEAR(static_cast<double>(hw.adc1.conversions()), 3.1 * 42328.0, 200.0);
}

TEST_F(Startup, ReportShowsOneSampleOnBothLines) {
  // The input steps from 1000 to 3000 counts just after the report has begun
  // (3000 to 3001 ms after TIM6 starts) and before its count line, 18
  // characters later: both lines show the sample read before printing.
  const auto step_at = std::make_shared<Cycles>(sim::kNever);
  board().set_analog([step_at](Cycles t) { return static_cast<std::uint16_t>(t < *step_at ? 1000 : 3000); });
  run_until(sim::milliseconds(2900));
  *step_at = timer_start() + sim::microseconds(3001050);
  run_until(sim::milliseconds(7000));

  const std::vector<Report> r = reports();
  ASSERT_EQ(r.size(), 2U);
  EXPECT_EQ(r[0].text, "=================\nADC Vale : 1000 \r\nADC Vale : 0.805861 \r\n");
  // The step did happen.
  EXPECT_EQ(r[1].text, "=================\nADC Vale : 3000 \r\nADC Vale : 2.417582 \r\n");
}

struct ReportCase {
  std::uint16_t count;
  const char *volts;
};

void PrintTo(const ReportCase &c, std::ostream *os) { *os << c.count; }

class ReportValue : public BoardTest, public testing::WithParamInterface<ReportCase> {};

TEST_P(ReportValue, ShowsTheCountAndItsVoltage) {
  board().set_analog(sim::constant_count(GetParam().count));
  run_until(sim::milliseconds(3100));
  const std::vector<Report> r = reports();
  ASSERT_EQ(r.size(), 1U);
  EXPECT_EQ(r[0].text, "=================\nADC Vale : " + std::to_string(GetParam().count) + " \r\nADC Vale : " +
                           GetParam().volts + " \r\n");
  // The sample memory holds what the report showed in its first word, and
  // its unused words stay zero.
  EXPECT_EQ(peek_symbol("ADCvalue"), GetParam().count);
  for (std::uint32_t i = 1; i < ADC_VALUE_WORDS; ++i) {
    EXPECT_EQ(peek_symbol("ADCvalue", 4 * i), 0U) << "element " << i;
  }
#ifndef BENCH_FIRMWARE_IMAGE
  // The accessor agrees (a call into the firmware: the host board only,
  // where the firmware is linked into the test).
  EXPECT_EQ(ADC_Value_RetFunc(), GetParam().count);
#endif
}

INSTANTIATE_TEST_SUITE_P(Counts, ReportValue,
                         testing::Values(ReportCase{2048, "1.650403"}, ReportCase{4095, "3.300000"},
                                         ReportCase{1, "0.000806"}, ReportCase{0, "0.000000"}),
                         [](const testing::TestParamInfo<ReportCase> &p) { return "Count" + std::to_string(p.param.count); });

}  // namespace
}  // namespace systest
