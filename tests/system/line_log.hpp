// A record of what a board did on its lines, kept through the sim::Board
// interface alone, so that a test written on it runs on any board.
#ifndef BENCH_TESTS_SYSTEM_LINE_LOG_HPP
#define BENCH_TESTS_SYSTEM_LINE_LOG_HPP

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "sim/board.hpp"

namespace systest {

struct LineLog {
  explicit LineLog(sim::Board &board) {
    board.observe_lines([this](const sim::LineByte &b) { bytes.push_back(b); });
    board.observe_line_errors([this](const sim::LineError &e) { errors.push_back(e); });
    board.observe_pins([this](const sim::PinChange &p) { pins.push_back(p); });
  }

  // The bytes of one line and direction whose stop bits ended in
  // [from, until), in order.
  [[nodiscard]] std::vector<sim::LineByte> of(sim::Line line, sim::Direction dir, sim::Cycles from = 0,
                                              sim::Cycles until = sim::kNever) const {
    std::vector<sim::LineByte> out;
    std::copy_if(bytes.begin(), bytes.end(), std::back_inserter(out), [&](const sim::LineByte &b) {
      return b.line == line && b.dir == dir && b.t >= from && b.t < until;
    });
    return out;
  }
  [[nodiscard]] std::string text(sim::Line line, sim::Direction dir, sim::Cycles from = 0,
                                 sim::Cycles until = sim::kNever) const {
    std::string out;
    for (const sim::LineByte &b : of(line, dir, from, until)) {
      out += static_cast<char>(b.byte);
    }
    return out;
  }

  std::vector<sim::LineByte> bytes;
  std::vector<sim::LineError> errors;
  std::vector<sim::PinChange> pins;
};

// True when `part` occurs in `whole` in order, not necessarily together.
inline bool is_subsequence(const std::string &part, const std::string &whole) {
  auto at = whole.begin();
  return std::all_of(part.begin(), part.end(), [&](char c) {
    at = std::find(at, whole.end(), c);
    if (at == whole.end()) {
      return false;
    }
    ++at;
    return true;
  });
}

}  // namespace systest

#endif  // BENCH_TESTS_SYSTEM_LINE_LOG_HPP
