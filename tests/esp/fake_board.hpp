// A board with nothing on it but its two lines and a timer queue: enough to
// drive a line device in board time and see what it sends back.
#ifndef BENCH_TESTS_MODULE_FAKE_BOARD_HPP
#define BENCH_TESTS_MODULE_FAKE_BOARD_HPP

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/board.hpp"
#include "sim/time.hpp"

namespace bench_test {

class FakeBoard final : public sim::Board {
 public:
  // What the board's receivers got: a byte (or a damaged character) with the
  // time its stop bit ended.
  struct Arrival {
    sim::Cycles t;
    sim::Line line;
    bool damaged;
    std::uint8_t byte;
  };

  // The chip's USART sends a character in 5,560 cycles (its BRR rounding);
  // devices send at the nominal rate.
  static constexpr sim::Cycles kBoardCharacter = 5'560;
  static constexpr sim::Cycles kDeviceCharacter = sim::character_time(115200);

  sim::Cycles now() const override { return now_; }

  void run_for(sim::Cycles duration) override {
    const sim::Cycles end = now_ + duration;
    while (!timers_.empty() && timers_.begin()->first.first <= end) {
      auto node = timers_.extract(timers_.begin());
      now_ = node.key().first;
      node.mapped()();
    }
    now_ = end;
  }

  void send_to_board(sim::Line line, std::span<const std::uint8_t> bytes, sim::Cycles at) override {
    sim::Cycles &free = rx_free_.at(index(line));
    sim::Cycles start = std::max(at, free);
    for (const std::uint8_t byte : bytes) {
      start += kDeviceCharacter;
      arrivals_.push_back({start, line, false, byte});
    }
    free = start;
  }

  void send_error_to_board(sim::Line line, sim::RxError, sim::Cycles at) override {
    sim::Cycles &free = rx_free_.at(index(line));
    free = std::max(at, free) + kDeviceCharacter;
    arrivals_.push_back({free, line, true, 0});
  }

  void attach(sim::Line line, sim::LineDevice *device) override { devices_.at(index(line)) = device; }
  void set_analog(sim::AnalogSource) override {}

  void call_at(sim::Cycles at, std::function<void()> fn) override {
    timers_.emplace(std::make_pair(std::max(at, now_), next_++), std::move(fn));
  }

  void observe_lines(std::function<void(const sim::LineByte &)>) override {}
  void observe_pins(std::function<void(const sim::PinChange &)>) override {}
  void observe_line_errors(std::function<void(const sim::LineError &)>) override {}

  // The board's transmitter sends `text` on `line` from `at` (or when the
  // transmitter is free), character after character.
  void transmit(sim::Line line, std::string_view text, sim::Cycles at) {
    sim::Cycles &free = tx_free_.at(index(line));
    sim::Cycles stop = std::max(at, free);
    for (const char c : text) {
      stop += kBoardCharacter;
      call_at(stop, [this, line, c, stop] {
        if (sim::LineDevice *device = devices_.at(index(line))) {
          device->on_byte_from_board(static_cast<std::uint8_t>(c), stop);
        }
      });
    }
    free = stop;
  }
  void transmit(sim::Line line, std::string_view text) { transmit(line, text, now_); }
  sim::Cycles transmitter_free_at(sim::Line line) const { return tx_free_.at(index(line)); }

  // Everything that has reached the board on `line` by now, from the
  // `from`-th byte on.
  std::string received(sim::Line line = sim::Line::module, std::size_t from = 0) const {
    std::string text;
    std::size_t seen = 0;
    for (const Arrival &a : arrivals_) {
      if (a.line == line && !a.damaged && a.t <= now_ && seen++ >= from) {
        text += static_cast<char>(a.byte);
      }
    }
    return text;
  }
  std::size_t received_count(sim::Line line = sim::Line::module) const { return received(line).size(); }
  const std::vector<Arrival> &arrivals() const { return arrivals_; }
  sim::LineDevice *device(sim::Line line) const { return devices_.at(index(line)); }

 private:
  static std::size_t index(sim::Line line) { return line == sim::Line::console ? 0 : 1; }

  sim::Cycles now_ = 0;
  std::uint64_t next_ = 0;
  std::map<std::pair<sim::Cycles, std::uint64_t>, std::function<void()>> timers_;
  std::array<sim::LineDevice *, 2> devices_{};
  std::array<sim::Cycles, 2> rx_free_{};
  std::array<sim::Cycles, 2> tx_free_{};
  std::vector<Arrival> arrivals_;
};

}  // namespace bench_test

#endif  // BENCH_TESTS_MODULE_FAKE_BOARD_HPP
