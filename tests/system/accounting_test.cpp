// Byte accounting of a console flood. Bytes arrive on the console line back
// to back at 115200 baud for tens of seconds, faster than the firmware's
// drain (one byte per 2 ms), so the queue fills and stays full. Every byte
// sent in must then be on the console, in the order of arrival, or be lost
// exactly where the queue's rules say:
//   - a damaged character carries no byte;
//   - full queue, console port free: the producer writes the oldest byte out
//     at once and re-arms only after that write, so a byte that completes
//     before the re-arm is discarded (the late re-arm);
//   - full queue while the loop's own console write holds the port: the
//     port refuses the oldest byte, which is lost, and the re-arm is at once.
// The test replays these rules over what the board's lines carried and fails
// on any byte they do not explain. Written on the sim::Board interface only,
// so that another board can run it.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <deque>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_board.hpp"
#include "line_log.hpp"

namespace systest {
namespace {

using sim::Cycles;
using sim::Direction;
using sim::Line;

// The board under test.
sim::Board &board_under_test() { return host::HostBoard::instance(); }

constexpr std::size_t kQueueSlots = 1024;  // 1023 unread at most
// Flood bytes have the top bit set; the firmware's own text never does, so
// every such byte on the console came through the queue.
constexpr std::uint8_t kFloodBit = 0x80;
constexpr Cycles kFloodStart = sim::milliseconds(100);  // after reception is armed
constexpr Cycles kFloodLength = sim::seconds(20);
constexpr Cycles kDrainTime = sim::seconds(4);  // a full queue empties in about 2 s
// One console character as the board's own port sends it, and the slack for
// the producer's own instructions and the platform's polling.
constexpr Cycles kBoardChar = 5560;
constexpr Cycles kSlack = 1000;

// One arrival at the board on the console line.
struct Arrival {
  Cycles t;
  bool damaged;
  std::uint8_t byte;
};

// What happened to the bytes, by the rules.
struct Tally {
  std::size_t drained = 0;
  std::size_t written_on_overflow = 0;
  std::size_t late_rearm = 0;
  std::size_t refused_on_overflow = 0;
  std::size_t damaged = 0;
  std::size_t sent = 0;
};

class Replay {
 public:
  Replay(std::vector<Arrival> arrivals, std::vector<sim::LineByte> console)
      : arrivals_(std::move(arrivals)), console_(std::move(console)) {
    for (std::size_t i = 0; i < console_.size(); ++i) {
      if ((console_[i].byte & kFloodBit) != 0) {
        queued_out_.push_back(i);
      }
    }
  }

  // Empty when every byte is explained; else what went wrong first.
  std::string run() {
    for (const Arrival &a : arrivals_) {
      drains_before(a.t);
      if (!failure_.empty()) {
        return failure_;
      }
      arrive(a);
      if (!failure_.empty()) {
        return failure_;
      }
    }
    drains_before(sim::kNever);
    if (failure_.empty() && !queue_.empty()) {
      fail("", "{} bytes still queued at the end", queue_.size());
    }
    if (failure_.empty() && next_out_ != queued_out_.size()) {
      fail("", "console byte {} came from nowhere", next_out_);
    }
    return failure_;
  }

  [[nodiscard]] const Tally &tally() const { return tally_; }

 private:
  // The loop's drains: each removes the oldest byte before its write starts.
  void drains_before(Cycles t) {
    while (failure_.empty() && next_out_ < queued_out_.size()) {
      const sim::LineByte &out = console_[queued_out_[next_out_]];
      if (out.t - kBoardChar >= t) {
        return;
      }
      if (queue_.empty() || queue_.front() != out.byte) {
        fail(out, "drained {} but the oldest queued is {}", out.byte, queue_.empty() ? -1 : queue_.front());
        return;
      }
      queue_.pop_front();
      ++next_out_;
      ++tally_.drained;
    }
  }

  void arrive(const Arrival &a) {
    if (a.damaged) {
      ++tally_.damaged;
      return;
    }
    ++tally_.sent;
    if (a.t <= armed_from_) {
      ++tally_.late_rearm;
      return;
    }
    queue_.push_back(a.byte);
    if (queue_.size() < kQueueSlots) {
      return;
    }
    const std::uint8_t oldest = queue_.front();
    queue_.pop_front();
    const Hold hold = loop_write_at(a.t);
    const sim::LineByte *out = next_out_ < queued_out_.size() ? &console_[queued_out_[next_out_]] : nullptr;
    const bool written =
        out != nullptr && out->byte == oldest && out->t >= a.t + kBoardChar && out->t <= a.t + kBoardChar + kSlack;
    if (hold == Hold::held || (hold == Hold::releasing && !written)) {
      // The port is in the loop's write: it refuses the byte; re-armed at once.
      ++tally_.refused_on_overflow;
      armed_from_ = a.t;
      return;
    }
    if (!written) {
      fail(a, "the overflow write of {} is missing", oldest);
      return;
    }
    ++next_out_;
    ++tally_.written_on_overflow;
    // The re-arm follows the write; a byte that lands as it ends is too early.
    armed_from_ = out->t;
  }

  // Whether a console write of the loop's holds the port at `t`: during its
  // character, and for a moment after its stop bit while the platform's
  // transmit sees the end and lets the port go. In that moment either
  // outcome follows the rules; the trace says which it was.
  enum class Hold : std::uint8_t { free, held, releasing };
  [[nodiscard]] Hold loop_write_at(Cycles t) const {
    const auto first_not_before = std::lower_bound(console_.begin(), console_.end(), t,
                                                   [](const sim::LineByte &b, Cycles at) { return b.t < at; });
    if (first_not_before != console_.end() && first_not_before->t - kBoardChar <= t) {
      return Hold::held;
    }
    if (first_not_before != console_.begin() && std::prev(first_not_before)->t + kSlack >= t) {
      return Hold::releasing;
    }
    return Hold::free;
  }

  template <typename... Args>
  void fail(const auto &where, const char *format, Args... args) {
    std::ostringstream out;
    if constexpr (requires { where.t; }) {
      out << "at " << sim::to_ms(where.t) << " ms: ";
    }
    std::string text = format;
    ((text.replace(text.find("{}"), 2, std::to_string(args))), ...);
    out << text;
    failure_ = out.str();
  }

  std::vector<Arrival> arrivals_;
  std::vector<sim::LineByte> console_;
  std::vector<std::size_t> queued_out_;  // console_ indices of queue bytes
  std::size_t next_out_ = 0;
  std::deque<std::uint8_t> queue_;
  Cycles armed_from_ = 0;
  Tally tally_;
  std::string failure_;
};

class ConsoleFlood : public testing::Test {
 protected:
  ConsoleFlood() : board(board_under_test()), log(board) {}

  // Floods the console line from kFloodStart for kFloodLength, a second's
  // worth at a time (the line keeps them back to back). With `damage_every`
  // above 0, about one character in that many arrives damaged instead.
  void flood(unsigned damage_every) {
    ASSERT_EQ(board.now(), 0U) << "the board is one per process: run each test on its own (ctest does)";
    board.run_for(kFloodStart);
    std::uint32_t seed = 12345;
    std::uint8_t next = 0;
    const std::size_t per_second = sim::seconds(1) / sim::character_time(115200) + 1;
    for (Cycles done = 0; done < kFloodLength; done += sim::seconds(1)) {
      std::vector<std::uint8_t> run;
      for (std::size_t i = 0; i < per_second; ++i) {
        seed = seed * 1664525U + 1013904223U;
        if (damage_every > 0 && (seed >> 8U) % damage_every == 0) {
          board.send_to_board(Line::console, run, board.now());
          run.clear();
          board.send_error_to_board(Line::console, sim::RxError::framing, board.now());
          continue;
        }
        run.push_back(static_cast<std::uint8_t>(kFloodBit | (next++ & 0x7fU)));
      }
      board.send_to_board(Line::console, run, board.now());
      board.run_for(sim::seconds(1));
    }
    board.run_for(kDrainTime);
  }

  // The replay's verdict; the tally for the record.
  Tally account() {
    std::vector<Arrival> arrivals;
    for (const sim::LineByte &b : log.of(Line::console, Direction::rx)) {
      arrivals.push_back({b.t, false, b.byte});
    }
    for (const sim::LineError &e : log.errors) {
      if (e.line == Line::console) {
        arrivals.push_back({e.t, true, 0});
      }
    }
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival &a, const Arrival &b) { return a.t < b.t; });
    Replay replay(std::move(arrivals), log.of(Line::console, Direction::tx));
    const std::string failure = replay.run();
    EXPECT_EQ(failure, "") << "an unexplained byte";
    const Tally &t = replay.tally();
    RecordProperty("sent", static_cast<int>(t.sent));
    std::cout << "sent " << t.sent << ", drained " << t.drained << ", written on overflow " << t.written_on_overflow
              << ", lost to the late re-arm " << t.late_rearm << ", refused on overflow " << t.refused_on_overflow
              << ", damaged " << t.damaged << "\n";
    // The flood was long enough to exercise every rule.
    EXPECT_GT(t.drained, 5000U);
    EXPECT_GT(t.written_on_overflow, 10000U);
    EXPECT_GT(t.late_rearm, 10000U);
    EXPECT_GT(t.refused_on_overflow, 0U);
    EXPECT_EQ(t.sent, t.drained + t.written_on_overflow + t.late_rearm + t.refused_on_overflow);
    return t;
  }

  sim::Board &board;
  LineLog log;
};

TEST_F(ConsoleFlood, DISABLED_EveryByteAtFullLineRateIsOnTheConsoleOrLostByTheQueueRules) {
  flood(0);
  EXPECT_EQ(account().damaged, 0U);
}

TEST_F(ConsoleFlood, DISABLED_DamagedCharactersSprinkledInLoseThemselvesOnly) {
  flood(200);
  EXPECT_GT(account().damaged, 500U);
}

}  // namespace
}  // namespace systest
