#include "host/host_board.hpp"

#include <pthread.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "firmware_memory.hpp"
#include "firmware_stdout.hpp"
#include "hal.h"

// The firmware's entry (Src/main.cpp's main, renamed on the host) and its
// reset hook. Weak references: the platform also links without the
// application, for its own tests.
int bench_firmware_main() __attribute__((weak));
extern "C" void SystemInit(void) __attribute__((weak));

namespace host {

// The firmware on an execution context of its own: a thread on the
// firmware's stack, and a baton that passes between it and the caller, so
// that exactly one of the two runs at any time.

namespace {
thread_local bool t_firmware = false;
}  // namespace

bool HostBoard::on_firmware_thread() { return t_firmware; }

void HostBoard::run_for(sim::Cycles duration) {
  if (t_firmware) {
    throw std::logic_error("HostBoard::run_for called from the board's own context");
  }
  run_end_ = now() + duration;
  if (bench_firmware_main == nullptr || finished_) {
    run_direct(run_end_);
  } else {
    pass_baton(Holder::firmware);
    if (!started_) {
      started_ = true;
      pthread_attr_t attr;
      (void)pthread_attr_init(&attr);
      (void)pthread_attr_setstack(&attr, memory_->stack(), FirmwareMemory::kStackSize);
      const int error = pthread_create(&thread_, &attr, &HostBoard::firmware_entry, this);
      (void)pthread_attr_destroy(&attr);
      if (error != 0) {
        started_ = false;
        throw std::runtime_error("cannot start the firmware's thread");
      }
    }
    await_baton(Holder::caller);
  }
  if (firmware_error_) {
    std::exception_ptr error = std::exchange(firmware_error_, nullptr);
    std::rethrow_exception(error);
  }
  // A call-out's exception must not unwind through the firmware (nor the
  // C library's stdio below a console write): it is thrown here.
  rethrow_callout_error();
}

// No firmware to run (none linked, or it has ended): the models run, and
// interrupts are still taken, on the caller's thread.
void HostBoard::run_direct(sim::Cycles target) {
  while (now() < target) {
    const sim::Cycles next = hw_.scheduler.next_deadline();
    hw_.scheduler.run_until(std::min(next, target));
    deliver();
  }
}

void *HostBoard::firmware_entry(void *self) {
  static_cast<HostBoard *>(self)->firmware_thread();
  return nullptr;
}

void HostBoard::firmware_thread() {
  t_firmware = true;
  await_baton(Holder::firmware);
  firmware_running_ = true;
  stdout_->install();
  try {
    // What the reset entry does before main.
    if (SystemInit != nullptr) {
      SystemInit();
    }
    (void)bench_firmware_main();
    // main returned: the core has nothing left to do but take interrupts.
    for (;;) {
      HAL_Relax();
    }
  } catch (const Shutdown &) {
    // The board is going away.
  } catch (...) {
    firmware_error_ = std::current_exception();
  }
  stdout_->install_real();
  firmware_running_ = false;
  finished_ = true;
  pass_baton(Holder::caller);
}

// The baton: whoever does not hold it waits. The wait spins a little first,
// since the other side often hands it back within microseconds (a short
// run, a runner's slice); only then does it sleep on the condition variable.
void HostBoard::pass_baton(Holder to) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    holder_.store(to, std::memory_order_release);
  }
  baton_.notify_all();
}

void HostBoard::await_baton(Holder who) {
  constexpr int kSpins = 200;
  for (int i = 0; i < kSpins; ++i) {
    if (holder_.load(std::memory_order_acquire) == who) {
      return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  std::unique_lock<std::mutex> lock(mutex_);
  baton_.wait(lock, [this, who] { return holder_.load(std::memory_order_acquire) == who; });
}

void HostBoard::yield_to_caller() {
  stdout_->install_real();
  firmware_running_ = false;
  pass_baton(Holder::caller);
  await_baton(Holder::firmware);
  if (stopping_) {
    if (!stdout_->writing()) {
      throw Shutdown{};
    }
    // Inside the C library: let the write finish first (see go_to).
  }
  firmware_running_ = true;
  stdout_->install();
}

// Runs the models to `target` (kNever: to their next event) without handing
// the baton back, whatever the end of the run.
void HostBoard::run_models_to(sim::Cycles target) {
  if (target == sim::kNever) {
    target = hw_.scheduler.next_deadline();
  }
  if (target != sim::kNever) {
    hw_.scheduler.run_until(std::max(target, now()));
  }
}

void HostBoard::go_to(sim::Cycles target) {
  if (!t_firmware) {
    // A platform call from the caller's thread: the board just runs.
    run_models_to(target);
    return;
  }
  for (;;) {
    if (stopping_) {
      if (!stdout_->writing()) {
        throw Shutdown{};
      }
      // Unwinding through the C library's stdio is not safe: the models run
      // on, without outside callbacks, until the write returns.
      run_models_to(target);
      return;
    }
    if (target <= run_end_) {
      hw_.scheduler.run_until(target);
      return;
    }
    hw_.scheduler.run_until(run_end_);
    yield_to_caller();
  }
}

}  // namespace host
