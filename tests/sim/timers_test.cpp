// TIM6 at its registers, clocked as the firmware clocks it (PCLK1 32 MHz,
// APB1 / 2: the timer runs at 64 MHz), PSC 63 and ARR 999: an update every
// 1 ms. Each update edge is probed one cycle before and at it.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/machine.hpp"
#include "bench.hpp"

namespace {

using sim::BasicTimer;
using sim_test::Bench;
using sim_test::Cycles;

constexpr std::uint32_t kTim6 = sim::address::kTim6;
constexpr int kLine = sim::InterruptController::line(sim::kIrqTim6);
constexpr Cycles kPeriod = 64'000;

class Timer : public Bench {
 public:
  Timer() {
    w(kRcc + 0x04, (14U << 18) | (4U << 8));  // CFGR: PLL x16 from HSI / 2, APB1 / 2
    w(kRcc, r(kRcc) | (1U << 24));
    run(sim::Rcc::kPllLock);
    w(kRcc + 0x04, (14U << 18) | (4U << 8) | 2U);  // SW = PLL
    w(kTim6 + BasicTimer::kPsc, 63);
    w(kTim6 + BasicTimer::kArr, 999);
  }
  [[nodiscard]] bool uif() const {
    std::uint32_t sr = 0;
    EXPECT_TRUE(m.bus().peek(kTim6 + BasicTimer::kSr, 4, sr));
    return (sr & BasicTimer::kUif) != 0;
  }
};

// UG loads PSC and sets UIF at once (URS = 0); cleared, and the counter
// started, UIF comes back every period, with the line while UIE is set.
TEST(Tim6Update, UifAtEachPeriodEndAndNotACycleBefore) {
  Timer t;
  t.w(kTim6 + BasicTimer::kEgr, 1);
  EXPECT_TRUE(t.uif()) << "UG is an update";
  t.w(kTim6 + BasicTimer::kSr, 0);
  t.w(kTim6 + BasicTimer::kDier, BasicTimer::kUie);
  t.w(kTim6 + BasicTimer::kCr1, BasicTimer::kCen);
  const Cycles t0 = t.m.now();
  ASSERT_EQ(t.m.tim6.period(), kPeriod);
  for (Cycles n = 1; n <= 2; ++n) {
    t.m.scheduler.run_until(t0 + n * kPeriod - 1);
    EXPECT_FALSE(t.uif()) << n;
    EXPECT_FALSE(t.m.nvic.level(kLine)) << n;
    t.m.scheduler.run_until(t0 + n * kPeriod);
    EXPECT_TRUE(t.uif()) << n;
    EXPECT_TRUE(t.m.nvic.level(kLine)) << n;
    t.w(kTim6 + BasicTimer::kSr, ~BasicTimer::kUif);  // rc_w0: the 0 clears UIF
    EXPECT_FALSE(t.uif()) << n;
    EXPECT_FALSE(t.m.nvic.level(kLine)) << n;
  }
}

// CNT reads back the count from board time (one count every 64 board
// cycles here), and 0 while the counter is stopped.
TEST(Tim6Update, CntCountsTheTimerClockAfterPsc) {
  Timer t;
  t.w(kTim6 + BasicTimer::kEgr, 1);
  t.w(kTim6 + BasicTimer::kCr1, BasicTimer::kCen);
  const Cycles t0 = t.m.now();
  struct Row {
    Cycles after;
    std::uint32_t cnt;
  };
  const Row rows[] = {{0, 0}, {63, 0}, {64, 1}, {64 * 500 + 63, 500}, {kPeriod - 1, 999}, {kPeriod, 0}};
  for (const Row &row : rows) {
    t.m.scheduler.run_until(t0 + row.after);
    EXPECT_EQ(t.r(kTim6 + BasicTimer::kCnt), row.cnt) << row.after;
  }
  t.w(kTim6 + BasicTimer::kCr1, 0);
  EXPECT_EQ(t.r(kTim6 + BasicTimer::kCnt), 0U);
}

TEST(Tim6Registers, WritableBitsAndWhatAWriteOfOnesDoes) {
  sim_test::expect_writable_bits({
      {"CR2 (MMS)", kTim6 + BasicTimer::kCr2, 0, 0x70U},
      {"DIER (UDE, UIE)", kTim6 + BasicTimer::kDier, 0, 0x101U},
      {"SR (UIF rc_w0: ones leave it clear)", kTim6 + BasicTimer::kSr, 0, 0},
      {"EGR (write only)", kTim6 + BasicTimer::kEgr, 0, 0},
      {"CNT (writes not modelled)", kTim6 + BasicTimer::kCnt, 0, 0},
      {"PSC", kTim6 + BasicTimer::kPsc, 0, 0xFFFFU},
      {"ARR", kTim6 + BasicTimer::kArr, 0, 0xFFFFU},
  });
  Bench b;
  b.w(kTim6 + BasicTimer::kCr1, 0xFFFF'FFFEU);  // all but CEN
  EXPECT_EQ(b.r(kTim6 + BasicTimer::kCr1), 0x8EU);
}

}  // namespace
