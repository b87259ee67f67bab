// The simulated board as tests and the runner drive it: the firmware (the
// application linked into this process) running on the platform API of
// hal.h over the hardware models of sim/.
//
// One board per process, because the firmware's statics exist once. The
// firmware runs on a thread of its own, and a baton (mutex + condition
// variable) passes between it and the caller, so exactly one of the two runs
// at any time. run_for() hands the baton over; the firmware runs, and board
// time passes only at its wait points (HAL_Relax, HAL_Delay, the transmit
// waits), where the board also runs the models, the timed callbacks and the
// outside devices, and delivers interrupts. When board time reaches the end
// of the run, the firmware's thread stops at its next wait point and hands
// the baton back. The firmware starts at the first run_for().
//
// Outside devices, observers and timed callbacks run on the firmware's thread
// while the caller waits, with the process's real stdout in place (an
// exception from one of them is thrown by the run_for that ran it); the
// firmware's own stdout is a stream that hands each byte to the firmware's
// `_write`, and it is installed only while firmware code runs.
//
// observe_lines() reports every byte on the console and module lines, both
// ways, at its stop-bit end, received bytes also while no reception is armed;
// a damaged character (send_error_to_board) has no byte and is not reported.
// Pin changes are reported when an output's driven level changes (pins set up
// as outputs while driven low are no change).
//
// Platform calls made with no firmware running (a unit test calling the
// platform directly) run on the caller's thread: waits then run the board
// until what they wait for has happened.
#ifndef BENCH_PLATFORM_HOST_HOST_BOARD_HPP
#define BENCH_PLATFORM_HOST_HOST_BOARD_HPP

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <sys/types.h>
#include <string>
#include <thread>
#include <vector>

#include "sim/board.hpp"
#include "sim/machine.hpp"

namespace host {

// One set-up call that the platform received, at board time `t`: the
// operation, the unit it named ("GPIOA", "DMA1_Channel1", "USART1",
// "DMA1_Channel6_IRQn", "RCC", ...) and the fields of its set-up record.
struct SetupCall {
  sim::Cycles t;
  std::string call;
  std::string unit;
  std::map<std::string, std::uint32_t> fields;
};

class HostBoard final : public sim::Board, private sim::MachineEvents {
 public:
  // Board time that one HAL_Relax lets pass: about one pass of the
  // application's idle loop on the chip at 64 MHz (a few volatile loads and
  // compares, with flash wait states).
  static constexpr sim::Cycles kRelaxCycles = 64;
  // Board time an interrupt entry takes (the Cortex-M3's exception entry), so
  // that a handler that never clears its source still lets time pass.
  static constexpr sim::Cycles kExceptionEntryCycles = 12;
  // Board time one set-up call takes (a few register writes on the chip).
  // Without it the whole set-up would take no time, and SysTick and TIM6,
  // started at different points of it, would run in one phase for good.
  static constexpr sim::Cycles kSetupCallCycles = 64;

  static HostBoard &instance();

  HostBoard(const HostBoard &) = delete;
  HostBoard &operator=(const HostBoard &) = delete;
  HostBoard(HostBoard &&) = delete;
  HostBoard &operator=(HostBoard &&) = delete;
  ~HostBoard() override;

  // sim::Board.
  [[nodiscard]] sim::Cycles now() const override { return hw_.now(); }
  void run_for(sim::Cycles duration) override;
  void send_to_board(sim::Line line, std::span<const std::uint8_t> bytes, sim::Cycles at) override;
  void send_error_to_board(sim::Line line, sim::RxError error, sim::Cycles at) override;
  void attach(sim::Line line, sim::LineDevice *device) override;
  void set_analog(sim::AnalogSource source) override;
  void call_at(sim::Cycles at, std::function<void()> fn) override;
  void observe_lines(std::function<void(const sim::LineByte &)> observer) override;
  void observe_pins(std::function<void(const sim::PinChange &)> observer) override;
  void observe_line_errors(std::function<void(const sim::LineError &)> observer) override;

  // What the platform received, in order.
  [[nodiscard]] const std::vector<SetupCall> &setup_calls() const { return setup_calls_; }
  // A one-byte (or longer) DMA reception is armed on the line's port.
  [[nodiscard]] bool port_rx_armed(sim::Line line) const;
  // The first output pin changes (sim::Machine::kPinHistoryKept of them);
  // the level of a pin now.
  [[nodiscard]] const std::vector<sim::PinChange> &pin_history() const { return hw_.pin_history(); }
  [[nodiscard]] bool pin_level(char port, std::uint8_t pin) const { return hw_.gpio(port).pin_level(pin); }
  // The platform's millisecond count (HAL_GetTick).
  [[nodiscard]] static std::uint32_t tick();
  // The hardware, for tests that look at a register.
  sim::Machine &machine() { return hw_; }
  [[nodiscard]] const sim::Machine &machine() const { return hw_; }

  // ---- The platform side, called by the platform's operations.

  // Lets `cycles` of board time pass, then delivers interrupts (outside a
  // handler). The common case, nothing due on the way, is a few compares.
  void advance(sim::Cycles cycles) {
    const sim::Cycles target = hw_.scheduler.now() + cycles;
    if (target <= run_end_ && target < hw_.scheduler.next_deadline()) {
      hw_.scheduler.run_until(target);
    } else {
      go_to(target);
    }
    if (hw_.nvic.deliverable()) {
      deliver();
    }
  }
  // One HAL_Relax: kRelaxCycles of board time. When the firmware's pass
  // since the previous HAL_Relax made no platform call and took no interrupt,
  // every pass until the next event of a model is the same pass again: no
  // platform call, nothing the board or the firmware can tell apart. Those
  // passes are then skipped at once, kRelaxCycles each, landing on the same
  // grid point a pass-by-pass run would reach, so results are identical; the
  // idle loop costs one step per event instead of one per 64 cycles. A
  // firmware loop that counted its own passes would not be served by this:
  // set_idle_skip(false) runs every pass.
  void relax() {
    sim::Cycles cycles = kRelaxCycles;
    if (activity_ == relax_mark_ && idle_skip_ && firmware_running_) {
      const sim::Cycles start = hw_.scheduler.now();
      const sim::Cycles horizon = std::min(hw_.scheduler.next_deadline(), run_end_);
      if (horizon > start + kRelaxCycles && horizon != sim::kNever) {
        cycles = (horizon - start + kRelaxCycles - 1) / kRelaxCycles * kRelaxCycles;
      }
    }
    const sim::Cycles target = hw_.scheduler.now() + cycles;
    if (target <= run_end_ && target < hw_.scheduler.next_deadline()) {
      hw_.scheduler.run_until(target);
    } else {
      go_to(target);
    }
    relax_mark_ = activity_;
    if (hw_.nvic.deliverable()) {
      deliver();
    }
  }
  void set_idle_skip(bool on) { idle_skip_ = on; }
  // A platform operation ran (see relax()).
  void note_activity() { ++activity_; }

  // Lets board time pass until the next event of any model (or the end of
  // the run), then delivers interrupts: the wait of a polling loop.
  void wait_event();
  // Delivers every pending enabled interrupt, one handler after the other.
  void deliver();
  void record(std::string call, std::string unit, std::map<std::string, std::uint32_t> fields = {});
  // Marks a write of the C library into the firmware's stdout.
  struct CookieScope;

 private:
  HostBoard();

  struct Shutdown {};
  enum class Holder : std::uint8_t { caller, firmware };

  // sim::MachineEvents.
  void on_line_byte(const sim::LineByte &byte) override;
  void on_pin_change(const sim::PinChange &change) override;
  void on_line_error(const sim::LineError &error) override;

  void go_to(sim::Cycles target);
  void run_direct(sim::Cycles target);
  void firmware_thread();
  void yield_to_caller();
  void pass_baton(Holder to);
  void await_baton(Holder who);
  void install_firmware_stdout();
  void install_real_stdout();
  [[nodiscard]] bool on_firmware_thread() const;
  static ssize_t cookie_write(void *cookie, const char *buffer, std::size_t size);

  // Runs an outside callback with the real stdout in place.
  class CalloutScope;
  template <typename Fn>
  void callout(Fn &&fn);

  sim::Machine hw_;
  std::vector<SetupCall> setup_calls_;
  std::vector<std::function<void(const sim::LineByte &)>> line_observers_;
  std::vector<std::function<void(const sim::PinChange &)>> pin_observers_;
  std::vector<std::function<void(const sim::LineError &)>> error_observers_;
  sim::LineDevice *devices_[2] = {nullptr, nullptr};

  FILE *real_stdout_ = nullptr;
  FILE *firmware_stdout_ = nullptr;
  int in_cookie_ = 0;
  bool closing_ = false;

  std::mutex mutex_;
  std::condition_variable baton_;
  std::atomic<Holder> holder_{Holder::caller};
  std::thread thread_;
  bool started_ = false;
  bool finished_ = false;
  std::atomic<bool> stopping_{false};
  std::exception_ptr firmware_error_;
  std::exception_ptr callout_error_;
  sim::Cycles run_end_ = 0;

  // Idle-pass skipping (relax()).
  std::uint64_t activity_ = 0;
  std::uint64_t relax_mark_ = ~std::uint64_t{0};
  bool idle_skip_ = true;
  bool firmware_running_ = false;  // the firmware's thread holds the baton
};

namespace detail {
extern HostBoard *current_board;
}  // namespace detail

// The board that the platform's operations act on.
inline HostBoard &board() {
  HostBoard *const b = detail::current_board;
  HostBoard &the_board = b != nullptr ? *b : HostBoard::instance();
  the_board.note_activity();
  return the_board;
}

}  // namespace host

#endif  // BENCH_PLATFORM_HOST_HOST_BOARD_HPP
