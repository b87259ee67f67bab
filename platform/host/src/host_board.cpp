#include "host/host_board.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "hal.h"
#include "vectors.hpp"

// The firmware's entry (Src/main.cpp's main, renamed on the host), its reset
// hook and its output hook. Weak references: the platform also links without
// the application, for its own tests.
int bench_firmware_main() __attribute__((weak));
extern "C" void SystemInit(void) __attribute__((weak));
extern "C" int _write(int file, uint8_t *ptr, uint16_t len) __attribute__((weak));

namespace host {

namespace detail {
HostBoard *current_board = nullptr;
}  // namespace detail

namespace {

thread_local bool t_firmware = false;

}  // namespace

// The firmware's stdout hands its bytes to `_write`; inside, a wait must not
// unwind (the C library's frames are below).
struct HostBoard::CookieScope {
  explicit CookieScope(HostBoard &b) : board(b) { ++board.in_cookie_; }
  ~CookieScope() { --board.in_cookie_; }
  CookieScope(const CookieScope &) = delete;
  CookieScope &operator=(const CookieScope &) = delete;
  CookieScope(CookieScope &&) = delete;
  CookieScope &operator=(CookieScope &&) = delete;
  HostBoard &board;
};

class HostBoard::CalloutScope {
 public:
  explicit CalloutScope(HostBoard &board) : board_(board), swapped_(t_firmware && stdout == board.firmware_stdout_) {
    if (swapped_) {
      board_.install_real_stdout();
    }
  }
  ~CalloutScope() {
    if (swapped_) {
      board_.install_firmware_stdout();
    }
  }
  CalloutScope(const CalloutScope &) = delete;
  CalloutScope &operator=(const CalloutScope &) = delete;
  CalloutScope(CalloutScope &&) = delete;
  CalloutScope &operator=(CalloutScope &&) = delete;

 private:
  HostBoard &board_;
  bool swapped_;
};

HostBoard &HostBoard::instance() {
  static HostBoard the_board;
  return the_board;
}

HostBoard::HostBoard() : real_stdout_(stdout) {
  detail::current_board = this;
  hw_.set_events(this);
  const cookie_io_functions_t functions{nullptr, &HostBoard::cookie_write, nullptr, nullptr};
  firmware_stdout_ = fopencookie(this, "w", functions);
}

HostBoard::~HostBoard() {
  if (thread_.joinable()) {
    stopping_ = true;
    pass_baton(Holder::firmware);
    thread_.join();
  }
  if (firmware_stdout_ != nullptr) {
    closing_ = true;
    if (stdout == firmware_stdout_) {
      stdout = real_stdout_;
    }
    (void)fclose(firmware_stdout_);
    firmware_stdout_ = nullptr;
  }
  hw_.set_events(nullptr);
  detail::current_board = nullptr;
}

ssize_t HostBoard::cookie_write(void *cookie, const char *buffer, std::size_t size) {
  auto *const self = static_cast<HostBoard *>(cookie);
  if (self->closing_ || _write == nullptr) {
    return static_cast<ssize_t>(size);
  }
  const CookieScope scope(*self);
  for (std::size_t i = 0; i < size; ++i) {
    if (self->stopping_) {
      break;
    }
    auto byte = static_cast<uint8_t>(buffer[i]);
    (void)_write(1, &byte, 1);
  }
  return static_cast<ssize_t>(size);
}

void HostBoard::install_firmware_stdout() {
  if (firmware_stdout_ != nullptr) {
    stdout = firmware_stdout_;
  }
}

void HostBoard::install_real_stdout() { stdout = real_stdout_; }

// ---------------------------------------------------------------- running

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
      thread_ = std::thread(&HostBoard::firmware_thread, this);
    }
    await_baton(Holder::caller);
  }
  if (firmware_error_) {
    std::exception_ptr error = std::exchange(firmware_error_, nullptr);
    std::rethrow_exception(error);
  }
  if (callout_error_) {
    std::exception_ptr error = std::exchange(callout_error_, nullptr);
    std::rethrow_exception(error);
  }
}

// An exception must not unwind through the firmware (nor the C library's
// stdio below a console write): the first one is kept for run_for to throw.
template <typename Fn>
void HostBoard::callout(Fn &&fn) {
  try {
    fn();
  } catch (...) {
    if (!callout_error_) {
      callout_error_ = std::current_exception();
    }
  }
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

void HostBoard::firmware_thread() {
  t_firmware = true;
  await_baton(Holder::firmware);
  firmware_running_ = true;
  install_firmware_stdout();
  try {
    // What the reset path does before main.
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
  install_real_stdout();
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
#else
    std::this_thread::yield();
#endif
  }
  std::unique_lock<std::mutex> lock(mutex_);
  baton_.wait(lock, [this, who] { return holder_.load(std::memory_order_acquire) == who; });
}

void HostBoard::yield_to_caller() {
  install_real_stdout();
  firmware_running_ = false;
  pass_baton(Holder::caller);
  await_baton(Holder::firmware);
  if (stopping_) {
    if (in_cookie_ == 0) {
      throw Shutdown{};
    }
    // Inside the C library: let the write finish first (see go_to).
  }
  firmware_running_ = true;
  install_firmware_stdout();
}

void HostBoard::go_to(sim::Cycles target) {
  if (!t_firmware) {
    // A platform call from the caller's thread: the board just runs.
    if (target == sim::kNever) {
      target = hw_.scheduler.next_deadline();
    }
    if (target != sim::kNever) {
      hw_.scheduler.run_until(std::max(target, now()));
    }
    return;
  }
  for (;;) {
    if (stopping_) {
      if (in_cookie_ == 0) {
        throw Shutdown{};
      }
      // Unwinding through the C library's stdio is not safe: the models run
      // on, without outside callbacks, until the write returns.
      if (target == sim::kNever) {
        target = hw_.scheduler.next_deadline();
      }
      if (target != sim::kNever) {
        hw_.scheduler.run_until(std::max(target, now()));
      }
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

void HostBoard::wait_event() {
  go_to(hw_.scheduler.next_deadline());
  if (hw_.nvic.deliverable()) {
    deliver();
  }
}

void HostBoard::deliver() {
  sim::InterruptController &nvic = hw_.nvic;
  while (!stopping_ && nvic.deliverable()) {
    const int source = nvic.take();
    ++activity_;
    go_to(now() + kExceptionEntryCycles);
    kVectors.at(static_cast<std::size_t>(source))();
    nvic.finish();
  }
}

// ---------------------------------------------------------------- sim::Board

void HostBoard::send_to_board(sim::Line line, std::span<const std::uint8_t> bytes, sim::Cycles at) {
  sim::Usart &port = hw_.usart(line);
  for (const std::uint8_t byte : bytes) {
    (void)port.inject(byte, at, sim::character_time(115200));
  }
}

void HostBoard::send_error_to_board(sim::Line line, sim::RxError error, sim::Cycles at) {
  (void)hw_.usart(line).inject_error(error, at, sim::character_time(115200));
}

void HostBoard::attach(sim::Line line, sim::LineDevice *device) { devices_[line == sim::Line::console ? 0 : 1] = device; }

void HostBoard::set_analog(sim::AnalogSource source) { hw_.adc1.set_source(std::move(source)); }

void HostBoard::call_at(sim::Cycles at, std::function<void()> fn) {
  hw_.scheduler.call_at(at, [this, fn = std::move(fn)] {
    if (stopping_) {
      return;
    }
    const CalloutScope scope(*this);
    callout([&fn] { fn(); });
  });
}

void HostBoard::observe_lines(std::function<void(const sim::LineByte &)> observer) {
  line_observers_.push_back(std::move(observer));
}

void HostBoard::observe_pins(std::function<void(const sim::PinChange &)> observer) {
  pin_observers_.push_back(std::move(observer));
}

void HostBoard::observe_line_errors(std::function<void(const sim::LineError &)> observer) {
  error_observers_.push_back(std::move(observer));
}

void HostBoard::on_line_byte(const sim::LineByte &byte) {
  if (stopping_) {
    return;
  }
  const CalloutScope scope(*this);
  for (const auto &observer : line_observers_) {
    callout([&observer, &byte] { observer(byte); });
  }
  sim::LineDevice *const device = devices_[byte.line == sim::Line::console ? 0 : 1];
  if (byte.dir == sim::Direction::tx && device != nullptr) {
    callout([device, &byte] { device->on_byte_from_board(byte.byte, byte.t); });
  }
}

void HostBoard::on_pin_change(const sim::PinChange &change) {
  if (stopping_ || pin_observers_.empty()) {
    return;
  }
  const CalloutScope scope(*this);
  for (const auto &observer : pin_observers_) {
    callout([&observer, &change] { observer(change); });
  }
}

void HostBoard::on_line_error(const sim::LineError &error) {
  if (stopping_ || error_observers_.empty()) {
    return;
  }
  const CalloutScope scope(*this);
  for (const auto &observer : error_observers_) {
    callout([&observer, &error] { observer(error); });
  }
}

// ---------------------------------------------------------------- looking

bool HostBoard::port_rx_armed(sim::Line line) const {
  const sim::Usart &port = hw_.usart(line);
  const int channel = line == sim::Line::console ? 5 : 6;
  const sim::DmaChannel &dma = hw_.dma1(channel);
  return (port.cr3() & sim::Usart::kDmar) != 0 && (dma.ccr() & sim::DmaChannel::kEn) != 0 && dma.cndtr() > 0;
}

std::uint32_t HostBoard::tick() { return HAL_GetTick(); }

void HostBoard::record(std::string call, std::string unit, std::map<std::string, std::uint32_t> fields) {
  setup_calls_.push_back(SetupCall{now(), std::move(call), std::move(unit), std::move(fields)});
  advance(kSetupCallCycles);
}

}  // namespace host
