// The simulated board as tests and the runner drive it: the firmware (the
// application and the chip's platform, platform/stm32f1, linked into this
// process) running natively on the register models of sim/.
//
// Every register access of the platform goes to the board's bus
// (stm32f1/register_type.h) at its chip address. The firmware's memory is its
// own: statics and constants in this non-PIE executable, and a stack of its
// own, all below 4 GiB, so that a 32-bit DMA address (CMAR) names them; the
// bus reaches that memory for the DMA and for peek().
//
// One board per process, because the firmware's statics exist once. The
// firmware runs on a thread of its own, and a baton (mutex + condition
// variable) passes between it and the caller, so exactly one of the two runs
// at any time. run_for() hands the baton over; the firmware runs, and board
// time passes where the chip would spend it (the costs below), where the
// board also runs the models, the timed callbacks and the outside devices,
// and delivers interrupts: the interrupt controller picks the exception, and
// the board calls that entry of the vector table on the firmware's thread,
// with the exception active for the handler's duration. When board time
// reaches the end of the run, the firmware's thread stops at its next access
// or wait and hands the baton back. The firmware starts at the first
// run_for(), as the reset entry starts it: SystemInit, then main (the
// application's statics are constant-initialised, so there is nothing to run
// between the two).
//
// A bus error (an address no unit claims) or an access to a unit whose clock
// is off stops the run: run_for() throws FirmwareFault, naming the access and
// the platform operation that made it.
//
// Outside devices, observers and timed callbacks run on the firmware's thread
// while the caller waits, with the process's real stdout in place (an
// exception from one of them is thrown by the run_for that ran it); the
// firmware's own stdout is a stream that hands each byte to the firmware's
// `_write`, and it is installed only while firmware code runs.
//
// observe_lines() reports every byte on the console and module lines, both
// ways, at its stop-bit end, received bytes also while no reception is armed.
// Pin changes are reported when an output's driven level changes (pins set up
// as outputs while driven low are no change).
//
// Platform calls made with no firmware running (a unit test calling the
// platform directly) run on the caller's thread: waits then run the board
// until what they wait for has happened.
//
// The board base (sim::MachineBoard) holds the hardware and what is wired
// to it; the rest is in src/ by job: host_board.cpp the platform's side
// (accesses, waits, interrupt delivery, faults), firmware_context.cpp the
// firmware's thread and the hand-over, firmware_stdout the firmware's
// standard output, firmware_memory its memory below 4 GiB and the naming of
// a fault's site.
#ifndef BENCH_PLATFORM_HOST_HOST_BOARD_HPP
#define BENCH_PLATFORM_HOST_HOST_BOARD_HPP

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/machine.hpp"
#include "sim/machine_board.hpp"

namespace host {

class FirmwareMemory;
class FirmwareStdout;

// The firmware made an access the chip would not complete as meant.
class FirmwareFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Board time that the firmware's own work takes on the host board, in cycles
// of the core clock (HCLK: 8 board cycles each on the 8 MHz HSI, 1 at
// 64 MHz). The firmware's code itself runs in no board time; these costs
// stand for it where it touches the hardware or waits.
struct CoreCosts {
  // One register access: the load or store through the APB bridge with its
  // wait states, and the few instructions around it.
  static constexpr sim::Cycles kAccess = 4;
  // One pass of the application's loop at HAL_Relax: a few volatile loads
  // and compares, with flash wait states.
  static constexpr sim::Cycles kRelax = 64;
  // Exception entry (stacking and vector fetch) and return (unstacking), as
  // the Cortex-M3 takes them.
  static constexpr sim::Cycles kExceptionEntry = 12;
  static constexpr sim::Cycles kExceptionReturn = 10;
  // A busy wait's poll pass costs nothing of its own: it jumps to the
  // models' next event, since the flag or tick it reads cannot change before
  // (the read itself is an access).
};

class HostBoard final : public sim::MachineBoard {
 public:
  static HostBoard &instance();

  HostBoard(const HostBoard &) = delete;
  HostBoard &operator=(const HostBoard &) = delete;
  HostBoard(HostBoard &&) = delete;
  HostBoard &operator=(HostBoard &&) = delete;
  ~HostBoard() override;

  // sim::Board: how this board runs its firmware.
  void run_for(sim::Cycles duration) override;
  // The firmware is linked into this executable (-rdynamic, -no-pie): its
  // exported symbol, below 4 GiB, so its low 32 bits are the address the bus
  // and a DMA channel use.
  [[nodiscard]] std::optional<std::uint32_t> symbol_address(std::string_view name) const override;

  // HAL_Relax skips the passes of an idle loop at once (see relax()); off,
  // every pass runs.
  void set_idle_skip(bool on) { idle_skip_ = on; }

  // ---- The platform side (register_type.h and bus.h).
  std::uint32_t core_read(std::uint32_t address, unsigned size);
  void core_write(std::uint32_t address, unsigned size, std::uint32_t value);
  // One HAL_Relax: kRelax core cycles. When the firmware's pass since the
  // previous HAL_Relax made no register access and took no interrupt, every
  // pass until the next event of a model is the same pass again: nothing
  // the board or the firmware can tell apart. Those passes are then skipped
  // at once, kRelax cycles each, landing on the same grid point a
  // pass-by-pass run would reach, so results are identical; the idle loop
  // costs one step per event instead of one per 64 cycles. A firmware loop
  // that counted its own passes would not be served by this: set_idle_skip
  // (false) runs every pass.
  void relax();
  // A busy wait's pass: board time moves to the next event of any model (or
  // the end of the run), then interrupts are delivered. If an event has run
  // since the last pass, the time stays: the wait looks at its flag again
  // first.
  void poll();
  void spend(sim::Cycles core_cycles) { advance(core_cycles * hw_.core_cycle()); }

 private:
  HostBoard();

  struct Shutdown {};
  enum class Holder : std::uint8_t { caller, firmware };

  // sim::MachineBoard: no call-outs while the board goes away; the real
  // stdout in place while they run.
  [[nodiscard]] bool callouts_closed() const override { return stopping_; }
  bool enter_outside() override;
  void leave_outside() override;

  // Lets `cycles` of board time pass, then delivers interrupts. The common
  // case, nothing due on the way, is a few compares.
  void advance(sim::Cycles cycles) {
    pass_time(cycles);
    if (hw_.nvic.deliverable()) {
      deliver();
    }
  }
  // Lets `cycles` of board time pass without delivering interrupts.
  void pass_time(sim::Cycles cycles) {
    const sim::Cycles target = hw_.scheduler.now() + cycles;
    if (target <= run_end_ && target < hw_.scheduler.next_deadline()) {
      hw_.scheduler.run_until(target);
    } else {
      go_to(target);
    }
  }
  void deliver();
  void on_bus_fault(const sim::BusAccess &access);
  void on_rule_break(const sim::RuleBreak &broken);
  void check_fault();
  void go_to(sim::Cycles target);
  void run_models_to(sim::Cycles target);
  void run_direct(sim::Cycles target);
  static void *firmware_entry(void *self);
  void firmware_thread();
  void yield_to_caller();
  void pass_baton(Holder to);
  void await_baton(Holder who);
  [[nodiscard]] static bool on_firmware_thread();

  std::unique_ptr<FirmwareMemory> memory_;
  std::unique_ptr<FirmwareStdout> stdout_;

  std::mutex mutex_;
  std::condition_variable baton_;
  std::atomic<Holder> holder_{Holder::caller};
  pthread_t thread_{};
  bool started_ = false;
  bool finished_ = false;
  std::atomic<bool> stopping_{false};
  std::exception_ptr firmware_error_;
  std::optional<std::string> fault_;
  sim::Cycles run_end_ = 0;

  // Idle-pass skipping (relax()).
  std::uint64_t activity_ = 0;
  std::uint64_t relax_mark_ = ~std::uint64_t{0};
  // The models' next deadline as the last busy-wait pass left it (poll()).
  sim::Cycles poll_horizon_ = sim::kNever;
  bool idle_skip_ = true;
  bool firmware_running_ = false;  // the firmware's thread holds the baton
};

}  // namespace host

#endif  // BENCH_PLATFORM_HOST_HOST_BOARD_HPP
