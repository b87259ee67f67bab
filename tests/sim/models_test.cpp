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

// 4 KiB of SRAM at 0x20000000, for the DMA's memory side.
class Sram final : public sim::Memory {
 public:
  static constexpr std::uint32_t kBase = 0x2000'0000U;
  bool read(std::uint32_t address, unsigned size, std::uint32_t &value) override {
    if (address < kBase || address - kBase + size > bytes.size()) {
      return false;
    }
    value = 0;
    for (unsigned i = 0; i < size; ++i) {
      value |= static_cast<std::uint32_t>(bytes.at(address - kBase + i)) << (8 * i);
    }
    return true;
  }
  bool write(std::uint32_t address, unsigned size, std::uint32_t value) override {
    if (address < kBase || address - kBase + size > bytes.size()) {
      return false;
    }
    for (unsigned i = 0; i < size; ++i) {
      bytes.at(address - kBase + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return true;
  }
  std::array<std::uint8_t, 4096> bytes{};
};

// A machine driven through its bus, as a core drives it; every unit's clock
// on unless a test turns it off.
class Bench {
 public:
  Bench() {
    m.bus().set_memory(&sram);
    m.bus().on_fault([this](const sim::BusAccess &a) { faults.push_back(a); });
    w(kRcc + 0x14, 0x0000'0557U);  // AHBENR
    w(kRcc + 0x18, 0x0000'FFFDU);  // APB2ENR
    w(kRcc + 0x1C, 0x1FFE'C9FFU);  // APB1ENR
  }
  void w(std::uint32_t address, std::uint32_t value, unsigned size = 4) {
    ASSERT_EQ(m.bus().write(address, size, value), sim::BusStatus::ok) << std::hex << address;
  }
  std::uint32_t r(std::uint32_t address, unsigned size = 4) {
    std::uint32_t value = 0;
    EXPECT_EQ(m.bus().read(address, size, value), sim::BusStatus::ok) << std::hex << address;
    return value;
  }
  void run(Cycles duration) { m.scheduler.run_until(m.now() + duration); }

  static constexpr std::uint32_t kRcc = 0x4002'1000U;
  static constexpr std::uint32_t kAdc1 = 0x4001'2400U;
  static constexpr std::uint32_t kAdc2 = 0x4001'2800U;
  static constexpr std::uint32_t kAdc3 = 0x4001'3C00U;
  static constexpr std::uint32_t kDma1 = 0x4002'0000U;
  static constexpr std::uint32_t kGpioA = 0x4001'0800U;
  static constexpr std::uint32_t kUsart1 = 0x4001'3800U;
  static constexpr std::uint32_t kScs = 0xE000'E000U;

  sim::Machine m;
  Sram sram;
  std::vector<sim::BusAccess> faults;
};

// Converts once on the ADC at `base` with EOCIE as asked; the result waits
// in DR. Software start, 1.5-cycle sampling: 14 ADCCLK at 4 MHz (8 MHz HSI,
// PCLK2 / 2) = 224 board cycles.
void convert_once(Bench &b, std::uint32_t base, bool eocie) {
  b.w(base + 0x04, eocie ? sim::Adc::kEocie : 0U);                                // CR1
  b.w(base + 0x08, sim::Adc::kAdon | sim::Adc::kExtsel | sim::Adc::kExttrig);  // CR2: power up
  b.run(sim::ChipRules::kAdcStabilisation);
  b.w(base + 0x08, sim::Adc::kAdon | sim::Adc::kExtsel | sim::Adc::kExttrig | sim::Adc::kSwstart);
  b.run(224);
  ASSERT_NE(b.m.bus().block_at(base)->peek(0) & sim::Adc::kEoc, 0U);
}

TEST(AdcInterrupt, ADmaReadOfTheResultLowersTheLine) {
  Bench b;
  convert_once(b, Bench::kAdc1, true);
  ASSERT_TRUE(b.m.nvic.level(kAdcLine));
  (void)b.m.adc1.dma_read();
  EXPECT_EQ(b.r(Bench::kAdc1) & sim::Adc::kEoc, 0U);
  EXPECT_FALSE(b.m.nvic.level(kAdcLine));
}

TEST(AdcInterrupt, AdcOneAndTwoShareTheLineHighWhileEitherAsks) {
  struct Row {
    bool adc1_asks;
    bool adc2_asks;
  };
  const Row rows[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Row &row : rows) {
    Bench b;
    convert_once(b, Bench::kAdc1, row.adc1_asks);
    convert_once(b, Bench::kAdc2, row.adc2_asks);
    EXPECT_EQ(b.m.nvic.level(kAdcLine), row.adc1_asks || row.adc2_asks) << row.adc1_asks << row.adc2_asks;
  }
  // Both ask; the line stays up until both results are read.
  Bench b;
  convert_once(b, Bench::kAdc1, true);
  convert_once(b, Bench::kAdc2, true);
  (void)b.r(Bench::kAdc1 + 0x4C);
  EXPECT_TRUE(b.m.nvic.level(kAdcLine));
  (void)b.m.adc2.dma_read();
  EXPECT_FALSE(b.m.nvic.level(kAdcLine));
  // The third converter has a line of its own.
  convert_once(b, Bench::kAdc3, true);
  EXPECT_FALSE(b.m.nvic.level(kAdcLine));
  EXPECT_TRUE(b.m.nvic.level(sim::InterruptController::line(sim::kIrqAdc3)));
}

TEST(AdcConversion, StartsOnlyOnASecondAdonWithNothingElseChanged) {
  Bench b;
  b.w(Bench::kAdc1 + 0x08, sim::Adc::kAdon);  // power up: no conversion
  b.run(1000);
  EXPECT_EQ(b.m.adc1.conversions(), 0U);
  b.w(Bench::kAdc1 + 0x08, sim::Adc::kAdon | sim::Adc::kCont);  // another bit changes: none
  b.run(1000);
  EXPECT_EQ(b.m.adc1.conversions(), 0U);
  b.w(Bench::kAdc1 + 0x08, sim::Adc::kAdon | sim::Adc::kCont);  // ADON again: converts, and goes on
  b.run(Cycles{224} * 3);
  EXPECT_EQ(b.m.adc1.conversions(), 3U);
}

// ADC1's channel after it has moved its one item: TCIF, HTIF (a one-item
// block's half-way point is its one item) and GIF set.
TEST(DmaFlags, GifStaysUntilCgifClearsIt) {
  Bench b;
  b.m.adc1.set_source(sim::constant_count(1234));
  b.w(Bench::kDma1 + 0x14, Sram::kBase);  // CMAR1
  b.w(Bench::kDma1 + 0x0C, 1);            // CNDTR1
  // 16-bit items on both sides (PSIZE, MSIZE = 01).
  b.w(Bench::kDma1 + 0x08, sim::DmaChannel::kEn | sim::DmaChannel::kTcie | (1U << 8) | (1U << 10));
  b.w(Bench::kAdc1 + 0x08, sim::Adc::kAdon | sim::Adc::kDma);
  b.run(sim::ChipRules::kAdcStabilisation);
  b.w(Bench::kAdc1 + 0x08, sim::Adc::kAdon | sim::Adc::kDma);
  b.run(224);
  ASSERT_EQ(b.sram.bytes[0] | (b.sram.bytes[1] << 8), 1234);
  const int line = sim::InterruptController::line(sim::kIrqDma1Channel1);
  ASSERT_EQ(b.r(Bench::kDma1) & 0xFU, sim::DmaChannel::kTcif | sim::DmaChannel::kHtif | sim::DmaChannel::kGif);
  ASSERT_TRUE(b.m.nvic.level(line));
  b.w(Bench::kDma1 + 0x04, sim::DmaChannel::kTcif | sim::DmaChannel::kHtif);  // IFCR: CTCIF1, CHTIF1
  EXPECT_EQ(b.r(Bench::kDma1) & 0xFU, sim::DmaChannel::kGif);
  EXPECT_FALSE(b.m.nvic.level(line));
  b.w(Bench::kDma1 + 0x04, sim::DmaChannel::kGif);
  EXPECT_EQ(b.r(Bench::kDma1) & 0xFU, 0U);
}

// The watch sees a channel switched on before the request it then serves, each
// item moved, and nothing for a write that leaves EN as it was or for an item
// that failed. Here USART1's receive channel (5), one byte a block, as the
// firmware arms it.
TEST(DmaWatch, SeesTheSwitchOnBeforeItsFirstItemAndOnlyItemsThatMoved) {
  using Activity = sim::DmaChannel::Activity;
  constexpr std::uint32_t kCcr5 = Bench::kDma1 + 0x58;
  constexpr std::uint32_t kCndtr5 = Bench::kDma1 + 0x5C;
  constexpr std::uint32_t kCmar5 = Bench::kDma1 + 0x64;
  constexpr std::uint32_t kOn = sim::DmaChannel::kEn | sim::DmaChannel::kMinc;
  Bench b;
  std::vector<std::pair<Activity, Cycles>> seen;
  b.m.dma1(5).watch([&b, &seen](Activity a) { seen.emplace_back(a, b.m.now()); });
  b.w(Bench::kUsart1 + sim::Usart::kCr1Offset, sim::Usart::kUe | sim::Usart::kRe);
  b.w(Bench::kUsart1 + sim::Usart::kCr3Offset, sim::Usart::kDmar);
  // A byte waits in DR with its request raised, the channel still off.
  const Cycles arrived = b.m.usart1.inject('a', b.m.now(), sim::kDeviceCharacter);
  b.run(sim::kDeviceCharacter + 10);
  ASSERT_TRUE(seen.empty());
  b.w(kCmar5, Sram::kBase);
  b.w(kCndtr5, 1);
  b.w(kCcr5, kOn);
  ASSERT_EQ(seen.size(), 2U) << "switched on, then the waiting byte moved";
  EXPECT_EQ(seen[0].first, Activity::enabled);
  EXPECT_EQ(seen[1].first, Activity::transfer);
  EXPECT_EQ(b.sram.bytes[0], 'a');
  // Re-armed while the next byte is on the line: it moves at its stop bit.
  b.w(kCcr5, 0);
  b.w(kCndtr5, 1);
  b.w(kCcr5, kOn);
  b.w(kCcr5, kOn | sim::DmaChannel::kTcie);  // EN stays on: no switch-on
  const Cycles second = b.m.usart1.inject('b', b.m.now(), sim::kDeviceCharacter);
  b.run(2 * sim::kDeviceCharacter);
  ASSERT_EQ(seen.size(), 4U);
  EXPECT_EQ(seen[2].first, Activity::enabled);
  EXPECT_EQ(seen[3], std::make_pair(Activity::transfer, second)) << "at the instant of the store";
  EXPECT_GT(second, arrived);
  // On again at an address nothing answers: the switch-on, no item.
  b.w(kCcr5, 0);
  b.w(kCmar5, 0x3000'0000U);
  b.w(kCndtr5, 1);
  b.w(kCcr5, kOn);
  (void)b.m.usart1.inject('c', b.m.now(), sim::kDeviceCharacter);
  b.run(2 * sim::kDeviceCharacter);
  ASSERT_EQ(seen.size(), 5U);
  EXPECT_EQ(seen[4].first, Activity::enabled);
}

TEST(DmaFlags, AMemoryAddressNothingAnswersIsATransferError) {
  Bench b;
  b.w(Bench::kDma1 + 0x14, 0x3000'0000U);  // CMAR1: no memory there
  b.w(Bench::kDma1 + 0x0C, 1);
  b.w(Bench::kDma1 + 0x08, sim::DmaChannel::kEn | sim::DmaChannel::kTeie);
  b.w(Bench::kAdc1 + 0x08, sim::Adc::kAdon | sim::Adc::kDma);
  b.w(Bench::kAdc1 + 0x08, sim::Adc::kAdon | sim::Adc::kDma);
  b.run(224);
  EXPECT_EQ(b.r(Bench::kDma1) & 0xFU, sim::DmaChannel::kTeif | sim::DmaChannel::kGif);
  EXPECT_EQ(b.r(Bench::kDma1 + 0x08) & sim::DmaChannel::kEn, 0U) << "the channel is switched off";
  EXPECT_TRUE(b.faults.empty()) << "a DMA's error is the channel's, not a core fault";
}

TEST(PinHistory, KeepsTheFirstChangesAndCountsTheRest) {
  Bench b;
  b.w(Bench::kGpioA + 0x00, 0x4444'4424U);  // PA1: output, push-pull, 2 MHz
  const std::size_t total = sim::Machine::kPinHistoryKept + 1000;
  for (std::size_t i = 0; i < total; ++i) {
    b.m.scheduler.run_until(i * 10);
    const bool high = (b.r(Bench::kGpioA + 0x0C) & 2U) != 0;
    b.w(Bench::kGpioA + 0x10, high ? 2U << 16 : 2U);
  }
  EXPECT_EQ(b.m.pin_changes(), total);
  const std::vector<sim::PinChange> &kept = b.m.pin_history();
  ASSERT_EQ(kept.size(), sim::Machine::kPinHistoryKept);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    ASSERT_EQ(kept[i].t, i * 10) << i;
    ASSERT_EQ(kept[i].level, i % 2 == 0) << i;
  }
}

// ---------------------------------------------------------------- the bus

TEST(Bus, NarrowAccessesReachTheBytesOfTheirWord) {
  Bench b;
  b.w(Bench::kUsart1 + 0x08, 0x1234);        // BRR
  EXPECT_EQ(b.r(Bench::kUsart1 + 0x08, 1), 0x34U);
  EXPECT_EQ(b.r(Bench::kUsart1 + 0x09, 1), 0x12U);
  EXPECT_EQ(b.r(Bench::kUsart1 + 0x08, 2), 0x1234U);
  b.w(Bench::kUsart1 + 0x09, 0x56, 1);        // one byte: the other stays
  EXPECT_EQ(b.r(Bench::kUsart1 + 0x08), 0x5634U);
  // The NVIC's priority bytes, one byte at a time as the platform writes them.
  b.w(Bench::kScs + 0x400 + 37, 0x50, 1);     // IPR of USART1 (IRQ 37)
  EXPECT_EQ(b.m.nvic.priority(sim::InterruptController::line(37)), 0x50U);
  EXPECT_EQ(b.r(Bench::kScs + 0x424), 0x0000'5000U);
}

TEST(Bus, BitBandAliasesSetAndClearOneBit) {
  Bench b;
  const auto alias = [](std::uint32_t address, unsigned bit) {
    return 0x4200'0000U + (address - 0x4000'0000U) * 32U + bit * 4U;
  };
  b.w(Bench::kUsart1 + 0x14, 0x41);            // CR3: EIE, DMAR... set some bits
  b.w(alias(Bench::kUsart1 + 0x14, 7), 1);     // DMAT through the alias
  EXPECT_EQ(b.r(Bench::kUsart1 + 0x14), 0xC1U);
  b.w(alias(Bench::kUsart1 + 0x14, 0), 0);     // EIE off
  EXPECT_EQ(b.r(Bench::kUsart1 + 0x14), 0xC0U);
  EXPECT_EQ(b.r(alias(Bench::kUsart1 + 0x14, 6)), 1U);
  EXPECT_EQ(b.r(alias(Bench::kUsart1 + 0x14, 0)), 0U);
  // SRAM's alias reaches the board's memory.
  b.w(0x2200'0000U + 5 * 4, 1);
  EXPECT_EQ(b.sram.bytes[0], 1U << 5);
}

TEST(Bus, FaultsNameTheAccess) {
  struct Row {
    const char *what;
    std::uint32_t address;
    bool write;
    sim::BusStatus status;
    std::string text;
  };
  const Row rows[] = {
      {"no unit", 0x4000'0400U, true, sim::BusStatus::unmapped, "write of 4 bytes at 0x40000400: no unit there"},
      {"past the peripherals", 0x4003'0000U, false, sim::BusStatus::unmapped,
       "read of 4 bytes at 0x40030000: no unit there"},
      {"no memory", 0x1000'0000U, false, sim::BusStatus::unmapped, "read of 4 bytes at 0x10000000: no unit there"},
      {"clock off", 0x4000'4C00U, true, sim::BusStatus::unclocked,
       "write of 4 bytes at 0x40004C00: its unit's clock is off"},
  };
  for (const Row &row : rows) {
    Bench b;
    b.w(Bench::kRcc + 0x1C, 0);  // APB1ENR: UART4 off
    std::uint32_t value = 0xDEAD;
    const sim::BusStatus status =
        row.write ? b.m.bus().write(row.address, 4, 1) : b.m.bus().read(row.address, 4, value);
    EXPECT_EQ(status, row.status) << row.what;
    ASSERT_EQ(b.faults.size(), 1U) << row.what;
    EXPECT_EQ(sim::describe(b.faults[0]), row.text);
    if (!row.write) {
      EXPECT_EQ(value, 0U) << row.what;
    }
  }
}

TEST(Bus, AUnitWithoutItsClockIgnoresWritesAndReadsZero) {
  Bench b;
  b.w(Bench::kUsart1 + 0x08, 0x22C);
  b.w(Bench::kRcc + 0x18, 0);  // APB2ENR: USART1 off
  std::uint32_t value = 1;
  EXPECT_EQ(b.m.bus().read(Bench::kUsart1 + 0x08, 4, value), sim::BusStatus::unclocked);
  EXPECT_EQ(value, 0U);
  EXPECT_EQ(b.m.bus().write(Bench::kUsart1 + 0x08, 4, 0x116), sim::BusStatus::unclocked);
  b.w(Bench::kRcc + 0x18, 1U << 14);
  EXPECT_EQ(b.r(Bench::kUsart1 + 0x08), 0x22CU) << "the write was lost";
}

// ---------------------------------------------------------------- the core's blocks

TEST(Rcc, ReadyFlagsFollowTheirEnablesAfterTheStartUpTime) {
  Bench b;
  EXPECT_EQ(b.r(Bench::kRcc) & 0x3U, 0x3U) << "HSION and HSIRDY at reset";
  b.w(Bench::kRcc + 0x04, 14U << 18);  // CFGR: PLL x16 from HSI / 2
  b.w(Bench::kRcc, b.r(Bench::kRcc) | (1U << 24));
  b.run(sim::Rcc::kPllLock - 20);  // the accesses above took no time
  EXPECT_EQ(b.r(Bench::kRcc) & (1U << 25), 0U) << "not locked yet";
  b.run(20);
  EXPECT_NE(b.r(Bench::kRcc) & (1U << 25), 0U) << "PLLRDY";
  b.w(Bench::kRcc + 0x04, (14U << 18) | 2U);  // SW = PLL
  EXPECT_EQ(b.r(Bench::kRcc + 0x04) & 0xCU, 0x8U) << "SWS follows SW";
  EXPECT_EQ(b.m.rcc.hclk_hz(), 64'000'000U);
  b.w(Bench::kRcc, b.r(Bench::kRcc) | (1U << 16));  // HSEON: no crystal on this board
  b.run(sim::milliseconds(10));
  EXPECT_EQ(b.r(Bench::kRcc) & (1U << 17), 0U) << "HSERDY never comes";
}

TEST(SystemControl, AircrNeedsItsKeyAndFeedsPrigroupToTheNvic) {
  Bench b;
  b.w(Bench::kScs + 0xD0C, 0x0000'0300U);  // no key: ignored
  EXPECT_EQ(b.r(Bench::kScs + 0xD0C), 0xFA05'0000U);
  b.w(Bench::kScs + 0xD0C, 0x05FA'0300U);
  EXPECT_EQ(b.r(Bench::kScs + 0xD0C), 0xFA05'0300U);
  // PRIGROUP 3: bits 7:4 are all group priority, so 0x10 preempts 0x20.
  b.w(Bench::kScs + 0x400 + 37, 0x20, 1);
  b.w(Bench::kScs + 0x400 + 38, 0x10, 1);
  b.w(Bench::kScs + 0x104, (1U << 5) | (1U << 6));  // ISER1: IRQ 37, 38
  b.w(Bench::kScs + 0x204, 1U << 5);                // ISPR1: 37 pending
  ASSERT_EQ(b.m.nvic.pending_exception(), 16 + 37);
  b.m.nvic.acknowledge(16 + 37);
  EXPECT_EQ(b.r(Bench::kScs + 0x304), 1U << 5) << "IABR1 shows it active";
  EXPECT_EQ(b.r(Bench::kScs + 0xD04) & 0x1FFU, 16U + 37U) << "ICSR.VECTACTIVE";
  b.w(Bench::kScs + 0x204, 1U << 6);
  EXPECT_TRUE(b.m.nvic.preempts(16 + 38));
  // PRIGROUP 7: no group bits, nothing preempts; order by byte only.
  b.w(Bench::kScs + 0xD0C, 0x05FA'0700U);
  EXPECT_FALSE(b.m.nvic.preempts(16 + 38));
}

TEST(SystemControl, SysTickCountsDownAndCountflagClearsOnRead) {
  Bench b;
  b.w(Bench::kScs + 0x014, 999);        // LOAD
  b.w(Bench::kScs + 0x018, 0);          // VAL
  b.w(Bench::kScs + 0x010, 0x7);        // CLKSOURCE = HCLK (8 MHz: 8 board cycles a count), TICKINT, ENABLE
  b.run(Cycles{8} * 250);
  EXPECT_EQ(b.r(Bench::kScs + 0x018), 750U);
  b.run(Cycles{8} * 750);
  EXPECT_TRUE(b.m.nvic.pending(sim::InterruptController::kSysTick));
  EXPECT_NE(b.r(Bench::kScs + 0x010) & (1U << 16), 0U) << "COUNTFLAG after the wrap";
  EXPECT_EQ(b.r(Bench::kScs + 0x010) & (1U << 16), 0U) << "cleared by the read";
}

TEST(SystemControl, SwjCfgIsWriteOnlyButPeekShowsIt) {
  Bench b;
  b.w(0x4001'0004U, 0x0400'0000U);  // MAPR: SWJ_CFG = 100
  EXPECT_EQ(b.r(0x4001'0004U), 0U);
  std::uint32_t seen = 0;
  ASSERT_TRUE(b.m.bus().peek(0x4001'0004U, 4, seen));
  EXPECT_EQ(seen, 0x0400'0000U);
}

}  // namespace

namespace {

// What a busy wait may jump over: status and set-up registers, not a data
// register that pops, a flag cleared by reading, a running counter, or
// nothing at all.
TEST(Bus, PollableRegistersAreTheOnesAReadLeavesAlone) {
  const std::pair<std::uint32_t, bool> rows[] = {
      {0x4001'3800U, true},   // USART1 SR
      {0x4001'3804U, false},  // USART1 DR
      {0x4002'1000U, true},   // RCC CR
      {0x4001'244CU, false},  // ADC1 DR
      {0x4002'0000U, true},   // DMA1 ISR
      {0x4000'1024U, false},  // TIM6 CNT
      {0xE000'E010U, false},  // SysTick CTRL (COUNTFLAG)
      {0xE000'ED04U, true},   // SCB ICSR
      {0x4227'0000U, true},   // bit 0 of USART1 SR through the alias
      {0x4000'0400U, false},  // nothing there
  };
  Bench b;
  for (const auto &[address, pollable] : rows) {
    EXPECT_EQ(b.m.bus().pollable(address), pollable) << std::hex << address;
  }
}

}  // namespace
