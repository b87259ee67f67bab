// The hardware models on their own: the scheduler's order at equal times,
// the ADC's interrupt line, the DMA channel's flags, the pin history.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine.hpp"
#include "sim/scheduler.hpp"

namespace {

using sim::Cycles;

class Probe final : public sim::Model {
 public:
  Probe(sim::Scheduler &scheduler, char name, std::string &log) : Model(scheduler), name_(name), log_(log) {}
  void at(Cycles t) { schedule(t); }

 private:
  void on_deadline(Cycles) override { log_ += name_; }
  char name_;
  std::string &log_;
};

// Who sets a deadline ('A' to 'C': the models, made in that order; 'f': a
// callback, which logs its queue position) and for when.
struct Set {
  char who;
  Cycles at;
};

struct Case {
  std::vector<Set> sets;
  std::string order;
};

// Whatever order the deadlines were set in: models in the order they were
// made, then callbacks in queue order.
TEST(SchedulerTies, RunModelsInTheOrderMadeThenCallbacks) {
  const Case cases[] = {
      {{{'B', 100}, {'A', 100}}, "AB"},
      {{{'f', 100}, {'A', 100}}, "A1"},
      {{{'A', 100}, {'f', 100}}, "A1"},
      {{{'C', 100}, {'f', 100}, {'B', 100}, {'f', 100}, {'A', 100}}, "ABC12"},
      // B was first at an earlier time, then moved to the tie.
      {{{'B', 50}, {'B', 100}, {'A', 100}}, "AB"},
      // A was first, then moved later than B.
      {{{'A', 100}, {'B', 100}, {'A', 200}}, "BA"},
      // An earlier deadline still goes first, whoever set it.
      {{{'A', 100}, {'f', 50}, {'C', 60}}, "1CA"},
  };
  for (const Case &c : cases) {
    sim::Scheduler scheduler;
    std::string log;
    std::array<Probe, 3> probes{Probe(scheduler, 'A', log), Probe(scheduler, 'B', log), Probe(scheduler, 'C', log)};
    char callbacks = '0';
    std::string given;
    for (const Set &s : c.sets) {
      given += std::string(1, s.who) + "@" + std::to_string(s.at) + " ";
      if (s.who == 'f') {
        scheduler.call_at(s.at, [&log, n = ++callbacks] { log += n; });
      } else {
        probes.at(static_cast<std::size_t>(s.who - 'A')).at(s.at);
      }
    }
    scheduler.run_until(1000);
    EXPECT_EQ(log, c.order) << given;
  }
}

constexpr int kAdcLine = sim::InterruptController::line(sim::kIrqAdc1_2);

// Converts once on `adc` with EOCIE as asked; the result waits in DR.
void convert_once(sim::Machine &m, sim::Adc &adc, bool eocie) {
  adc.set_conversion_cycles(100);
  adc.write_cr2(sim::Adc::kAdon);
  adc.write_cr1(eocie ? sim::Adc::kEocie : 0U);
  adc.start();
  m.scheduler.run_until(m.now() + 100);
  ASSERT_NE(adc.sr() & sim::Adc::kEoc, 0U);
}

TEST(AdcInterrupt, ADmaReadOfTheResultLowersTheLine) {
  sim::Machine m;
  convert_once(m, m.adc1, true);
  ASSERT_TRUE(m.nvic.level(kAdcLine));
  (void)m.adc1.dma_read();
  EXPECT_EQ(m.adc1.sr() & sim::Adc::kEoc, 0U);
  EXPECT_FALSE(m.nvic.level(kAdcLine));
}

TEST(AdcInterrupt, AdcOneAndTwoShareTheLineHighWhileEitherAsks) {
  struct Row {
    bool adc1_asks;
    bool adc2_asks;
  };
  const Row rows[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Row &row : rows) {
    sim::Machine m;
    // The one that does not ask converts last, so its word is the latest.
    if (row.adc1_asks) {
      convert_once(m, m.adc1, true);
      convert_once(m, m.adc2, row.adc2_asks);
    } else {
      convert_once(m, m.adc2, row.adc2_asks);
      convert_once(m, m.adc1, false);
    }
    EXPECT_EQ(m.nvic.level(kAdcLine), row.adc1_asks || row.adc2_asks) << row.adc1_asks << row.adc2_asks;
  }
  // Both ask; the line stays up until both results are read.
  sim::Machine m;
  convert_once(m, m.adc1, true);
  convert_once(m, m.adc2, true);
  (void)m.adc1.read_dr();
  EXPECT_TRUE(m.nvic.level(kAdcLine));
  (void)m.adc2.dma_read();
  EXPECT_FALSE(m.nvic.level(kAdcLine));
  // The third converter has a line of its own.
  convert_once(m, m.adc3, true);
  EXPECT_FALSE(m.nvic.level(kAdcLine));
  EXPECT_TRUE(m.nvic.level(sim::InterruptController::line(sim::kIrqAdc3)));
}

// ADC1's channel after it has moved its one item: TCIF and GIF set.
TEST(DmaFlags, GifStaysUntilCgifClearsIt) {
  sim::Machine m;
  sim::DmaChannel &channel = m.dma1(1);
  std::uint16_t sample = 0;
  channel.write_cmar(reinterpret_cast<std::uintptr_t>(&sample));
  channel.write_cndtr(1);
  // 16-bit items on both sides (PSIZE, MSIZE = 01).
  channel.write_ccr(sim::DmaChannel::kEn | sim::DmaChannel::kTcie | (1U << 8) | (1U << 10));
  m.adc1.set_source(sim::constant_count(1234));
  m.adc1.write_cr2(sim::Adc::kAdon | sim::Adc::kDma);
  m.adc1.set_conversion_cycles(100);
  m.adc1.start();
  m.scheduler.run_until(100);
  ASSERT_EQ(sample, 1234);
  const int line = sim::InterruptController::line(sim::kIrqDma1Channel1);
  ASSERT_EQ(channel.flags(), sim::DmaChannel::kTcif | sim::DmaChannel::kGif);
  ASSERT_TRUE(m.nvic.level(line));
  channel.clear_flags(sim::DmaChannel::kTcif);
  EXPECT_EQ(channel.flags(), sim::DmaChannel::kGif);
  EXPECT_FALSE(m.nvic.level(line));
  channel.clear_flags(sim::DmaChannel::kGif);
  EXPECT_EQ(channel.flags(), 0U);
}

TEST(PinHistory, KeepsTheFirstChangesAndCountsTheRest) {
  sim::Machine m;
  sim::GpioPort &port = m.gpio('A');
  port.set_mode(1U << 1, sim::PinMode::output);
  const std::size_t total = sim::Machine::kPinHistoryKept + 1000;
  for (std::size_t i = 0; i < total; ++i) {
    m.scheduler.run_until(i * 10);
    port.toggle(1U << 1);
  }
  EXPECT_EQ(m.pin_changes(), total);
  const std::vector<sim::PinChange> &kept = m.pin_history();
  ASSERT_EQ(kept.size(), sim::Machine::kPinHistoryKept);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    ASSERT_EQ(kept[i].t, i * 10) << i;
    ASSERT_EQ(kept[i].level, i % 2 == 0) << i;
  }
}

}  // namespace
