// What the module line carries: the set-up commands a second apart, then a
// send request and the reading's digits every two and a half seconds.
#include <cstdint>
#include <string>
#include <vector>

#include "board_test.hpp"

namespace systest {
namespace {

const std::vector<std::string> kSetupCommands = {
    "AT+CWMODE=3\r\n",
    "AT+CIPMUX=1\r\n",
    "AT+CWSAP=\"VAVI_RURA\",\"\",5,0\r\n",
    "AT+CIPSERVER=1,4000\r\n",
    "AT+CIFSR\r\n",
};

class Sequencer : public BoardTest {
 protected:
  // Every run of characters sent back to back: one DMA transmission each.
  static void ExpectBackToBack(const Stream &s, std::size_t first, std::size_t count) {
    for (std::size_t i = first + 1; i < first + count; ++i) {
      EXPECT_WITHIN(static_cast<double>(s.times[i] - s.times[i - 1]), static_cast<double>(kBoardChar),
                    static_cast<double>(kBoardChar + kSlack))
          << "byte " << i;
    }
  }
};

TEST_F(Sequencer, SetupCommandsAreExactAndAboutOneSecondApart) {
  run_until(sim::milliseconds(4500));
  const Cycles t0 = timer_start();
  const Stream mod = module();
  std::string all;
  for (const std::string &c : kSetupCommands) {
    all += c;
  }
  ASSERT_EQ(mod.text(), all);

  std::vector<Cycles> starts;
  std::size_t at = 0;
  for (const std::string &c : kSetupCommands) {
    starts.push_back(mod.times[at] - kBoardChar);
    ExpectBackToBack(mod, at, c.size());
    at += c.size();
  }

  // The counter stands at 1 when TIM6 starts, so the first step comes one
  // tick early; each later one 1001 ticks after the previous step returned
  // (1000 to 1001 ms), unless another task (the report at 3 s) holds the loop
  // when it falls due.
  EXPECT_WITHIN(MsAfter(starts[0], t0), 1000.0, 1001.0);
  const std::vector<Report> r = reports();
  int held = 0;
  for (std::size_t k = 1; k < 4; ++k) {
    const Cycles due = starts[k - 1] + sim::milliseconds(1000);
    const bool in_time = MsAfter(starts[k], starts[k - 1]) >= 1000.0 &&
                         MsAfter(starts[k], starts[k - 1]) <= 1001.0 + Ms(kSlack);
    bool after_report = false;
    for (const Report &rep : r) {
      if (rep.start <= due + sim::milliseconds(1) && rep.end >= due) {
        const double after = MsAfter(starts[k], rep.end);
        after_report = after_report || (after >= 0.0 && after <= 1.0);
      }
    }
    EXPECT_TRUE(in_time || after_report) << "step " << k << " " << MsAfter(starts[k], starts[k - 1])
                                         << " ms after the previous";
    held += (after_report && !in_time) ? 1 : 0;
  }
  // The report at 3 s lasts over the third step's due time.
  EXPECT_EQ(held, 1);
  // The address query follows the server command after a 5 ms pause.
  EXPECT_WITHIN(MsAfter(starts[4], starts[3]), 5.0, 6.0 + Ms(kSlack));
}

class Telemetry : public BoardTest, public testing::WithParamInterface<std::uint16_t> {};

TEST_P(Telemetry, AnnouncesTheLengthItSendsAndSendsTheDigitsASecondLater) {
  const std::uint16_t reading = GetParam();
  const std::string digits = std::to_string(reading);
  const std::string request = "AT+CIPSEND=0," + std::to_string(digits.size()) + "\r\n";
  board().set_analog(sim::constant_count(reading));
  run_until(sim::milliseconds(9200));

  const Stream mod = module();
  const std::size_t after_setup = mod.at("AT+CIFSR\r\n") + 10;
  EXPECT_EQ(mod.text().substr(after_setup), request + digits + request + digits);

  const std::vector<TelemetryStep> steps = telemetry_steps();
  ASSERT_EQ(steps.size(), 2U);
  const Stream con = console();
  const std::string line = digits + "\r\n INDEX : " + std::to_string(digits.size());
  const std::size_t first_line = con.at(line);
  EXPECT_TRUE(con.find(line, first_line + line.size()).has_value()) << "second telemetry console line";

  const Cycles setup_end = con.times[con.at("ESP Setting Complete \r\n") + 22];
  EXPECT_WITHIN(MsAfter(steps[0].request_start, setup_end), 1000.0, 1001.0 + Ms(kSlack));
  for (const TelemetryStep &s : steps) {
    EXPECT_EQ(s.payload, digits);
    // The reading follows its request after a 1000 ms pause.
    EXPECT_WITHIN(MsAfter(s.payload_first - kBoardChar, s.request_start), 1000.0, 1001.0 + Ms(kSlack));
  }
  // The step ends 500 to 501 ms after its console line; the next one is due
  // 1001 ticks later.
  EXPECT_WITHIN(MsAfter(steps[1].request_start, steps[0].index_end), 1500.0, 1502.0 + Ms(kSlack));
  EXPECT_WITHIN(MsAfter(steps[1].request_start, steps[0].request_start), 2501.0, 2505.0);
}

INSTANTIATE_TEST_SUITE_P(Readings, Telemetry, testing::Values(0, 7, 999, 1000, 4095),
                         [](const testing::TestParamInfo<std::uint16_t> &p) {
                           return "Reading" + std::to_string(p.param);
                         });

// The request must announce the length of the text that follows, so the
// reading is taken before the request: a sample that changes during the
// second between them changes neither the request nor the text.
TEST_F(Sequencer, SendsTheReadingTakenBeforeItsRequest) {
  // The first request goes out at about 5 s; the input changes half-way
  // between it and its text, from a 3-digit to a 4-digit count.
  constexpr Cycles change = sim::milliseconds(5500);
  board().set_analog([](Cycles t) -> std::uint16_t { return t < change ? 321 : 4000; });
  run_until(sim::milliseconds(7000));

  const std::vector<TelemetryStep> steps = telemetry_steps();
  ASSERT_EQ(steps.size(), 1U);
  ASSERT_LT(steps[0].request_start, change);
  ASSERT_GT(steps[0].payload_first, change);
  EXPECT_EQ(steps[0].payload, "321");
  const Stream mod = module();
  EXPECT_TRUE(mod.find("AT+CIPSEND=0,3\r\n321", 0).has_value()) << mod.text();
}

}  // namespace
}  // namespace systest
