// USART1 at its registers, at 115200 baud as the firmware sets it up: when
// TXE and TC rise (one cycle before and at each edge), when a received byte
// raises RXNE and a second one ORE, and the clear rules of SR: the SR-then-DR
// read for the error flags, a DR read for RXNE, writing 0 for RXNE and TC.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/machine.hpp"
#include "bench.hpp"

namespace {

using sim::Usart;
using sim_test::Bench;
using sim_test::Cycles;

constexpr std::uint32_t kSr = Bench::kUsart1 + Usart::kSrOffset;
constexpr std::uint32_t kDr = Bench::kUsart1 + Usart::kDrOffset;
constexpr std::uint32_t kBrr = Bench::kUsart1 + Usart::kBrrOffset;
constexpr std::uint32_t kCr1 = Bench::kUsart1 + Usart::kCr1Offset;
constexpr std::uint32_t kCr2 = Bench::kUsart1 + Usart::kCr2Offset;
constexpr std::uint32_t kCr3 = Bench::kUsart1 + Usart::kCr3Offset;
constexpr std::uint32_t kGtpr = Bench::kUsart1 + Usart::kGtprOffset;
// 115200 baud from a 64 MHz PCLK2: BRR 0x22C, 556 board cycles a bit.
constexpr Cycles kCharacter = Cycles{10} * 556;

class Bytes final : public sim::MachineEvents {
 public:
  void on_line_byte(const sim::LineByte &byte) override { seen.push_back(byte); }
  void on_pin_change(const sim::PinChange &) override {}
  void on_line_error(const sim::LineError &) override {}
  std::vector<sim::LineByte> seen;
};

// USART1 as the firmware runs it: SYSCLK and PCLK2 at 64 MHz from the PLL,
// 115200 baud, UE, TE and RE on.
class Port : public Bench {
 public:
  Port() {
    m.set_events(&bytes);
    w(kRcc + 0x04, (14U << 18) | (4U << 8));  // CFGR: PLL x16 from HSI / 2, APB1 / 2
    w(kRcc, r(kRcc) | (1U << 24));            // PLLON
    run(sim::Rcc::kPllLock);
    w(kRcc + 0x04, (14U << 18) | (4U << 8) | 2U);  // SW = PLL
    w(kBrr, 0x22C);
    w(kCr1, Usart::kUe | Usart::kTe | Usart::kRe);
  }
  // SR as it stands, without counting as a read of the clear sequence.
  [[nodiscard]] std::uint32_t sr() const {
    std::uint32_t value = 0;
    EXPECT_TRUE(m.bus().peek(kSr, 4, value));
    return value;
  }
  void run_to(Cycles t) { m.scheduler.run_until(t); }

  Bytes bytes;
};

TEST(UsartRegisters, ResetValuesAndWritableBitsAreTheReferenceManuals) {
  sim_test::expect_writable_bits({
      {"SR (rc_w0 flags left by ones)", kSr, 0xC0U, 0xC0U},
      {"BRR", kBrr, 0, 0xFFFFU},
      {"CR1", kCr1, 0, 0x3FFFU},
      {"CR2 (bits 4 and 7 reserved)", kCr2, 0, 0x7F6FU},
      {"CR3", kCr3, 0, 0x7FFU},
      {"GTPR", kGtpr, 0, 0xFFFFU},
  });
}

// A byte written to an idle port moves into the shift register at once (TXE
// stays up); a second one waits in DR (TXE down) until the first one's stop
// bit ends; TC rises only when the shift register empties with nothing
// behind it. Each byte leaves the line at its stop-bit end.
TEST(UsartTransmit, TxeAndTcRiseAtTheStopBitEndsAt115200) {
  Port p;
  ASSERT_EQ(p.m.usart1.character_cycles(), kCharacter);
  const Cycles t0 = p.m.now();
  p.w(kDr, 'a');
  EXPECT_EQ(p.sr() & (Usart::kTxe | Usart::kTc), Usart::kTxe) << "TXE at once, TC cleared by the write";
  p.w(kDr, 'b');
  EXPECT_EQ(p.sr() & (Usart::kTxe | Usart::kTc), 0U) << "the second byte waits in DR";
  struct Edge {
    Cycles at;
    std::uint32_t flags;  // TXE and TC
    std::size_t sent;
  };
  const Edge edges[] = {
      {t0 + kCharacter - 1, 0, 0},
      {t0 + kCharacter, Usart::kTxe, 1},
      {t0 + 2 * kCharacter - 1, Usart::kTxe, 1},
      {t0 + 2 * kCharacter, Usart::kTxe | Usart::kTc, 2},
  };
  for (const Edge &e : edges) {
    p.run_to(e.at);
    EXPECT_EQ(p.sr() & (Usart::kTxe | Usart::kTc), e.flags) << "at t0 + " << e.at - t0;
    EXPECT_EQ(p.bytes.seen.size(), e.sent) << "at t0 + " << e.at - t0;
  }
  ASSERT_EQ(p.bytes.seen.size(), 2U);
  EXPECT_EQ(p.bytes.seen[0].t, t0 + kCharacter);
  EXPECT_EQ(p.bytes.seen[0].byte, 'a');
  EXPECT_EQ(p.bytes.seen[1].t, t0 + 2 * kCharacter);
  EXPECT_EQ(p.bytes.seen[1].byte, 'b');
}

// RXNE rises at the stop-bit end; a second byte that ends while RXNE is still
// up raises ORE and is lost (DR keeps the first). SR then DR clears both.
TEST(UsartReceive, RxneAtTheStopBitEndAndOreWithASecondByteBeforeTheFirstIsRead) {
  Port p;
  const Cycles first = p.m.usart1.inject('1', p.m.now(), sim::kDeviceCharacter);
  const Cycles second = p.m.usart1.inject('2', p.m.now(), sim::kDeviceCharacter);
  ASSERT_EQ(second, first + sim::kDeviceCharacter) << "the second starts when the line is free";
  p.run_to(first - 1);
  EXPECT_EQ(p.sr() & (Usart::kRxne | Usart::kOre), 0U);
  p.run_to(first);
  EXPECT_EQ(p.sr() & (Usart::kRxne | Usart::kOre), Usart::kRxne);
  p.run_to(second - 1);
  EXPECT_EQ(p.sr() & (Usart::kRxne | Usart::kOre), Usart::kRxne);
  p.run_to(second);
  EXPECT_EQ(p.sr() & (Usart::kRxne | Usart::kOre), Usart::kRxne | Usart::kOre);
  EXPECT_NE(p.r(kSr) & Usart::kOre, 0U);
  EXPECT_EQ(p.r(kDr), static_cast<std::uint32_t>('1')) << "the second byte is lost";
  EXPECT_EQ(p.sr() & (Usart::kRxne | Usart::kOre), 0U) << "SR then DR clears ORE with RXNE";
  // The port takes the next byte as usual.
  const Cycles third = p.m.usart1.inject('3', p.m.now(), sim::kDeviceCharacter);
  p.run_to(third);
  EXPECT_EQ(p.sr() & (Usart::kRxne | Usart::kOre), Usart::kRxne);
  EXPECT_EQ(p.r(kDr), static_cast<std::uint32_t>('3'));
}

// FE, NE and ORE go only with a read of SR followed by a read of DR; a DR
// read alone clears RXNE and leaves them, and so does a DMA read of DR
// between the two reads (it also uses up the SR read).
TEST(UsartReceive, ErrorFlagsClearOnlyWithAnSrReadThenADrRead) {
  enum class Reads : std::uint8_t { dr, sr_dr, sr_dma_dr };
  struct Row {
    const char *what;
    std::uint32_t flag;
    sim::RxError error;
    Reads reads;
    bool cleared;
  };
  const Row rows[] = {
      {"framing, DR alone", Usart::kFe, sim::RxError::framing, Reads::dr, false},
      {"framing, SR then DR", Usart::kFe, sim::RxError::framing, Reads::sr_dr, true},
      {"framing, SR, DMA, DR", Usart::kFe, sim::RxError::framing, Reads::sr_dma_dr, false},
      {"noise, DR alone", Usart::kNe, sim::RxError::noise, Reads::dr, false},
      {"noise, SR then DR", Usart::kNe, sim::RxError::noise, Reads::sr_dr, true},
      {"noise, SR, DMA, DR", Usart::kNe, sim::RxError::noise, Reads::sr_dma_dr, false},
      {"overrun, DR alone", Usart::kOre, sim::RxError::overrun, Reads::dr, false},
      {"overrun, SR then DR", Usart::kOre, sim::RxError::overrun, Reads::sr_dr, true},
  };
  for (const Row &row : rows) {
    Port p;
    p.run_to(p.m.usart1.inject_error(row.error, p.m.now(), sim::kDeviceCharacter));
    // A damaged character reaches DR flagged; an overrun only flags.
    const std::uint32_t rxne = row.error == sim::RxError::overrun ? 0U : Usart::kRxne;
    ASSERT_EQ(p.sr() & (Usart::kFe | Usart::kNe | Usart::kOre | Usart::kRxne), row.flag | rxne) << row.what;
    if (row.reads != Reads::dr) {
      (void)p.r(kSr);
    }
    if (row.reads == Reads::sr_dma_dr) {
      (void)p.m.usart1.dma_read();
    }
    (void)p.r(kDr);
    EXPECT_EQ(p.sr() & Usart::kRxne, 0U) << row.what;
    EXPECT_EQ((p.sr() & row.flag) == 0, row.cleared) << row.what;
  }
}

// Writing SR clears RXNE and TC where the value has a 0 (rc_w0) and nothing
// else: TXE and the error flags ignore writes.
TEST(UsartRegisters, WritingZeroToSrClearsOnlyRxneAndTc) {
  struct Row {
    std::uint32_t value;
    std::uint32_t left;  // of TXE, TC, RXNE, FE
  };
  const std::uint32_t all = Usart::kTxe | Usart::kTc | Usart::kRxne | Usart::kFe;
  const Row rows[] = {
      {0xFFFF'FFFFU, all},
      {0, Usart::kTxe | Usart::kFe},
      {~Usart::kTc, Usart::kTxe | Usart::kRxne | Usart::kFe},
      {~Usart::kRxne, Usart::kTxe | Usart::kTc | Usart::kFe},
  };
  for (const Row &row : rows) {
    Port p;
    p.run_to(p.m.usart1.inject_error(sim::RxError::framing, p.m.now(), sim::kDeviceCharacter));
    ASSERT_EQ(p.sr() & all, all);
    p.w(kSr, row.value);
    EXPECT_EQ(p.sr() & all, row.left) << std::hex << row.value;
  }
}

}  // namespace
