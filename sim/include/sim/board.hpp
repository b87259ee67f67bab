// The one interface through which tests and the runner drive a board: the
// host board (platform/host, the firmware compiled natively) and the emulated
// board (emu/board, the chip image on the emulated core) both implement it.
// Everything is in board time; nothing here knows the wall clock.
#ifndef BENCH_SIM_BOARD_HPP
#define BENCH_SIM_BOARD_HPP

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "sim/chip_rules.hpp"
#include "sim/time.hpp"

namespace sim {

// The board's two serial lines that reach the outside.
enum class Line : std::uint8_t { console, module };
// Seen from the board: tx leaves it, rx arrives.
enum class Direction : std::uint8_t { tx, rx };
// A character that arrives damaged.
enum class RxError : std::uint8_t { framing, noise, overrun };

// A byte on a line; `t` is the board time at which its stop bit ended.
struct LineByte {
  Cycles t;
  Line line;
  Direction dir;
  std::uint8_t byte;
};

// A character that arrived damaged on `line`; `t` is when its stop bit (or
// where the stop bit should have been) ended. It carries no byte.
struct LineError {
  Cycles t;
  Line line;
  RxError error;
};

// A change of an output pin's level; `port` is 'A' to 'D'.
struct PinChange {
  Cycles t;
  char port;
  std::uint8_t pin;
  bool level;
};

// The analog input of PB1 as a 12-bit count, asked at each conversion.
using AnalogSource = std::function<std::uint16_t(Cycles t)>;

// An outside device wired to one of the board's lines (a terminal, a Wi-Fi
// module). Its calls run on the board's own context, in board-time order.
class LineDevice {
 public:
  virtual ~LineDevice() = default;
  // The board sent `byte` on the device's line; its stop bit ended at `t`.
  virtual void on_byte_from_board(std::uint8_t byte, Cycles t) = 0;
};

class Board {
 public:
  virtual ~Board() = default;

  [[nodiscard]] virtual Cycles now() const = 0;

  // Runs firmware and devices until now() + duration.
  virtual void run_for(Cycles duration) = 0;

  // Bytes that arrive at the board on `line`, back to back at the line's
  // character rate, the first starting at `at` (or when the line is free).
  virtual void send_to_board(Line line, std::span<const std::uint8_t> bytes, Cycles at) = 0;
  // One character that arrives damaged, starting at `at`.
  virtual void send_error_to_board(Line line, RxError error, Cycles at) = 0;

  // Wires a device to a line (nullptr unwires it); one device per line.
  virtual void attach(Line line, LineDevice *device) = 0;

  virtual void set_analog(AnalogSource source) = 0;

  // Calls `fn` on the board's context when board time reaches `at`: the
  // timers of devices (a module's processing delay, a reply's pacing).
  virtual void call_at(Cycles at, std::function<void()> fn) = 0;

  // Observers, called as events happen, in board-time order.
  virtual void observe_lines(std::function<void(const LineByte &)> observer) = 0;
  virtual void observe_pins(std::function<void(const PinChange &)> observer) = 0;
  // Damaged characters arriving at the board (send_error_to_board), whether
  // or not reception is on.
  virtual void observe_line_errors(std::function<void(const LineError &)> observer) = 0;
  // The chip's rules broken with a defined but wrong result (RuleKind::
  // wrong_result), as they are broken. A break that leaves the chip undefined
  // stops the firmware with a fault instead. A board without the chip's
  // models has none to tell.
  // By value, as the other observers are taken; this default keeps none.
  virtual void observe_rule_breaks(std::function<void(const RuleBreak &)> /*observer*/) {}  // NOLINT(performance-unnecessary-value-param)

  // What a debugger would read at a chip address (a register, RAM or flash),
  // 1, 2 or 4 bytes, without side effects; nothing where nothing is mapped
  // (or a board that has no address space, like a test's fake).
  [[nodiscard]] virtual std::optional<std::uint32_t> peek(std::uint32_t address, unsigned size) const {
    (void)address;
    (void)size;
    return std::nullopt;
  }

  // The chip address of one of the firmware's symbols (a global variable or
  // function, by its linkage name), where the board's firmware has one: what
  // peek() reads the firmware's globals at. A function's is what a pointer to
  // it holds (on the chip with the Thumb bit set). Nothing for an unknown
  // name (or a board with no firmware of its own, like a test's fake).
  [[nodiscard]] virtual std::optional<std::uint32_t> symbol_address(std::string_view name) const {
    (void)name;
    return std::nullopt;
  }
};

// Analog sources.
inline AnalogSource constant_count(std::uint16_t count) {
  return [count](Cycles) { return count; };
}
// A voltage at the pin, with the converter's 3.3 V reference; clamped.
AnalogSource constant_volts(double volts);

}  // namespace sim

#endif  // BENCH_SIM_BOARD_HPP
