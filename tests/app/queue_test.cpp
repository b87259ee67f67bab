// The receive queues (producer, consumer, error re-arm, port rule) against a
// recording fake of the platform.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "main.h"
#include "uart.h"

namespace {

using fake::Event;
using fake::Kind;
using fake::QueueFields;

// spare stands for huart4, whose Instance is neither USART1 nor USART2, so it drives the fallback
// half of the port rule.
enum class Port : std::uint8_t { console, module, spare };

UART_HandleTypeDef &Handle(Port port) {
  switch (port) {
    case Port::console:
      return huart1;
    case Port::module:
      return huart2;
    default:
      return huart4;
  }
}

// The port rule: USART2 is the module's; anything else is the console's.
UARTQUEUE &QueueOf(Port port) { return port == Port::module ? WifiQueue : TerminalQueue; }
// For spare this differs from Handle: the callback is given huart4, yet the next reception is
// expected on huart1.
UART_HandleTypeDef &RearmHandleOf(Port port) { return port == Port::module ? huart2 : huart1; }
UARTQUEUE &OtherQueue(Port port) { return port == Port::module ? TerminalQueue : WifiQueue; }
std::uint32_t ReceiveIrqOf(Port port) {
  return static_cast<std::uint32_t>(port == Port::module ? DMA1_Channel6_IRQn : DMA1_Channel5_IRQn);
}

// Test names from the table rows.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case> &p) {
  // googletest accepts only letters, digits and underscores here, and a name may occur once per
  // suite.
  return p.param.name;
}
// spare would also be named Console and clash, so suites using this pass only console and module.
std::string PortName(const testing::TestParamInfo<Port> &p) { return p.param == Port::module ? "Module" : "Console"; }

QueueFields Fields(const UARTQUEUE &q) { return {q.head, q.tail, q.data}; }

// Puts a queue into a mid-ring state without any arrivals. The port stays unarmed, so tests that
// start this way call the callbacks directly; fake::deliver would throw.
void SetFields(UARTQUEUE &q, QueueFields f) {
  q.head = f.head;
  q.tail = f.tail;
  q.data = f.data;
}

// Distinct contents per slot and per queue, so a byte tells where it came from.
std::uint8_t Pattern(const UARTQUEUE &q, int slot) {
  // As 7 is odd, any 256 successive slots hold different bytes, after which the pattern repeats.
  // The same slot differs between the queues: slot 500 holds 17 in WifiQueue and 175 in
  // TerminalQueue.
  return static_cast<std::uint8_t>(slot * 7 + (&q == &WifiQueue ? 101 : 3));
}

class QueueTest : public testing::Test {
 protected:
  void SetUp() override {
    huart1 = {};
    huart2 = {};
    huart4 = {};
    huart1.Instance = USART1;
    huart2.Instance = USART2;
    huart4.Instance = UART4;
    for (UARTQUEUE *q : {&TerminalQueue, &WifiQueue}) {
      // Both queues are globals, so whatever the previous test left in them has to go before the
      // pattern is written.
      std::memset(q, 0, sizeof *q);
      for (int i = 0; i < UART_QUEUE_SIZE; ++i) {
        q->Buffer[i] = Pattern(*q, i);
      }
    }
    // Also disarms the ports; a reception still armed from an earlier test would make the first
    // arm here fail with HAL_BUSY.
    fake::reset();
  }

  // Arms both ports as start-up does and forgets those calls.
  static void ArmBoth() {
    InitUartQueue(&huart1, &TerminalQueue);
    InitUartQueue(&huart2, &WifiQueue);
    // Clears only the events. fake::reset() would disarm the ports as well, and the first deliver
    // would throw.
    fake::events().clear();
  }

  static std::vector<Event> &Events() { return fake::events(); }
};

// ------------------------------------------------------------ start

struct InitCase {
  const char *name;
  Port port;
};

// googletest finds this by argument-dependent lookup; without it, a failing row would be shown as
// the raw bytes of the struct.
void PrintTo(const InitCase &c, std::ostream *os) { *os << c.name; }

class QueueInit : public QueueTest, public testing::WithParamInterface<InitCase> {};

TEST_P(QueueInit, ClearsTheFieldsAndArmsTheFirstSlotOnThePortsHandle) {
  const Port port = GetParam().port;
  UARTQUEUE &queue = QueueOf(port);
  // SetUp left the fields at zero, so they are made non-zero here to show that the call itself
  // clears them.
  SetFields(queue, {5, 3, 2});

  InitUartQueue(&Handle(port), &queue);

  EXPECT_EQ(Fields(queue), (QueueFields{0, 0, 0}));
  ASSERT_EQ(Events().size(), 1U);
  const Event &arm = Events()[0];
  EXPECT_EQ(arm.kind, Kind::arm_rx);
  EXPECT_EQ(arm.port, &RearmHandleOf(port));
  EXPECT_EQ(arm.address, &queue.Buffer[0]);
  EXPECT_EQ(arm.value, 1U);
}

INSTANTIATE_TEST_SUITE_P(Ports, QueueInit,
                         testing::Values(InitCase{"Console", Port::console}, InitCase{"Module", Port::module},
                                         InitCase{"SpareHandleMeansConsole", Port::spare}),
                         CaseName<InitCase>);

// ------------------------------------------------------------ producer

struct ProducerCase {
  const char *name;
  Port port;
  // The state as the reception ends: the new byte already sits in Buffer[before.head] but is not
  // counted in data yet.
  QueueFields before;
  QueueFields after;
  int removed_slot;  // slot of the oldest byte written out at once, or -1
};

void PrintTo(const ProducerCase &c, std::ostream *os) { *os << c.name; }

class QueueProducer : public QueueTest, public testing::WithParamInterface<ProducerCase> {};

TEST_P(QueueProducer, AdvancesAndRearmsIntoTheNextFreeSlot) {
  const ProducerCase &c = GetParam();
  UARTQUEUE &queue = QueueOf(c.port);
  SetFields(queue, c.before);
  const QueueFields other = Fields(OtherQueue(c.port));
  // Read before the callback, which frees this slot and arms the next reception into it.
  const std::uint8_t oldest = c.removed_slot >= 0 ? queue.Buffer[c.removed_slot] : 0;

  HAL_UART_RxCpltCallback(&Handle(c.port));

  EXPECT_EQ(Fields(queue), c.after);
  EXPECT_EQ(Fields(OtherQueue(c.port)), other);
  // The invariants: head = tail + data (mod 1024), Buffer[head] never unread.
  EXPECT_EQ(queue.head, (queue.tail + queue.data) % UART_QUEUE_SIZE);
  EXPECT_LE(queue.data, UART_QUEUE_SIZE - 1);

  if (c.removed_slot >= 0) {
    // Written at once, straight to the console port; no pause in a handler.
    ASSERT_EQ(Events().size(), 2U);
    // The write has to precede the arm. In a full queue the next reception targets the slot of the
    // oldest byte, so arming first could let a new byte overwrite it before it is sent.
    const Event &out = Events()[0];
    EXPECT_EQ(out.kind, Kind::transmit);
    EXPECT_EQ(out.port, &huart1);
    EXPECT_EQ(out.bytes, std::vector<std::uint8_t>{oldest});
  } else {
    ASSERT_EQ(Events().size(), 1U);
  }
  const Event &arm = Events().back();
  EXPECT_EQ(arm.kind, Kind::arm_rx);
  EXPECT_EQ(arm.port, &RearmHandleOf(c.port));
  EXPECT_EQ(arm.address, &queue.Buffer[c.after.head]);
  EXPECT_EQ(arm.value, 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueueProducer,
    testing::Values(
        ProducerCase{"FirstByte", Port::console, {0, 0, 0}, {1, 0, 1}, -1},
        ProducerCase{"ModuleMidRing", Port::module, {10, 4, 6}, {11, 4, 7}, -1},
        ProducerCase{"HeadWrapsAt1023", Port::console, {1023, 1000, 23}, {0, 1000, 24}, -1},
        // Reaching 1023 unread is not yet full.
        ProducerCase{"ReachesTheLimitWithoutRemoval", Port::module, {1022, 0, 1022}, {1023, 0, 1023}, -1},
        // Full: the oldest byte leaves at once, data stays 1023, and the next
        // reception goes into the slot just freed, one before tail.
        ProducerCase{"FullWithHeadWrapping", Port::console, {1023, 0, 1023}, {0, 1, 1023}, 0},
        ProducerCase{"FullWithTailWrapping", Port::module, {1022, 1023, 1023}, {1023, 0, 1023}, 1023},
        ProducerCase{"FullMidRingModuleByteGoesToTheConsole", Port::module, {499, 500, 1023}, {500, 501, 1023}, 500},
        ProducerCase{"SpareHandleMeansConsoleQueue", Port::spare, {3, 0, 3}, {4, 0, 4}, -1}),
    CaseName<ProducerCase>);

// ------------------------------------------------------------ consumer

struct ConsumerCase {
  const char *name;
  Port port;
  // Each row holds at least one unread byte. Only tail and data change from before to after; head
  // belongs to the producer and stays put, even when tail wraps from 1023 to 0.
  QueueFields before;
  QueueFields after;
};

void PrintTo(const ConsumerCase &c, std::ostream *os) { *os << c.name; }

class QueueConsumer : public QueueTest, public testing::WithParamInterface<ConsumerCase> {};

TEST_P(QueueConsumer, RemovesTheOldestWithItsReceptionLineHeldOffThenPrintsAndPauses) {
  const ConsumerCase &c = GetParam();
  UARTQUEUE &queue = QueueOf(c.port);
  SetFields(queue, c.before);
  const QueueFields other = Fields(OtherQueue(c.port));
  const std::uint8_t oldest = queue.Buffer[c.before.tail];

  {
    // The capture ends with this block, so that failure messages from the checks below reach the
    // real standard output instead of becoming console_out events.
    const fake::CapturedStdout console;
    GetDataFromUartQueue(&Handle(c.port));
  }

  EXPECT_EQ(Fields(queue), c.after);
  EXPECT_EQ(Fields(OtherQueue(c.port)), other);

  // Line off, removal, line on; then the byte on the console and the pause.
  ASSERT_EQ(Events().size(), 4U);
  // Snapshots are taken on entry to each platform call. The disable event must therefore still
  // show the before state and the enable event already the after state, which proves that tail and
  // data changed only while the reception interrupt was off. For the full module queue, data reads
  // 1023 in the first and 1022 in the second.
  const auto fields_in = [&](const Event &e) { return c.port == Port::module ? e.wifi : e.terminal; };
  EXPECT_EQ(Events()[0].kind, Kind::irq_disable);
  EXPECT_EQ(Events()[0].value, ReceiveIrqOf(c.port));
  EXPECT_EQ(fields_in(Events()[0]), c.before) << "removal began before the line was off";
  EXPECT_EQ(Events()[1].kind, Kind::irq_enable);
  EXPECT_EQ(Events()[1].value, ReceiveIrqOf(c.port));
  EXPECT_EQ(fields_in(Events()[1]), c.after) << "removal not finished when the line came back on";
  EXPECT_EQ(Events()[2].kind, Kind::console_out);
  EXPECT_EQ(Events()[2].bytes, std::vector<std::uint8_t>{oldest});
  // Printing and pausing come after the line is back on, so reception is not held off for their
  // duration.
  EXPECT_EQ(Events()[3].kind, Kind::delay);
  EXPECT_EQ(Events()[3].value, 1U);
}

INSTANTIATE_TEST_SUITE_P(Cases, QueueConsumer,
                         testing::Values(ConsumerCase{"Console", Port::console, {1, 0, 1}, {1, 1, 0}},
                                         ConsumerCase{"Module", Port::module, {10, 7, 3}, {10, 8, 2}},
                                         ConsumerCase{"TailWrapsAt1023", Port::console, {1, 1023, 2}, {1, 0, 1}},
                                         ConsumerCase{"FullModuleQueue", Port::module, {1022, 1023, 1023}, {1022, 0, 1022}},
                                         ConsumerCase{"SpareHandleMeansConsole", Port::spare, {6, 2, 4}, {6, 3, 3}}),
                         CaseName<ConsumerCase>);

// ------------------------------------------------------------ receive error

class QueueReceiveError : public QueueTest, public testing::WithParamInterface<Port> {};

TEST_P(QueueReceiveError, RearmsAtHeadAndLosesNothingElse) {
  const Port port = GetParam();
  UARTQUEUE &queue = QueueOf(port);
  // A consistent state, 30 + 7 = 37. Slot 37 holds no counted byte, so receiving into it again
  // overwrites nothing unread.
  SetFields(queue, {37, 30, 7});
  const QueueFields other = Fields(OtherQueue(port));

  HAL_UART_ErrorCallback(&Handle(port));

  EXPECT_EQ(Fields(queue), (QueueFields{37, 30, 7}));
  EXPECT_EQ(Fields(OtherQueue(port)), other);
  ASSERT_EQ(Events().size(), 1U);
  EXPECT_EQ(Events()[0].kind, Kind::arm_rx);
  EXPECT_EQ(Events()[0].port, &RearmHandleOf(port));
  EXPECT_EQ(Events()[0].address, &queue.Buffer[37]);
  EXPECT_EQ(Events()[0].value, 1U);
}

INSTANTIATE_TEST_SUITE_P(Ports, QueueReceiveError, testing::Values(Port::console, Port::module),
                         PortName);

// ------------------------------------------------------------ streams

std::vector<std::uint8_t> ConsoleBytes() {
  std::vector<std::uint8_t> out;
  // Bytes pushed out of a full queue are transmit events and are left out here, so a test can
  // compare the two routes separately.
  for (const Event &e : fake::events()) {
    if (e.kind == Kind::console_out) {
      out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    }
  }
  return out;
}

std::vector<std::uint8_t> Stream(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The product alone repeats every 256 bytes, so losing a whole lap of the ring would go
    // unnoticed. The XOR with the block number prevents that: with seed 17, byte 0 is 17, byte 256
    // is 16 and byte 1024 is 21.
    bytes[i] = static_cast<std::uint8_t>((i * 131 + seed) ^ (i >> 8));
  }
  return bytes;
}

class QueueStream : public QueueTest, public testing::WithParamInterface<Port> {};

TEST_P(QueueStream, KeepsOrderOverManyWraps) {
  const Port port = GetParam();
  ArmBoth();
  const std::vector<std::uint8_t> sent = Stream(3000, 17);
  UARTQUEUE &queue = QueueOf(port);

  const fake::CapturedStdout console;
  // Arrivals outrun removals for a while (up to 600 unread), then the loop
  // catches up: the ring wraps both ends several times.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // Each delivery uses up the armed reception, so a callback that failed to re-arm would make
    // the next one throw.
    fake::deliver(&RearmHandleOf(port), sent[i]);
    // In each 1200 arrivals, the first 900 see 300 removals and leave 600 unread; the other 300
    // remove three each and bring that back to 0. The last 600 of the 3000 arrivals leave 400 for
    // the loop below. The peak stays under 1023, so no byte leaves early by the producer's route.
    const int removals = (i % 1200 < 900) ? (i % 3 == 0 ? 1 : 0) : 3;
    for (int r = 0; r < removals && queue.data > 0; ++r) {
      GetDataFromUartQueue(&Handle(port));
    }
  }
  while (queue.data > 0) {
    GetDataFromUartQueue(&Handle(port));
  }

  EXPECT_EQ(ConsoleBytes(), sent);
  EXPECT_EQ(queue.head, queue.tail);
  EXPECT_EQ(fake::port_state(&RearmHandleOf(port)).refused_arms, 0);
  // After 3000 arrivals head is 3000 - 2 * 1024 = 952, and the reception for the next byte must be
  // waiting there.
  EXPECT_EQ(fake::port_state(&RearmHandleOf(port)).armed_at, &queue.Buffer[queue.head]);
}

TEST_P(QueueStream, FloodGivesUpTheOldestBytesAtOnceAndKeepsTheNewest1023) {
  const Port port = GetParam();
  ArmBoth();
  constexpr std::size_t kExtra = 40;
  // 1063 bytes: the first 1023 fill the queue, and each of the other 40 pushes out the oldest.
  // That leaves tail at 40 and head at 1063 % 1024 = 39, with bytes 40 to 1062 unread.
  const std::vector<std::uint8_t> sent = Stream(UART_QUEUE_SIZE - 1 + kExtra, 5);
  UARTQUEUE &queue = QueueOf(port);

  for (const std::uint8_t b : sent) {
    fake::deliver(&RearmHandleOf(port), b);
  }
  EXPECT_EQ(queue.data, UART_QUEUE_SIZE - 1);

  // The first kExtra bytes went to the console port, in order, as they fell out.
  std::vector<std::uint8_t> fell_out;
  for (const Event &e : fake::events()) {
    if (e.kind == Kind::transmit) {
      EXPECT_EQ(e.port, &huart1);
      fell_out.insert(fell_out.end(), e.bytes.begin(), e.bytes.end());
    }
  }
  EXPECT_EQ(fell_out, std::vector<std::uint8_t>(sent.begin(), sent.begin() + kExtra));

  // The port states survive this, so the refused_arms check at the end covers the flood as well as
  // the draining.
  fake::events().clear();
  {
    const fake::CapturedStdout console;
    while (queue.data > 0) {
      GetDataFromUartQueue(&Handle(port));
    }
  }
  EXPECT_EQ(ConsoleBytes(), std::vector<std::uint8_t>(sent.begin() + kExtra, sent.end()));
  EXPECT_EQ(fake::port_state(&RearmHandleOf(port)).refused_arms, 0);
}

INSTANTIATE_TEST_SUITE_P(Ports, QueueStream, testing::Values(Port::console, Port::module),
                         PortName);

// Line-end and extreme byte values pass through unchanged, one byte each.
class QueueByteValue : public QueueTest, public testing::WithParamInterface<std::uint8_t> {};

// Zero would be lost if the byte were printed as a C string, and 255 equals -1, the usual EOF,
// when held in a signed char.
TEST_P(QueueByteValue, ReachesTheConsoleUnchanged) {
  ArmBoth();
  fake::deliver(&huart1, GetParam());
  const fake::CapturedStdout console;
  GetDataFromUartQueue(&huart1);
  EXPECT_EQ(ConsoleBytes(), std::vector<std::uint8_t>{GetParam()});
}

// std::to_string takes the uint8_t as an integer, so the names read Byte13 and not a raw control
// character.
INSTANTIATE_TEST_SUITE_P(Values, QueueByteValue, testing::Values(0, 10, 13, 255),
                         [](const testing::TestParamInfo<std::uint8_t> &p) { return "Byte" + std::to_string(p.param); });

}  // namespace
