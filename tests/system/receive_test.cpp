// Reception on the whole board: echo of both lines, bytes before arming, a
// receive error, and a queue that overflows while the loop is held.
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "board_test.hpp"
#include "uart.h"

namespace systest {
namespace {

// The queue's counters are read through the board at the queue's symbol:
// whole 32-bit words ahead of the buffer, the same layout on the chip.
static_assert(offsetof(UARTQUEUE, head) == 0 && offsetof(UARTQUEUE, tail) == 4 && offsetof(UARTQUEUE, data) == 8 &&
              offsetof(UARTQUEUE, Buffer) == 12);
struct QueueState {
  std::int32_t head;
  std::int32_t tail;
  std::int32_t data;
};

class QueueTest : public BoardTest {
 protected:
  static QueueState ReadQueue(Line line) {
    const char *const name = line == Line::console ? "TerminalQueue" : "WifiQueue";
    const auto field = [name](std::size_t offset) {
      return static_cast<std::int32_t>(peek_symbol(name, static_cast<std::uint32_t>(offset)));
    };
    return {field(offsetof(UARTQUEUE, head)), field(offsetof(UARTQUEUE, tail)), field(offsetof(UARTQUEUE, data))};
  }
};

const char *LineName(const testing::TestParamInfo<Line> &p) {
  return p.param == Line::console ? "Console" : "Module";
}

// From 1.2 s to 2.9 s the loop prints nothing of its own: the set-up steps
// there print nothing, the first report comes at 3 s.
constexpr Cycles kQuietFrom = sim::milliseconds(1200);
constexpr Cycles kQuietTo = sim::milliseconds(2900);

class Echo : public BoardTest, public testing::WithParamInterface<Line> {};

TEST_P(Echo, LineEndsZeroAnd255ReachTheConsoleUnchanged) {
  const std::vector<std::uint8_t> bytes = {0, 13, 10, 255, 'x'};
  send(GetParam(), bytes, kQuietFrom);
  run_until(kQuietTo);
  EXPECT_EQ(console().between(kQuietFrom, kQuietTo).bytes, bytes);
}

TEST_P(Echo, BytesBeforeReceptionIsArmedAreNotDelivered) {
  // Arriving from board time 0, before start-up arms the port; the last one
  // waits in the receiver and is dropped when reception is armed.
  send(GetParam(), "XYZ", 0);
  send(GetParam(), "ok", kQuietFrom);
  run_until(kQuietTo);
  // They were on the line...
  EXPECT_EQ(stream(GetParam(), Direction::rx).text(), "XYZok");
  // ...but only what came after arming is echoed.
  const std::string shown = console().text();
  EXPECT_EQ(shown, "Uart Start \r\nCrc generate cd4b \r\nok");
}

INSTANTIATE_TEST_SUITE_P(Lines, Echo, testing::Values(Line::console, Line::module), LineName);

class ReceiveError : public BoardTest, public testing::WithParamInterface<std::tuple<Line, sim::RxError>> {};

TEST_P(ReceiveError, ReceptionGoesOnAndOnlyTheDamagedCharacterIsLost) {
  const auto [line, error] = GetParam();
  const Cycles err = kQuietFrom + sim::milliseconds(100);
  send(line, "ab", kQuietFrom);
  board().send_error_to_board(line, error, err);
  // Back to back after the damaged character, and again later.
  send(line, "cd", err);
  send(line, "ef", err + sim::milliseconds(300));
  run_until(kQuietTo);
  EXPECT_EQ(console().between(kQuietFrom, kQuietTo).text(), "abcdef");
  EXPECT_TRUE(port_rx_armed(line));
}

std::string ErrorCaseName(const testing::TestParamInfo<std::tuple<Line, sim::RxError>> &p) {
  static const char *const kErrors[] = {"Framing", "Noise", "Overrun"};
  return std::string(std::get<0>(p.param) == Line::console ? "Console" : "Module") +
         kErrors[static_cast<int>(std::get<1>(p.param))];
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveError,
                         testing::Combine(testing::Values(Line::console, Line::module),
                                          testing::Values(sim::RxError::framing, sim::RxError::noise,
                                                          sim::RxError::overrun)),
                         ErrorCaseName);

class Overflow : public QueueTest, public testing::WithParamInterface<Line> {};

TEST_P(Overflow, FullQueueWritesItsOldestBytesAtOnceAndKeepsTheNewest) {
  const Line line = GetParam();
  // 1100 bytes at the line rate while a telemetry step holds the loop (no
  // drain): 77 more than the queue holds.
  run_until(sim::milliseconds(5200));
  const std::vector<TelemetryStep> none = telemetry_steps();
  ASSERT_TRUE(none.empty());
  ASSERT_NE(module().find("AT+CIPSEND=0,"), std::nullopt) << "no telemetry step running";
  const Cycles burst = board().now();
  std::vector<std::uint8_t> sent(1100);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    sent[i] = static_cast<std::uint8_t>(i * 37 + i / 256);
  }
  send(line, sent, burst);
  const Cycles burst_end = burst + sent.size() * kDeviceChar + sim::milliseconds(1);
  run_until(burst_end);

  const QueueState queue = ReadQueue(line);
  EXPECT_EQ(queue.data, UART_QUEUE_SIZE - 1);
  EXPECT_EQ((queue.head + 1) % UART_QUEUE_SIZE, queue.tail) << "head one slot before tail";
  EXPECT_TRUE(port_rx_armed(line));

  // What fell out during the burst: the oldest bytes, in order, from the first.
  const Stream early = console().between(burst, burst_end);
  ASSERT_GE(early.size(), 1U);
  EXPECT_EQ(early.bytes, std::vector<std::uint8_t>(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(early.size())));
  const std::size_t k = early.size();
  ASSERT_LE(k + UART_QUEUE_SIZE - 1, sent.size());

  // The rest comes out once the loop drains: exactly 1023 bytes, the ones
  // queued before it filled and then newer ones, in order, ending with the
  // newest.
  run_until(sim::milliseconds(9300));
  const std::vector<TelemetryStep> steps = telemetry_steps();
  ASSERT_GE(steps.size(), 1U);
  const std::vector<Report> r = reports();
  ASSERT_GE(r.size(), 2U);
  const Stream drained = console().between(r[1].end + 1, sim::milliseconds(9300));
  ASSERT_GE(drained.size(), UART_QUEUE_SIZE - 1U);
  const std::vector<std::uint8_t> got(drained.bytes.begin(), drained.bytes.begin() + UART_QUEUE_SIZE - 1);
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(UART_QUEUE_SIZE - 1 - k)),
            std::vector<std::uint8_t>(sent.begin() + static_cast<std::ptrdiff_t>(k), sent.begin() + UART_QUEUE_SIZE - 1));
  EXPECT_EQ(got.back(), sent.back());
  // A subsequence of the bytes after those: nothing invented or repeated.
  std::size_t j = UART_QUEUE_SIZE - 1;
  for (std::size_t i = UART_QUEUE_SIZE - 1 - k; i < got.size(); ++i) {
    while (j < sent.size() && sent[j] != got[i]) {
      ++j;
    }
    ASSERT_LT(j, sent.size()) << "drained byte " << i << " out of order";
    ++j;
  }
}

class OverflowWhilePrinting : public QueueTest {};

// Standard output is unbuffered: a print is one one-byte write a character,
// and each write holds the console port only while its byte goes out. An
// overflow byte that comes while the port is held is refused and lost; one
// that comes between two of those writes goes out there. Either way the
// report's own characters all come out, in order.
TEST_F(OverflowWhilePrinting, TheReportComesOutInOrderWithOverflowBytesOnlyBetweenItsCharacters) {
  // Fill the module queue while the first telemetry step holds the loop, then
  // keep bytes coming while the late report prints after that step. Neither
  // fill byte occurs in the report, so every one on the console is told apart.
  constexpr std::uint8_t kFill = '~';
  constexpr std::uint8_t kMore = '#';
  run_until(sim::milliseconds(5200));
  const std::vector<std::uint8_t> fill(UART_QUEUE_SIZE - 1, kFill);
  send(Line::module, fill, board().now());
  run_until(sim::milliseconds(6400));
  const std::vector<TelemetryStep> steps = telemetry_steps();
  ASSERT_EQ(steps.size(), 1U);
  EXPECT_EQ(ReadQueue(Line::module).data, UART_QUEUE_SIZE - 1);
  // The step ends 500 to 501 ms after its console line; the report follows.
  const std::vector<std::uint8_t> more(400, kMore);
  send(Line::module, more, steps[0].index_end + sim::milliseconds(495));
  run_until(sim::milliseconds(6700));

  // The console from the step's end on: the report's characters, with the
  // queue's overflow bytes (the oldest first: fill) in and around it.
  const Stream after = console().between(steps[0].index_end + 1, sim::milliseconds(6700));
  std::string own;
  std::vector<std::size_t> own_at;  // where each of them is in `after`
  std::string overflow;
  for (std::size_t i = 0; i < after.size(); ++i) {
    const std::uint8_t b = after.bytes[i];
    if (b == kFill || b == kMore) {
      overflow.push_back(static_cast<char>(b));
    } else {
      own.push_back(static_cast<char>(b));
      own_at.push_back(i);
    }
  }
  const std::string report = "=================\nADC Vale : 2048 \r\nADC Vale : 1.650403 \r\n";
  const std::size_t found = own.find(report);
  ASSERT_NE(found, std::string::npos) << own;
  EXPECT_EQ(overflow.find(static_cast<char>(kMore)), std::string::npos) << "the oldest bytes come out first";
  // Bytes did overflow while it printed, so the case was exercised.
  const std::size_t first = own_at[found];
  const std::size_t last = own_at[found + report.size() - 1];
  const Stream during = stream(Line::module, Direction::rx).between(after.times[first], after.times[last]);
  EXPECT_GT(during.size(), 10U);
  if (!kEmulated) {
    // The host board takes interrupts only at register accesses, and there are
    // none between two of the writes: there the report comes out whole. The
    // image, like the chip, runs the C library there in board time.
    EXPECT_EQ(std::string(after.bytes.begin() + static_cast<std::ptrdiff_t>(first),
                          after.bytes.begin() + static_cast<std::ptrdiff_t>(last) + 1),
              report);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, Overflow, testing::Values(Line::console, Line::module), LineName);

}  // namespace
}  // namespace systest
