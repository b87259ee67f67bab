// The JSON Lines trace: every byte on both lines, every pin change and every
// chip rule broken with a wrong result, one event a line, in board-time order.
#ifndef BENCH_BOARD_TRACE_HPP
#define BENCH_BOARD_TRACE_HPP

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "sim/board.hpp"

namespace runner {

// Board time in microseconds with three decimals, rounded to the nearest
// nanosecond (a cycle is 15.625 ns), computed in integers so that long runs
// keep every digit.
std::string format_t_us(sim::Cycles t);

std::string trace_line(const sim::LineByte &b);
std::string trace_line(const sim::PinChange &p);
// A chip rule broken with a defined but wrong result.
std::string trace_line(const sim::RuleBreak &r);

// Collects events as the board reports them and writes them at flush(),
// sorted by time (stable), so that the two observers' events interleave in
// board-time order whatever order they were reported in within a slice.
class TraceWriter {
 public:
  // Opens `path` for writing; throws std::runtime_error with one line
  // ("cannot open: why"; the caller names the path).
  explicit TraceWriter(const std::string &path);
  TraceWriter(const TraceWriter &) = delete;
  TraceWriter &operator=(const TraceWriter &) = delete;
  ~TraceWriter();

  void add(const sim::LineByte &b) { pending_.emplace_back(b); }
  void add(const sim::PinChange &p) { pending_.emplace_back(p); }
  void add(const sim::RuleBreak &r) { pending_.emplace_back(r); }

  // Writes what has been collected; throws std::runtime_error on a write
  // error (a full disk).
  void flush();
  // Flushes and closes; throws like flush().
  void close();

 private:
  std::string path_;
  std::FILE *file_;
  std::vector<std::variant<sim::LineByte, sim::PinChange, sim::RuleBreak>> pending_;
};

}  // namespace runner

#endif  // BENCH_BOARD_TRACE_HPP
