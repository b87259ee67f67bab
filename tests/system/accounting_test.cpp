// Byte accounting of a console flood. Bytes arrive on the console line back
// to back at 115200 baud for tens of seconds, far faster than the firmware's
// drain (one byte per putchar and HAL_Delay(1)), so the queue fills and stays
// full. Every byte sent in must then be on the console, in the order of
// arrival, or be lost exactly where the queue's rules say:
//   - a damaged character carries no byte;
//   - full queue, console port free: the producer, in the receive DMA
//     interrupt, writes the oldest byte out at once (a blocking one-byte
//     write, a character and the handler's own steps, longer than the gap to
//     the next arrival) and arms reception again only after that write, so a
//     byte that ends before the re-arm is discarded (the late re-arm);
//   - full queue while the loop's own console write holds the port: the
//     port refuses the oldest byte, which is lost, and the re-arm is at once.
// The test replays these rules over what the board's lines carried and fails
// on any byte they do not explain. Written on the sim::Board interface only,
// so that another board can run it.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board_under_test.hpp"
#include "line_log.hpp"

namespace systest {
namespace {

using sim::Cycles;
using sim::Direction;
using sim::Line;

constexpr std::size_t kQueueSlots = 1024;  // 1023 unread at most
// Flood bytes have the top bit set; the firmware's own text never does, so
// every such byte on the console came through the queue.
constexpr std::uint8_t kFloodBit = 0x80;
constexpr Cycles kFloodStart = sim::milliseconds(100);  // after reception is armed
constexpr Cycles kFloodLength = sim::seconds(20);
constexpr Cycles kDrainTime = sim::seconds(4);  // a full queue empties in about 2 s
// One console character as the board's own port sends it.
constexpr Cycles kBoardChar = 10 * sim::kBoardBitCycles;
// How late a handler may start after it could (its entry, the loop's few
// steps with the reception interrupt off, another handler of the same
// priority such as the tick's), and how far the port's being taken or let go
// lies from the loop's character (the transmit's steps before it and after
// its end). A bound, not a measure: the host board's steps take tens of
// cycles, an emulated core's more; where an edge is this close, the replay
// lets the console decide.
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

// Replays the queue's rules over the lines' record, as the firmware runs
// them. The producer's handlers run one after another (one taken while the
// previous still writes starts when that one ends), and each arms reception
// again only at its end; a byte that ends before is discarded. The loop's
// drain takes the oldest byte, then holds the port from its transmit's start,
// a few steps before its character, until a few steps after the character.
//
// Handler starts and those edges are known to within kSlack only, so at some
// arrivals the rules allow more than one course: the loop may have taken the
// oldest just before a handler and be writing it just after; a byte may end
// as reception is armed again; a handler may start as the loop's write takes
// or lets go of the port. The replay then follows every course the rules
// allow and drops each as soon as the console contradicts it (a later
// overflow write shows which byte was oldest). It fails when none is left.
class Replay {
 public:
  Replay(std::vector<Arrival> arrivals, std::vector<sim::LineByte> console)
      : arrivals_(std::move(arrivals)), console_(std::move(console)) {}

  // Empty when every byte is explained; else what went wrong.
  std::string run() {
    std::vector<Course> courses(1);
    for (const Arrival &a : arrivals_) {
      std::vector<Course> next;
      std::string why;
      for (const Course &w : courses) {
        arrive(w, a, next, why);
      }
      if (next.empty()) {
        return why;
      }
      courses = merge(std::move(next));
      if (courses.size() > kMaxCourses) {
        return describe(a.t, "the console leaves more than " + std::to_string(kMaxCourses) + " courses open");
      }
    }
    std::string why;
    for (Course &w : courses) {
      const std::string failure = finish(w);
      if (failure.empty()) {
        tally_ = w.tally;
        return "";
      }
      if (why.empty()) {
        why = failure;
      }
    }
    return why;
  }

  [[nodiscard]] const Tally &tally() const { return tally_; }

 private:
  static constexpr std::size_t kMaxCourses = 64;
  static constexpr std::size_t kMergePlaces = 2;

  // A queued byte as the flood values it may be: one, or two where courses
  // that differ only in which of two arrivals was taken were merged.
  struct Entry {
    std::uint8_t one;
    std::uint8_t other;
    [[nodiscard]] bool holds(std::uint8_t byte) const { return byte == one || byte == other; }
    // Either this or that, if that makes two values at most.
    [[nodiscard]] std::optional<Entry> join(const Entry &that) const {
      if (holds(that.one) && holds(that.other)) {
        return *this;
      }
      if (one == other && that.holds(one)) {
        return that;
      }
      if (one == other && that.one == that.other) {
        return Entry{one, that.one};
      }
      return std::nullopt;
    }
    bool operator==(const Entry &) const = default;
  };

  // The queue, a ring as in the firmware, so that a course copies and
  // compares cheaply.
  class Queue {
   public:
    [[nodiscard]] std::size_t size() const { return count_; }
    [[nodiscard]] bool empty() const { return count_ == 0; }
    [[nodiscard]] Entry operator[](std::size_t i) const { return {one_[slot(i)], other_[slot(i)]}; }
    [[nodiscard]] Entry front() const { return (*this)[0]; }
    void push_back(std::uint8_t byte) {
      one_[slot(count_)] = byte;
      other_[slot(count_)] = byte;
      ++count_;
    }
    void pop_front() {
      first_ = slot(1);
      --count_;
    }
    void set(std::size_t i, Entry e) {
      one_[slot(i)] = e.one;
      other_[slot(i)] = e.other;
    }

    // Where this and a queue of the same length hold different entries:
    // `limit` + 1 places at most. Compared a piece at a time.
    [[nodiscard]] std::vector<std::size_t> differences(const Queue &o, std::size_t limit) const {
      constexpr std::size_t kPiece = 64;
      std::vector<std::size_t> at;
      for (std::size_t i = 0; i < count_ && at.size() <= limit;) {
        const std::size_t n = std::min({count_ - i, kQueueSlots - slot(i), kQueueSlots - o.slot(i), kPiece});
        if (std::memcmp(&one_[slot(i)], &o.one_[o.slot(i)], n) != 0 ||
            std::memcmp(&other_[slot(i)], &o.other_[o.slot(i)], n) != 0) {
          for (std::size_t j = i; j < i + n && at.size() <= limit; ++j) {
            if (!((*this)[j] == o[j])) {
              at.push_back(j);
            }
          }
        }
        i += n;
      }
      return at;
    }

   private:
    [[nodiscard]] std::size_t slot(std::size_t i) const { return (first_ + i) % kQueueSlots; }

    std::array<std::uint8_t, kQueueSlots> one_{};
    std::array<std::uint8_t, kQueueSlots> other_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
  };

  struct Course {
    Queue queue;
    std::size_t next_out = 0;  // the first console byte not yet explained
    // The earliest start of the next handler, and when reception was armed
    // again (a byte that ends before is discarded).
    Cycles cpu_free = 0;
    Cycles rearmed = 0;
    Cycles last_loop_write = sim::kNever;  // end of its character
    // A byte the loop took out just before a handler and writes after it.
    std::optional<Entry> taken_by_loop;
    Tally tally;

    [[nodiscard]] bool same_but_queue(const Course &o) const {
      return next_out == o.next_out && cpu_free == o.cpu_free && rearmed == o.rearmed &&
             last_loop_write == o.last_loop_write && taken_by_loop == o.taken_by_loop &&
             queue.size() == o.queue.size();
    }
  };

  // Courses that have come to the same state are one. So are two whose
  // queues differ in a place or two (the loop's drain just before or just
  // after a handler, so that of two arrivals in a row either one was taken):
  // the console cannot tell them apart until those bytes leave, and each
  // follows the other's rules there, so those places hold either value.
  static std::vector<Course> merge(std::vector<Course> courses) {
    std::vector<Course> out;
    for (Course &w : courses) {
      std::vector<std::size_t> places;
      const auto same = std::find_if(out.begin(), out.end(), [&w, &places](const Course &o) {
        if (!o.same_but_queue(w)) {
          return false;
        }
        places = o.queue.differences(w.queue, kMergePlaces);
        return places.size() <= kMergePlaces && std::all_of(places.begin(), places.end(), [&](std::size_t i) {
                 return o.queue[i].join(w.queue[i]).has_value();
               });
      });
      if (same == out.end()) {
        out.push_back(w);
        continue;
      }
      for (const std::size_t i : places) {
        same->queue.set(i, *same->queue[i].join(w.queue[i]));
      }
    }
    return out;
  }

  // Gives the loop every console byte that ends before `t`. False (and
  // `why`) when one is not the byte the loop could have taken.
  bool loop_writes_before(Course &w, Cycles t, std::string &why) const {
    while (w.next_out < console_.size() && console_[w.next_out].t < t) {
      const sim::LineByte &out = console_[w.next_out++];
      w.last_loop_write = out.t;
      if ((out.byte & kFloodBit) == 0) {
        continue;  // the firmware's own text
      }
      if (w.taken_by_loop) {
        if (!w.taken_by_loop->holds(out.byte)) {
          why = describe(out.t, "the loop wrote " + std::to_string(out.byte) + " but took another byte");
          return false;
        }
        w.taken_by_loop.reset();
      } else if (w.queue.empty() || !w.queue.front().holds(out.byte)) {
        why = describe(out.t, "the loop wrote " + std::to_string(out.byte) + " but the oldest queued is " +
                                  oldest(w));
        return false;
      } else {
        w.queue.pop_front();
      }
      ++w.tally.drained;
    }
    return true;
  }

  void arrive(Course w, const Arrival &a, std::vector<Course> &next, std::string &why) const {
    // The earliest its handler can start: at the arrival, or when the
    // handler before it ends.
    const Cycles start = std::max(a.t, w.cpu_free);
    if (!loop_writes_before(w, start + kBoardChar, why)) {
      return;
    }
    if (a.damaged) {
      ++w.tally.damaged;
    } else {
      ++w.tally.sent;
    }
    if (a.t <= w.rearmed + kSlack) {
      // Not armed yet (or not surely): the byte waits in the port, and the
      // re-arm discards it; a damaged one likewise.
      Course lost = w;
      if (!a.damaged) {
        ++lost.tally.late_rearm;
      }
      next.push_back(lost);
      if (a.t < w.rearmed) {
        return;
      }
    }
    if (a.damaged) {
      // Its handler hands no byte on and arms again at once.
      w.cpu_free = start;
      w.rearmed = start;
      next.push_back(w);
      return;
    }
    taken(w, a, start, next, why);
    // The next console byte may be the loop's, its byte taken out just
    // before this handler and its character begun just after.
    const sim::LineByte *out = w.next_out < console_.size() ? &console_[w.next_out] : nullptr;
    if (out != nullptr && !w.taken_by_loop && !w.queue.empty() && w.queue.front().holds(out->byte) &&
        out->t <= start + kBoardChar + 2 * kSlack) {
      w.taken_by_loop = w.queue.front();
      w.queue.pop_front();
      taken(w, a, start, next, why);
    }
  }

  // The handler of `a` queues its byte; with the queue full it takes the
  // oldest and writes it, or the loop's write holds the port and refuses it.
  void taken(Course w, const Arrival &a, Cycles start, std::vector<Course> &next, std::string &why) const {
    w.queue.push_back(a.byte);
    if (w.queue.size() < kQueueSlots) {
      w.cpu_free = start;
      w.rearmed = start;
      next.push_back(w);
      return;
    }
    const sim::LineByte *out = w.next_out < console_.size() ? &console_[w.next_out] : nullptr;
    const bool in_window = out != nullptr && out->t >= start + kBoardChar && out->t <= start + kBoardChar + kSlack;
    // A handler that starts well inside a character of the loop's finds the
    // port busy.
    const bool surely_held = w.last_loop_write != sim::kNever && start + kSlack < w.last_loop_write &&
                             start > w.last_loop_write - kBoardChar + kSlack;
    // The loop's last write has not let go yet, or its next one has begun.
    const bool may_be_held =
        (w.last_loop_write != sim::kNever && w.last_loop_write + kSlack >= start) ||
        (out != nullptr && out->t <= start + kBoardChar + 2 * kSlack &&
         ((out->byte & kFloodBit) == 0 || (w.taken_by_loop && w.taken_by_loop->holds(out->byte))));
    const Entry front = w.queue.front();
    w.queue.pop_front();
    bool any = false;
    if (may_be_held) {
      Course refused = w;
      ++refused.tally.refused_on_overflow;
      refused.cpu_free = start;
      refused.rearmed = start;
      next.push_back(refused);
      any = true;
    }
    if (in_window && !surely_held && front.holds(out->byte)) {
      ++w.next_out;
      ++w.tally.written_on_overflow;
      // The handler ends with its character; then it arms again.
      w.cpu_free = out->t;
      w.rearmed = out->t;
      next.push_back(w);
      any = true;
    }
    if (!any && why.empty()) {
      why = describe(a.t, "the overflow write of " + values(front) + " is missing" +
                              (surely_held ? " (the loop's write held the port)" : " and the port was free"));
    }
  }

  // After the last arrival: the loop drains the rest.
  std::string finish(Course &w) const {
    std::string why;
    if (!loop_writes_before(w, sim::kNever, why)) {
      return why;
    }
    if (!w.queue.empty() || w.taken_by_loop) {
      return std::to_string(w.queue.size()) + " bytes still queued at the end";
    }
    return "";
  }

  static std::string values(const Entry &e) {
    return e.one == e.other ? std::to_string(e.one) : std::to_string(e.one) + " or " + std::to_string(e.other);
  }
  static std::string oldest(const Course &w) { return w.queue.empty() ? "none" : values(w.queue.front()); }

  static std::string describe(Cycles t, const std::string &what) {
    std::ostringstream out;
    out << "at " << sim::to_ms(t) << " ms: " << what;
    return out.str();
  }

  std::vector<Arrival> arrivals_;
  std::vector<sim::LineByte> console_;
  Tally tally_;
};

class ConsoleFlood : public testing::Test {
 protected:
  ConsoleFlood() : board(board_under_test()), log(board) {}

  // Floods the console line from kFloodStart for kFloodLength, a second's
  // worth at a time (the line keeps them back to back), with `pause` of
  // silence after each second. With `damage_every` above 0, about one
  // character in that many arrives damaged instead.
  void flood(unsigned damage_every, Cycles pause = 0) {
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
      board.run_for(sim::seconds(1) + pause);
      ++bursts;
    }
    board.run_for(kDrainTime);
  }

  // The replay's verdict; the tally for the record.
  Tally account() {
    const std::vector<sim::LineByte> received = log.of(Line::console, Direction::rx);
    std::vector<Arrival> arrivals;
    std::transform(received.begin(), received.end(), std::back_inserter(arrivals),
                   [](const sim::LineByte &b) { return Arrival{b.t, false, b.byte}; });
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
    EXPECT_EQ(t.sent, t.drained + t.written_on_overflow + t.late_rearm + t.refused_on_overflow);
    // The loop still gets the gaps between the handlers and drains about a
    // byte per 2 ms all through the flood, then the whole queue after it.
    EXPECT_GT(t.drained, kFloodLength / sim::milliseconds(4) + (kQueueSlots - 1));
    // On a full queue every arrival that is taken has its oldest written,
    // and each such write outlasts the gap to the next arrival, which is lost
    // to the late re-arm (or arrived damaged): one lost per write, the last
    // of each burst excepted, and none otherwise (a handler that writes
    // nothing re-arms at once).
    EXPECT_GT(t.written_on_overflow, t.sent / 4);
    EXPECT_LE(t.late_rearm, t.written_on_overflow);
    EXPECT_GE(t.late_rearm + t.damaged + bursts, t.written_on_overflow);
    // The loop's write holds the port for just over a character, and the
    // queue, one short after its take, is full again within that only when
    // two bytes end in it: a window of the transmit's few steps before and
    // after its character, which the arrivals' phase against the loop's
    // 2 ms cadence hits now and then (some tens of times in 20 s).
    EXPECT_GT(t.refused_on_overflow, 0U);
    return t;
  }

  sim::Board &board;
  LineLog log;
  std::size_t bursts = 0;
};

TEST_F(ConsoleFlood, EveryByteAtFullLineRateIsOnTheConsoleOrLostByTheQueueRules) {
  flood(0);
  EXPECT_EQ(account().damaged, 0U);
}

TEST_F(ConsoleFlood, DamagedCharactersSprinkledInLoseThemselvesOnly) {
  flood(200);
  EXPECT_GT(account().damaged, 500U);
}

// A second of silence after each second of flood: the loop drains about half
// the queue in it, and the next burst fills it again before it overflows, so
// the queue goes from filling to full twenty times.
TEST_F(ConsoleFlood, BurstsWithPausesFillTheDrainedQueueAgainBeforeItOverflows) {
  flood(0, sim::seconds(1));
  EXPECT_EQ(account().damaged, 0U);
}

}  // namespace
}  // namespace systest
