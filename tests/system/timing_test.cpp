// The foreground loop's timing: the heartbeat, the report period, the pace of
// a drain, and what a drain or a telemetry step holds up.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_test.hpp"
#include "main.h"

namespace systest {
namespace {

class Timing : public BoardTest {
 protected:
  // The first PA1 change at or after `t`.
  [[nodiscard]] std::optional<Cycles> LedChangeFrom(Cycles t) const {
    const std::vector<Cycles> changes = led_changes();
    const auto it = std::lower_bound(changes.begin(), changes.end(), t);
    if (it == changes.end()) {
      return std::nullopt;
    }
    return *it;
  }
  [[nodiscard]] std::size_t LedChangesIn(Cycles begin, Cycles end) const {
    const std::vector<Cycles> changes = led_changes();
    return static_cast<std::size_t>(std::count_if(changes.begin(), changes.end(),
                                                  [&](Cycles t) { return t >= begin && t < end; }));
  }
};

TEST_F(Timing, LedTogglesEvery101MsWhileTheLoopIsIdle) {
  run_until(sim::milliseconds(950));
  const Cycles t0 = timer_start();
  const std::vector<Cycles> changes = led_changes();
  // 100 ms to the first toggle (the counter starts at 1), then 101 ticks
  // from each clear. Nothing else runs before the first sequencer step at
  // 1 s, so every toggle comes within one loop pass of its tick.
  ASSERT_GE(changes.size(), 9U);
  EXPECT_WITHIN(MsAfter(changes[0], t0), 100.0, 101.0);
  for (std::size_t i = 1; i < changes.size(); ++i) {
    EXPECT_WITHIN(MsAfter(changes[i], changes[i - 1]), 101.0 - Ms(kSlack), 101.0 + Ms(kSlack)) << "toggle " << i;
  }
}

TEST_F(Timing, TickCallbackCountsForTim6Only) {
#ifdef BENCH_FIRMWARE_IMAGE
  GTEST_SKIP() << "calls the firmware's timer callback directly: only on the host board, where the firmware is "
                  "linked into the test";
#else
  run_until(sim::milliseconds(50));
  const auto counters = [] {
    return std::vector<std::uint32_t>{peek_symbol("LedTimerCnt"), peek_symbol("InitTimerCnt"),
                                      peek_symbol("AdcTimerCnt")};
  };
  const std::vector<std::uint32_t> before = counters();
  ASSERT_GT(before[1], 0U);
  // The board is paused between runs: nothing else touches the counters.
  TIM_HandleTypeDef other{};
  HAL_TIM_PeriodElapsedCallback(&other);
  EXPECT_EQ(counters(), before);
  HAL_TIM_PeriodElapsedCallback(&htim6);
  EXPECT_EQ(counters(), (std::vector<std::uint32_t>{before[0] + 1, before[1] + 1, before[2] + 1}));
#endif
}

// A busy wait on the host board jumps to the models' next event between its
// looks at the flag. Here the transmit's own end (TC) falls within the cycles
// of the read that looks for it, right after an unrelated event: the wait
// must look again then, not jump on to the next conversion (up to 1512 cycles
// later, during which the port stays taken).
TEST_F(Timing, ABlockingTransmitEndsWithinAFewAccessesOfItsStopBit) {
#ifdef BENCH_FIRMWARE_IMAGE
  GTEST_SKIP() << "calls the firmware's transmit directly: only on the host board, where the firmware is linked "
                  "into the test";
#else
  constexpr Cycles kConversion = 1512;
  constexpr Cycles kTick = sim::milliseconds(1);
  run_until(sim::milliseconds(500));  // the loop idles: no output until the first set-up step at 1 s
  sim::Machine &hw = machine();
  ASSERT_EQ(hw.core_cycle(), 1U);
  // The call reads SR (4 cycles), then writes DR: the character starts 4
  // cycles in. An event of nothing 2 cycles before its stop bit ends, half-way
  // between two conversions, with no tick or timer handler near.
  const auto far_from_ticks = [&hw](Cycles begin, Cycles end) {
    for (const Cycles first : {hw.systick.deadline(), hw.tim6.deadline()}) {
      for (Cycles t = first; t < end; t += kTick) {
        if (t + 200 > begin) {
          return false;
        }
      }
    }
    return true;
  };
  Cycles start = hw.adc1.deadline() + kConversion / 2 + 4 * kConversion - 4 - kBoardChar + 2;
  while (!far_from_ticks(start, start + kBoardChar + 2 * kConversion)) {
    start += 8 * kConversion;
  }
  const Cycles other_event = start + 4 + kBoardChar - 2;
  run_until(start);
  ASSERT_EQ(board().now(), start);
  hw.scheduler.call_at(other_event, [] {});

  uint8_t byte = 'x';
  ASSERT_EQ(HAL_UART_Transmit(&huart1, &byte, 1, 10), HAL_OK);
  const Cycles returned = board().now();
  const Stream out = console().between(start, returned + 1);
  ASSERT_EQ(out.text(), "x");
  ASSERT_EQ(out.times[0], other_event + 2) << "the stop bit ends inside the read after the event";
  EXPECT_LE(returned - out.times[0], 16U) << "returned " << returned - out.times[0] << " cycles after the stop bit";
#endif
}

TEST_F(Timing, LedHoldsThroughATelemetryStepAndTogglesOnceAfterIt) {
  run_until(sim::milliseconds(6800));
  const std::vector<TelemetryStep> steps = telemetry_steps();
  ASSERT_GE(steps.size(), 1U);
  const TelemetryStep &s = steps[0];
  const Cycles step_end_earliest = s.index_end + sim::milliseconds(500);

  // A toggle may have come just before the step began; none during it.
  EXPECT_EQ(LedChangesIn(s.request_start + sim::milliseconds(1), step_end_earliest), 0U);
  // After the step (and the report that was waiting behind it) the LED
  // toggles once, then keeps its period: the missed toggles are not made up.
  const std::optional<Cycles> first = LedChangeFrom(step_end_earliest);
  ASSERT_TRUE(first.has_value());
  EXPECT_WITHIN(MsAfter(*first, s.index_end), 500.0, 501.0 + 6.0);
  const std::optional<Cycles> second = LedChangeFrom(*first + 1);
  ASSERT_TRUE(second.has_value());
  // Counted from a clear anywhere between two ticks: 100 to 101 ms.
  EXPECT_WITHIN(MsAfter(*second, *first), 100.0, 101.0 + Ms(kSlack));
}

TEST_F(Timing, ReportsComeEveryThreeSecondsOrRightAfterATelemetryStepInTheWay) {
  run_until(sim::seconds(22));
  const Cycles t0 = timer_start();
  const std::vector<Report> r = reports();
  const std::vector<TelemetryStep> steps = telemetry_steps();
  ASSERT_GE(r.size(), 6U);
  EXPECT_WITHIN(MsAfter(r[0].start, t0), 3000.0, 3001.0);

  int on_time = 0;
  int late = 0;
  for (std::size_t k = 1; k < r.size(); ++k) {
    // Due on the 3001st tick after the previous report ended.
    const Cycles due_earliest = r[k - 1].end + sim::milliseconds(3000);
    const Cycles due_latest = r[k - 1].end + sim::milliseconds(3001) + kSlack;
    const bool in_time = r[k].start >= due_earliest && r[k].start <= due_latest;
    // Or a telemetry step held the loop when it fell due (it runs from its
    // request to 500-501 ms after its console line), and the report ran
    // right after that step.
    bool held = false;
    for (const TelemetryStep &s : steps) {
      const Cycles step_end = s.index_end + sim::milliseconds(501);
      if (s.request_start <= due_latest && step_end >= due_earliest) {
        const double after = MsAfter(r[k].start, s.index_end);
        held = held || (after >= 500.0 && after <= 502.0);
      }
    }
    EXPECT_TRUE(in_time || held) << "report " << k << " at " << MsAfter(r[k].start, t0) << " ms, previous ended at "
                                 << MsAfter(r[k - 1].end, t0) << " ms";
    on_time += in_time ? 1 : 0;
    late += held && !in_time ? 1 : 0;
  }
  // Both kinds occurred, so both rules were checked.
  EXPECT_GE(on_time, 1);
  EXPECT_GE(late, 1);
}

TEST_F(Timing, DrainTakesTwoMillisecondsAByteAndHoldsEveryTask) {
  // 200 bytes at the line rate, arriving shortly before the second set-up
  // step (due at about 2.001 s): the drain takes about 400 ms.
  std::vector<std::uint8_t> bytes(200);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
  }
  run_until(sim::milliseconds(1900));
  const Cycles t0 = timer_start();
  send(Line::console, bytes, t0 + sim::milliseconds(1900));
  run_until(t0 + sim::milliseconds(2500));

  const Stream echo = console().between(t0 + sim::milliseconds(1900), t0 + sim::milliseconds(2500));
  ASSERT_EQ(echo.bytes, bytes);
  // After the first, each byte waits for a pause that ends on the second
  // SysTick tick after it began: 2 ms apart.
  EXPECT_WITHIN(MsAfter(echo.times[1], echo.times[0]), 1.0, 2.0 + Ms(kSlack));
  for (std::size_t i = 2; i < echo.size(); ++i) {
    EXPECT_WITHIN(MsAfter(echo.times[i], echo.times[i - 1]), 2.0 - Ms(kSlack), 2.0 + Ms(kSlack)) << "byte " << i;
  }

  const Cycles drain_start = echo.times.front();
  const Cycles drain_end = echo.times.back() + sim::milliseconds(1);
  // Nothing timed runs while the queue drains; then each overdue task runs
  // once: the LED first, the sequencer step right after.
  EXPECT_EQ(LedChangesIn(drain_start, drain_end), 0U);
  const Stream mod = module();
  ASSERT_EQ(mod.text(), "AT+CWMODE=3\r\nAT+CIPMUX=1\r\n");
  const Cycles step2 = mod.times[13] - kBoardChar;
  EXPECT_WITHIN(MsAfter(step2, echo.times.back()), 1.0, 2.0 + Ms(kSlack));
  const std::optional<Cycles> led = LedChangeFrom(drain_start);
  ASSERT_TRUE(led.has_value());
  EXPECT_LE(*led, step2);
  EXPECT_GE(*led, echo.times.back());
  // One toggle, not the four that fell due during the drain.
  EXPECT_EQ(LedChangesIn(*led + 1, *led + sim::milliseconds(100)), 0U);
}

TEST_F(Timing, ConsoleFloodHoldsTheLoopInTheConsoleDrain) {
  // 800 bytes a second, faster than the drain's 500, for 1.5 s from 1.5 s;
  // a module reply arrives in the middle of it. 450 bytes build up, so the
  // drain lasts about 0.9 s past the flood.
  run_until(sim::milliseconds(1500));
  const Cycles t0 = timer_start();
  const Cycles flood_start = t0 + sim::milliseconds(1500);
  std::vector<std::uint8_t> flood(1200);
  for (std::size_t i = 0; i < flood.size(); ++i) {
    flood[i] = static_cast<std::uint8_t>('0' + i % 10);
    send(Line::console, std::span<const std::uint8_t>(&flood[i], 1), flood_start + sim::microseconds(1250 * i));
  }
  send(Line::module, "hello", t0 + sim::milliseconds(2000));
  run_until(t0 + sim::milliseconds(4500));

  const Stream con = console().between(flood_start, t0 + sim::milliseconds(4500));
  const std::string text = con.text();
  ASSERT_GE(text.size(), flood.size() + 5);
  // Every flood byte, in order, then the module's reply, and only then
  // anything of the loop's own.
  EXPECT_EQ(text.substr(0, flood.size()), std::string(flood.begin(), flood.end()));
  EXPECT_EQ(text.substr(flood.size(), 5), "hello");
  const Cycles console_drain_end = con.times[flood.size() - 1];
  // 1200 bytes, 2 ms each.
  EXPECT_WITHIN(MsAfter(console_drain_end, flood_start), 2396.0, 2400.0);

  // Held: no LED toggle, no sequencer step, no report until the drains end.
  const Cycles drains_end = con.times[flood.size() + 4];
  EXPECT_EQ(LedChangesIn(flood_start + sim::milliseconds(2), drains_end), 0U);
  const Stream mod = module().between(flood_start, t0 + sim::milliseconds(4500));
  ASSERT_GE(mod.size(), 1U);
  EXPECT_GT(mod.times[0], drains_end);
  // The step that fell due at about 2 s runs once, after the drains.
  EXPECT_EQ(mod.text(), "AT+CIPMUX=1\r\n");
  const std::vector<Report> r = reports();
  ASSERT_EQ(r.size(), 1U);
  EXPECT_GT(r[0].start, drains_end);
}

TEST_F(Timing, AModuleFloodAtFullRateHoldsTheLoopUntilItStopsThenEachOverdueTaskRunsOnce) {
  // A TCP client that sends without pause reaches the module line back to back at 115200 baud, about 11,500
  // bytes a second, where the drain takes one byte every 2 ms (500 a second): the loop stays in the module drain
  // for the 5 s of the flood, and then until the queue it left is empty. The flood's bytes have the top bit
  // set; the firmware's own text never does, so on the console they tell the drain's output (and the overflow
  // path's) from the loop's.
  constexpr std::uint8_t kFloodBit = 0x80;
  run_until(sim::milliseconds(3500));
  const Cycles t0 = timer_start();
  const Cycles flood_start = t0 + sim::milliseconds(3500);
  std::vector<std::uint8_t> flood(sim::seconds(5) / kDeviceChar);
  for (std::size_t i = 0; i < flood.size(); ++i) {
    flood[i] = static_cast<std::uint8_t>(kFloodBit | (i & 0x7FU));
  }
  send(Line::module, flood, flood_start);
  const Cycles flood_end = flood_start + flood.size() * kDeviceChar;
  run_until(flood_end + sim::seconds(4));

  const Stream con = console().between(flood_start, flood_end + sim::seconds(4));
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < con.size(); ++i) {
    if ((con.bytes[i] & kFloodBit) != 0) {
      last = i;
    }
  }
  ASSERT_TRUE(last.has_value());
  const Cycles drain_end = con.times[*last];
  // The queue left at the flood's end takes up to its 1024 bytes at 2 ms each.
  EXPECT_WITHIN(MsAfter(drain_end, flood_end), 0.0, 1024 * 2.0 + 1.0);
  for (std::size_t i = 0; i < *last; ++i) {
    ASSERT_NE(con.bytes[i] & kFloodBit, 0) << "the loop's own output at " << Ms(con.times[i]) << " ms, in the drain";
  }

  // Held: the heartbeat LED, the set-up or telemetry steps on the module line, the analog report.
  EXPECT_EQ(LedChangesIn(flood_start + sim::milliseconds(2), drain_end), 0U);
  EXPECT_EQ(module().between(flood_start + sim::milliseconds(2), drain_end).size(), 0U);
  const std::vector<Report> r = reports();
  EXPECT_EQ(std::count_if(r.begin(), r.end(), [&](const Report &x) { return x.start > flood_start && x.start < drain_end; }),
            0);

  // Then each overdue task once, right away: one LED toggle (not the fifty that fell due), one sequencer step
  // (the server's, the set-up's last: not the five that fell due), one report; their next turns come at their
  // own periods again.
  const Cycles resumed = drain_end + sim::milliseconds(3);
  const std::optional<Cycles> led = LedChangeFrom(drain_end);
  ASSERT_TRUE(led.has_value());
  EXPECT_LE(*led, resumed + kSlack);
  EXPECT_EQ(LedChangesIn(drain_end, drain_end + sim::milliseconds(95)), 1U);
  const std::string step = module().between(drain_end, drain_end + sim::milliseconds(900)).text();
  EXPECT_EQ(step, "AT+CIPSERVER=1,4000\r\nAT+CIFSR\r\n");
  const Stream first_step = module().between(drain_end, drain_end + sim::milliseconds(900));
  ASSERT_GE(first_step.size(), 1U);
  EXPECT_LE(first_step.times[0] - kBoardChar, resumed + kSlack);
  EXPECT_EQ(std::count_if(r.begin(), r.end(),
                          [&](const Report &x) { return x.start >= drain_end && x.start < drain_end + sim::seconds(2); }),
            1);
}

}  // namespace
}  // namespace systest
