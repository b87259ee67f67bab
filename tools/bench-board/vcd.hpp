// A Value Change Dump (IEEE 1364 VCD) of board signals, for GTKWave and
// sigrok/PulseView, written as the run goes.
//
// Times are board cycles; the file's timescale is 100 ns (a cycle is
// 15.625 ns), each change rounded to the nearest step. 100 ns keeps a
// 115200-baud bit at 86.8 steps, so a decoder sees every bit where it is,
// while sigrok, which turns the timescale into its sample rate, imports a
// board second as 10 million samples instead of the billion of 1 ns.
//
// Changes may be given out of time order up to a horizon: release(h)
// promises that no change earlier than h follows, and writes everything
// before h in time order (changes at one time in the order given). A
// character on a serial line is known only at its stop bit's end, so its
// edges reach back one character; the caller releases that far behind.
// Only real changes are written: a value equal to the signal's present one
// is dropped.
//
// A vector of n bits is written as n one-bit wires NAME[n-1] .. NAME[0], the
// form a netlist's split vectors take: Debian's sigrok (0.5) stops reading a
// file at the first multi-bit value, while GTKWave joins the bits into one
// vector again (its autocoalesce, or a bundle in a save file).
#ifndef BENCH_BOARD_VCD_HPP
#define BENCH_BOARD_VCD_HPP

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/time.hpp"

namespace vcd {

// The file's time step in board cycles is 6.4: 100 ns at 64 MHz.
inline constexpr const char *kTimescale = "100ns";
// A board time in steps of the timescale, rounded to the nearest.
constexpr std::uint64_t steps(sim::Cycles t) { return (t * 5 + 16) / 32; }

// A declared signal.
struct Signal {
  std::size_t index;
};

class Writer {
 public:
  // Opens `path` for writing; throws std::runtime_error with one line.
  explicit Writer(const std::string &path);
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;
  ~Writer();

  // Declares a signal of `width` bits (1 to 64) named `name` in `scope`
  // (a dotted path such as "bench_board.serial"), holding `initial` from
  // time 0, or unknown (x) without one. Only before the first release.
  Signal add(const std::string &scope, const std::string &name, unsigned width,
             std::optional<std::uint64_t> initial);

  // A change of `signal` to `value` at board time `t`, which must not be
  // before the last release (std::logic_error otherwise).
  void change(Signal signal, sim::Cycles t, std::uint64_t value);

  // Writes the header (the first time) and every change before `horizon`;
  // throws std::runtime_error when the file can't be written.
  void release(sim::Cycles horizon);
  // Writes everything, ends the file at `end` (so that viewers show the whole
  // run) and closes it; throws like release().
  void close(sim::Cycles end);

  [[nodiscard]] sim::Cycles released() const { return horizon_; }

 private:
  struct Var {
    std::string scope;
    std::string name;
    unsigned width;
    // One identifier a bit, bit 0 first.
    std::vector<std::string> ids;
    std::optional<std::uint64_t> value;
  };
  struct Change {
    sim::Cycles t;
    std::size_t signal;
    std::uint64_t value;
  };

  void write_header();
  // The bits of `var` that differ between `before` and `after` (all of them
  // when `before` is unknown).
  void put_value(const Var &var, std::optional<std::uint64_t> before, std::optional<std::uint64_t> after);
  void put(std::string_view text);
  void put_time(std::uint64_t step);

  std::string path_;
  std::FILE *file_;
  std::vector<Var> vars_;
  std::size_t ids_ = 0;
  // Pending changes in the order given; release() sorts them by time. A
  // vector, not a map: a change costs no allocation of its own (tens of
  // thousands a board second with the emulated core's exceptions).
  std::vector<Change> pending_;
  sim::Cycles horizon_ = 0;
  bool header_written_ = false;
  std::optional<std::uint64_t> last_step_;
  std::string out_;
};

// The identifier of the n-th signal: printable ASCII from '!' to '~', base 94.
std::string identifier(std::size_t n);

}  // namespace vcd

#endif  // BENCH_BOARD_VCD_HPP
