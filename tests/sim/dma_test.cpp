// DMA1 at the register level: the flags and their clearing, the watch on a
// channel, transfer errors, and the half-transfer event: when a block raises HT
// (a one-item block with its TC), when the channel's line is up for it, and
// circular mode. ADC1 drives channel 1 one conversion at a time, as it does
// for the firmware (one word, circular, HTIE and TCIE on).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine.hpp"
#include "bench.hpp"

namespace {

using sim::Cycles;
using sim::DmaChannel;

constexpr std::uint32_t kIsr = sim::address::kDma1 + 0x00;
constexpr std::uint32_t kIfcr = sim::address::kDma1 + 0x04;
constexpr std::uint32_t kCcr1 = sim::address::kDma1 + 0x08;
constexpr std::uint32_t kCndtr1 = sim::address::kDma1 + 0x0C;
constexpr std::uint32_t kCmar1 = sim::address::kDma1 + 0x14;
constexpr std::uint32_t kAdc1Cr2 = sim::address::kAdc1 + 0x08;
constexpr std::uint32_t kWords32 = (2U << 8) | (2U << 10);  // PSIZE, MSIZE: 32 bits
constexpr std::uint32_t kAllFlags = DmaChannel::kGif | DmaChannel::kTcif | DmaChannel::kHtif | DmaChannel::kTeif;
constexpr int kLine = sim::InterruptController::line(sim::kIrqDma1Channel1);
// One conversion at the reset clocks: 14 ADCCLK at 4 MHz.
constexpr Cycles kConversion = 224;

// A few words of memory at 0x20000000 for the channel to write.
class Words final : public sim::Memory {
 public:
  static constexpr std::uint32_t kBase = 0x2000'0000U;
  bool read(std::uint32_t address, unsigned size, std::uint32_t &value) override {
    if (size != 4 || address < kBase || address - kBase >= 4 * words.size()) {
      return false;
    }
    value = words.at((address - kBase) / 4);
    return true;
  }
  bool write(std::uint32_t address, unsigned size, std::uint32_t value) override {
    if (size != 4 || address < kBase || address - kBase >= 4 * words.size()) {
      return false;
    }
    words.at((address - kBase) / 4) = value;
    return true;
  }
  std::array<std::uint32_t, 8> words{};
};

// Channel 1 set up for a block of `items` words with the CCR bits given, ADC1
// powered up and converting one count at a time on request.
class Channel1 {
 public:
  Channel1(std::uint32_t items, std::uint32_t ccr) {
    m.bus().set_memory(&memory);
    w(sim::address::kRcc + sim::Rcc::kAhbenr, 0x0000'0015U);  // DMA1, SRAM, flash interface
    w(sim::address::kRcc + sim::Rcc::kApb2enr, 0x0000'0200U);  // ADC1
    m.adc1.set_source([this](Cycles) { return count_; });
    w(kCmar1, Words::kBase);
    w(kCndtr1, items);
    w(kCcr1, ccr | kWords32 | DmaChannel::kMinc | DmaChannel::kEn);
    w(kAdc1Cr2, sim::Adc::kAdon | sim::Adc::kDma);  // power up: no conversion
    m.scheduler.run_until(m.now() + sim::ChipRules::kAdcStabilisation);
  }
  void w(std::uint32_t address, std::uint32_t value) {
    ASSERT_EQ(m.bus().write(address, 4, value), sim::BusStatus::ok) << std::hex << address;
  }
  std::uint32_t r(std::uint32_t address) {
    std::uint32_t value = 0;
    EXPECT_EQ(m.bus().read(address, 4, value), sim::BusStatus::ok) << std::hex << address;
    return value;
  }
  // One conversion, whose result the channel takes if it has items left.
  void convert() {
    ++count_;
    w(kAdc1Cr2, sim::Adc::kAdon | sim::Adc::kDma);
    m.scheduler.run_until(m.now() + kConversion);
  }
  std::uint32_t flags() { return r(kIsr) & kAllFlags; }
  void clear(std::uint32_t flags) { w(kIfcr, flags); }
  [[nodiscard]] bool line() const { return m.nvic.level(kLine); }
  [[nodiscard]] std::uint16_t count() const { return count_; }

  sim::Machine m;
  Words memory;

 private:
  std::uint16_t count_ = 100;
};

// The events a conversion raised: "H" half, "T" complete, "-" neither, "x"
// no item moved.
std::string events_of(Channel1 &ch) {
  const std::uint64_t before = ch.m.dma1(1).transfers();
  ch.convert();
  if (ch.m.dma1(1).transfers() == before) {
    return "x";
  }
  const std::uint32_t flags = ch.flags();
  std::string events;
  events += (flags & DmaChannel::kHtif) != 0 ? "H" : "";
  events += (flags & DmaChannel::kTcif) != 0 ? "T" : "";
  ch.clear(DmaChannel::kGif);
  return events.empty() ? "-" : events;
}

// HT comes with the item that completes half the block, rounded down, and for
// a block of one item with that item, together with TC. In circular mode
// every pass of the block raises both again.
TEST(DmaHalfTransfer, ComesWithTheItemThatEndsHalfTheBlockAndWithTheOnlyItemOfOne) {
  struct Row {
    std::uint32_t items;
    bool circular;
    std::vector<std::string> events;  // one a conversion
  };
  const Row rows[] = {
      {1, false, {"HT", "x"}},
      {2, false, {"H", "T", "x"}},
      {3, false, {"H", "-", "T"}},
      {4, false, {"-", "H", "-", "T"}},
      {5, false, {"-", "H", "-", "-", "T"}},
      {1, true, {"HT", "HT", "HT"}},
      {2, true, {"H", "T", "H", "T"}},
      {3, true, {"H", "-", "T", "H", "-", "T"}},
  };
  for (const Row &row : rows) {
    Channel1 ch(row.items, DmaChannel::kHtie | DmaChannel::kTcie | (row.circular ? DmaChannel::kCirc : 0U));
    std::vector<std::string> seen;
    seen.reserve(row.events.size());
    for (std::size_t n = 0; n < row.events.size(); ++n) {
      seen.push_back(events_of(ch));
    }
    EXPECT_EQ(seen, row.events) << row.items << " items" << (row.circular ? ", circular" : "");
  }
}

// One transfer sets HTIF, TCIF and GIF at once; with both interrupts on the
// line stays up until both flags are cleared, in either order (a handler that
// serves one event per entry is entered twice).
TEST(DmaHalfTransfer, AOneItemBlockRaisesHalfWithCompleteAndTheLineWaitsForBoth) {
  const std::array<std::array<std::uint32_t, 2>, 2> orders = {{
      {DmaChannel::kHtif, DmaChannel::kTcif},
      {DmaChannel::kTcif, DmaChannel::kHtif},
  }};
  for (const auto &order : orders) {
    Channel1 ch(1, DmaChannel::kHtie | DmaChannel::kTcie);
    ASSERT_FALSE(ch.line());
    ch.convert();
    EXPECT_EQ(ch.memory.words[0], ch.count());
    EXPECT_EQ(ch.r(kCndtr1), 0U);
    EXPECT_EQ(ch.flags(), DmaChannel::kGif | DmaChannel::kTcif | DmaChannel::kHtif);
    EXPECT_TRUE(ch.line());
    ch.clear(order[0]);
    EXPECT_EQ(ch.flags(), DmaChannel::kGif | order[1]);
    EXPECT_TRUE(ch.line()) << "the other event still asks, clearing " << order[0] << " first";
    ch.clear(order[1]);
    EXPECT_EQ(ch.flags(), DmaChannel::kGif);
    EXPECT_FALSE(ch.line()) << "clearing " << order[0] << " first";
  }
}

// Two items: HT alone after the first, its line lowered by CHTIF; TC alone
// after the second (HT is not raised again).
TEST(DmaHalfTransfer, ATwoItemBlockRaisesHalfAfterTheFirstAndCompleteAfterTheSecond) {
  Channel1 ch(2, DmaChannel::kHtie | DmaChannel::kTcie);
  ch.convert();
  EXPECT_EQ(ch.r(kCndtr1), 1U);
  EXPECT_EQ(ch.flags(), DmaChannel::kGif | DmaChannel::kHtif);
  EXPECT_TRUE(ch.line());
  ch.clear(DmaChannel::kHtif);
  EXPECT_FALSE(ch.line());
  ch.convert();
  EXPECT_EQ(ch.r(kCndtr1), 0U);
  EXPECT_EQ(ch.flags(), DmaChannel::kGif | DmaChannel::kTcif);
  EXPECT_TRUE(ch.line());
  ch.clear(DmaChannel::kTcif);
  EXPECT_FALSE(ch.line());
  EXPECT_EQ(ch.memory.words[0] + 1U, ch.memory.words[1]);
}

// Without HTIE, HTIF is still set, but only an enabled event holds the line:
// the firmware's one-byte receptions (TCIE and TEIE only) leave HTIF set
// after their complete is served.
TEST(DmaHalfTransfer, WithoutHtieHalfIsAFlagThatRaisesNoLine) {
  struct Row {
    const char *what;
    std::uint32_t items;
    std::uint32_t ccr;
    std::uint32_t flags;  // after the first item
    bool line;
  };
  const Row rows[] = {
      {"one item, no interrupt on", 1, 0U, DmaChannel::kGif | DmaChannel::kTcif | DmaChannel::kHtif, false},
      {"one item, TCIE", 1, DmaChannel::kTcie, DmaChannel::kGif | DmaChannel::kTcif | DmaChannel::kHtif, true},
      {"one item, TCIE and TEIE", 1, DmaChannel::kTcie | DmaChannel::kTeie,
       DmaChannel::kGif | DmaChannel::kTcif | DmaChannel::kHtif, true},
      {"two items, TCIE", 2, DmaChannel::kTcie, DmaChannel::kGif | DmaChannel::kHtif, false},
  };
  for (const Row &row : rows) {
    Channel1 ch(row.items, row.ccr);
    ch.convert();
    EXPECT_EQ(ch.flags(), row.flags) << row.what;
    EXPECT_EQ(ch.line(), row.line) << row.what;
    ch.clear(DmaChannel::kTcif);
    EXPECT_NE(ch.flags() & DmaChannel::kHtif, 0U) << row.what;
    EXPECT_FALSE(ch.line()) << row.what << ": HTIF left set holds no line";
  }
}

// The firmware's converter channel: one word, circular. Each conversion
// refills the block (CNDTR back to 1) and raises both events again, after a
// handler's two steps have cleared them; left uncleared they just stay set.
TEST(DmaHalfTransfer, ACircularOneItemBlockRaisesBothOnEveryPass) {
  Channel1 ch(1, DmaChannel::kCirc | DmaChannel::kHtie | DmaChannel::kTcie);
  for (int pass = 0; pass < 3; ++pass) {
    ch.convert();
    EXPECT_EQ(ch.memory.words[0], ch.count()) << pass;
    EXPECT_EQ(ch.memory.words[1], 0U) << pass << ": the block is one word";
    EXPECT_EQ(ch.r(kCndtr1), 1U) << pass;
    EXPECT_EQ(ch.flags(), DmaChannel::kGif | DmaChannel::kTcif | DmaChannel::kHtif) << pass;
    EXPECT_TRUE(ch.line()) << pass;
    ch.clear(DmaChannel::kHtif);
    EXPECT_TRUE(ch.line()) << pass;
    ch.clear(DmaChannel::kTcif);
    EXPECT_FALSE(ch.line()) << pass;
    ch.clear(DmaChannel::kGif);
  }
  ch.convert();
  ch.convert();
  EXPECT_EQ(ch.m.dma1(1).transfers(), 5U);
  EXPECT_EQ(ch.flags(), DmaChannel::kGif | DmaChannel::kTcif | DmaChannel::kHtif);
  EXPECT_TRUE(ch.line());
}

// ---------------------------------------------------------------- flags, the watch, errors

using sim_test::Bench;
using sim_test::Sram;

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

// ---------------------------------------------------------------- the registers

// Each channel's five words are 0x14 apart from 0x08; CCR keeps bits 14:0,
// CNDTR 15:0, CPAR and CMAR all 32. CNDTR is read only while the channel is
// on; ISR ignores writes.
TEST(DmaRegisters, WritableBitsAndCndtrOnlyWhileTheChannelIsOff) {
  struct Row {
    const char *what;
    std::uint32_t offset;  // in channel 3's words
    std::uint32_t after_ones;
  };
  const Row rows[] = {
      {"CCR (bit 15 reserved)", 0x00, 0x7FFEU},  // EN left off: written alone below
      {"CNDTR", 0x04, 0xFFFFU},
      {"CPAR", 0x08, 0xFFFF'FFFFU},
      {"CMAR", 0x0C, 0xFFFF'FFFFU},
  };
  constexpr std::uint32_t kChannel3 = Bench::kDma1 + 0x08 + 2 * 0x14;
  for (const Row &row : rows) {
    Bench b;
    EXPECT_EQ(b.r(kChannel3 + row.offset), 0U) << row.what;
    b.w(kChannel3 + row.offset, row.offset == 0 ? 0xFFFF'FFFEU : 0xFFFF'FFFFU);
    EXPECT_EQ(b.r(kChannel3 + row.offset), row.after_ones) << row.what;
    EXPECT_EQ(b.r(kChannel3 + row.offset - 0x14), 0U) << row.what << ": channel 2 untouched";
    EXPECT_EQ(b.r(kChannel3 + row.offset + 0x14), 0U) << row.what << ": channel 4 untouched";
  }
  Bench b;
  b.w(kChannel3 + 0x04, 7);
  b.w(kChannel3, DmaChannel::kEn);
  b.w(kChannel3 + 0x04, 3);
  EXPECT_EQ(b.r(kChannel3 + 0x04), 7U) << "CNDTR kept while EN";
  b.w(kChannel3, 0);
  b.w(kChannel3 + 0x04, 3);
  EXPECT_EQ(b.r(kChannel3 + 0x04), 3U);
  b.w(Bench::kDma1, 0xFFFF'FFFFU);
  EXPECT_EQ(b.r(Bench::kDma1), 0U) << "ISR is read only";
}

// An IFCR write clears the flags it names in each channel it names and no
// other: two channels with flags up, cleared one and then both at once.
TEST(DmaRegisters, IfcrClearsOnlyTheChannelsAndFlagsItNames) {
  constexpr std::uint32_t kCcr5 = Bench::kDma1 + 0x58;
  constexpr std::uint32_t kCndtr5 = Bench::kDma1 + 0x5C;
  constexpr std::uint32_t kCmar5 = Bench::kDma1 + 0x64;
  Bench b;
  // Channel 1 (ADC1) and channel 5 (USART1 receive) each move one item.
  b.w(Bench::kDma1 + 0x14, Sram::kBase);
  b.w(Bench::kDma1 + 0x0C, 1);
  b.w(Bench::kDma1 + 0x08, DmaChannel::kEn | (1U << 8) | (1U << 10));
  b.w(Bench::kAdc1 + 0x08, sim::Adc::kAdon | sim::Adc::kDma);
  b.w(Bench::kAdc1 + 0x08, sim::Adc::kAdon | sim::Adc::kDma);
  b.w(Bench::kUsart1 + sim::Usart::kCr1Offset, sim::Usart::kUe | sim::Usart::kRe);
  b.w(Bench::kUsart1 + sim::Usart::kCr3Offset, sim::Usart::kDmar);
  b.w(kCmar5, Sram::kBase + 8);
  b.w(kCndtr5, 1);
  b.w(kCcr5, DmaChannel::kEn);
  (void)b.m.usart1.inject('z', b.m.now(), sim::kDeviceCharacter);
  b.run(sim::kDeviceCharacter);
  const std::uint32_t one = DmaChannel::kGif | DmaChannel::kTcif | DmaChannel::kHtif;
  ASSERT_EQ(b.r(Bench::kDma1), one | (one << 16));
  b.w(Bench::kDma1 + 0x04, DmaChannel::kTcif << 16);  // CTCIF5
  EXPECT_EQ(b.r(Bench::kDma1), one | ((DmaChannel::kGif | DmaChannel::kHtif) << 16));
  b.w(Bench::kDma1 + 0x04, DmaChannel::kGif | (DmaChannel::kGif << 16));  // CGIF1, CGIF5
  EXPECT_EQ(b.r(Bench::kDma1), 0U);
  b.w(Bench::kDma1 + 0x04, 0xFFFF'FFFFU);  // bits 31:28 reserved: nothing else happens
  EXPECT_EQ(b.r(Bench::kDma1), 0U);
}

}  // namespace
