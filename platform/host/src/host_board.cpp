#include "host/host_board.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "hal.h"
#include "vectors.hpp"

// The firmware's entry (Src/main.cpp's main, renamed on the host), its reset
// hook and its output hook. Weak references: the platform also links without
// the application, for its own tests.
int bench_firmware_main() __attribute__((weak));
extern "C" void SystemInit(void) __attribute__((weak));
extern "C" int _write(int file, uint8_t *ptr, uint16_t len) __attribute__((weak));
// The executable's image, from the linker.
extern "C" char __executable_start[];  // NOLINT(bugprone-reserved-identifier)
extern "C" char _end[];                // NOLINT(bugprone-reserved-identifier)

namespace host {

namespace {

HostBoard *g_board = nullptr;
thread_local bool t_firmware = false;

// The firmware's stack: generous, since the host's C library formats on it.
constexpr std::size_t kFirmwareStack = 8U << 20;
constexpr std::uintptr_t k4GiB = std::uintptr_t{1} << 32;
constexpr std::uintptr_t kStackWindowBegin = 0x1000'0000U;
constexpr std::uintptr_t kStackWindowEnd = 0x2000'0000U;

std::string demangled(const char *name) {
  int status = 0;
  char *const text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && text != nullptr ? text : name;
  std::free(text);  // NOLINT(cppcoreguidelines-no-malloc): the demangler's buffer
  return out;
}

// The platform operation on the firmware's stack now: the innermost HAL_
// function, else the innermost named function outside the board.
std::string current_operation() {
  void *frames[64];
  const int n = backtrace(frames, 64);
  std::string fallback;
  for (int i = 0; i < n; ++i) {
    Dl_info info{};
    if (dladdr(frames[i], &info) == 0 || info.dli_sname == nullptr) {
      continue;
    }
    const std::string name = demangled(info.dli_sname);
    if (name.rfind("HAL_", 0) == 0) {
      return name.substr(0, name.find('('));
    }
    if (fallback.empty() && name.rfind("host::", 0) != 0 && name.rfind("HostRegister", 0) != 0 &&
        name.rfind("sim::", 0) != 0 && name.rfind("stm32f1::bus", 0) != 0) {
      fallback = name.substr(0, name.find('('));
    }
  }
  return fallback.empty() ? "an unknown operation" : fallback;
}

}  // namespace

// The firmware's own memory as the bus sees it: this executable's image and
// the firmware's stack, at their (32-bit) addresses.
class HostBoard::FirmwareMemory final : public sim::Memory {
 public:
  FirmwareMemory(std::uintptr_t stack, std::size_t stack_size)
      : image_begin_(reinterpret_cast<std::uintptr_t>(__executable_start)),
        image_end_(reinterpret_cast<std::uintptr_t>(_end)),
        stack_begin_(stack),
        stack_end_(stack + stack_size) {
    if (image_end_ > k4GiB || stack_end_ > k4GiB) {
      throw std::runtime_error("the simulated board needs its firmware below 4 GiB (a non-PIE executable)");
    }
  }
  bool read(std::uint32_t address, unsigned size, std::uint32_t &value) override {
    if (!holds(address, size)) {
      return false;
    }
    // Little-endian, as the chip.
    switch (size) {
      case 1:
        value = *static_cast<const std::uint8_t *>(to_pointer(address));
        break;
      case 2:
        value = *static_cast<const std::uint16_t *>(to_pointer(address));
        break;
      default:
        value = *static_cast<const std::uint32_t *>(to_pointer(address));
        break;
    }
    return true;
  }
  bool write(std::uint32_t address, unsigned size, std::uint32_t value) override {
    if (!holds(address, size)) {
      return false;
    }
    switch (size) {
      case 1:
        *static_cast<std::uint8_t *>(to_pointer(address)) = static_cast<std::uint8_t>(value);
        break;
      case 2:
        *static_cast<std::uint16_t *>(to_pointer(address)) = static_cast<std::uint16_t>(value);
        break;
      default:
        *static_cast<std::uint32_t *>(to_pointer(address)) = value;
        break;
    }
    return true;
  }
  [[nodiscard]] bool holds(std::uint32_t address, unsigned size) const {
    const std::uintptr_t a = address;
    return (a >= image_begin_ && a + size <= image_end_) || (a >= stack_begin_ && a + size <= stack_end_);
  }

 private:
  static void *to_pointer(std::uint32_t address) {
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(address));  // NOLINT(performance-no-int-to-ptr)
  }
  std::uintptr_t image_begin_;
  std::uintptr_t image_end_;
  std::uintptr_t stack_begin_;
  std::uintptr_t stack_end_;
};

// ---------------------------------------------------------------- the platform's side

namespace {
HostBoard &the_board() { return g_board != nullptr ? *g_board : HostBoard::instance(); }
}  // namespace

std::uint32_t bus_read(std::uintptr_t address, unsigned size) {
  return the_board().core_read(static_cast<std::uint32_t>(address), size);
}

void bus_write(std::uintptr_t address, unsigned size, std::uint32_t value) {
  the_board().core_write(static_cast<std::uint32_t>(address), size, value);
}

void poll() { the_board().poll(); }
void relax() { the_board().relax(); }
void spend_core_cycles(std::uint32_t cycles) { the_board().spend(cycles); }

std::uint32_t HostBoard::core_read(std::uint32_t address, unsigned size) {
  std::uint32_t value = 0;
  ++activity_;
  (void)hw_.bus().read(address, size, value);
  check_fault();
  spend(CoreCosts::kAccess);
  return value;
}

void HostBoard::core_write(std::uint32_t address, unsigned size, std::uint32_t value) {
  ++activity_;
  (void)hw_.bus().write(address, size, value);
  check_fault();
  spend(CoreCosts::kAccess);
}

void HostBoard::on_bus_fault(const sim::BusAccess &access) {
  if (!fault_) {
    fault_ = "firmware fault: " + sim::describe(access) + ", in " + current_operation();
  }
}

// Unwinding through the C library's stdio is not safe: inside a console
// write the access completes as the chip completes it, and the run stops at
// the next access outside.
void HostBoard::check_fault() {
  if (fault_ && in_cookie_ == 0 && t_firmware) {
    throw FirmwareFault(*fault_);
  }
}

void HostBoard::relax() {
  const sim::Cycles pass = CoreCosts::kRelax * hw_.core_cycle();
  sim::Cycles cycles = pass;
  if (activity_ == relax_mark_ && idle_skip_ && firmware_running_) {
    const sim::Cycles start = hw_.scheduler.now();
    const sim::Cycles horizon = std::min(hw_.scheduler.next_deadline(), run_end_);
    if (horizon > start + pass && horizon != sim::kNever) {
      cycles = (horizon - start + pass - 1) / pass * pass;
    }
  }
  pass_time(cycles);
  relax_mark_ = activity_;
  if (hw_.nvic.deliverable()) {
    deliver();
  }
  check_fault();
}

// A flag can change only at a model's event, so a pass that saw it unchanged
// may jump to the next event. But an event may have run since the last pass
// ended: inside the read that looked at the flag (its cycles), or in a
// handler after it. The wait then looks again before it jumps, as a read on
// the chip would see the flag within a few cycles of its change.
void HostBoard::poll() {
  ++activity_;
  const sim::Cycles next = hw_.scheduler.next_deadline();
  if (next == poll_horizon_) {
    go_to(next);
  }
  if (hw_.nvic.deliverable()) {
    deliver();
  }
  poll_horizon_ = hw_.scheduler.next_deadline();
  check_fault();
}

// The interrupt controller picks the exception that may preempt what runs,
// and its vector runs here, on the firmware's context, with the exception
// active until it returns (so nothing of the same priority nests).
void HostBoard::deliver() {
  sim::InterruptController &nvic = hw_.nvic;
  while (!stopping_) {
    const int exception = nvic.pending_exception();
    if (!nvic.preempts(exception)) {  // also none pending (0)
      return;
    }
    nvic.acknowledge(exception);
    ++activity_;
    pass_time(CoreCosts::kExceptionEntry * hw_.core_cycle());
    vector_of(exception)();
    pass_time(CoreCosts::kExceptionReturn * hw_.core_cycle());
    nvic.complete(exception);
  }
}

// ---------------------------------------------------------------- the board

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
  if (g_board != nullptr) {
    return *g_board;
  }
  static HostBoard the_board;
  return the_board;
}

HostBoard::HostBoard() : real_stdout_(stdout) {
  g_board = this;
  hw_.set_events(this);
  hw_.bus().on_fault([this](const sim::BusAccess &access) { on_bus_fault(access); });
  hw_.rules.on_break([this](const sim::RuleBreak &broken) { on_rule_break(broken); });
  // The firmware's stack below 4 GiB, so that DMA addresses of its locals
  // fit CMAR, and clear of the chip's peripheral and bit-band windows, which
  // the bus decodes as registers: somewhere in 0x10000000..0x1FFFFFFF.
  stack_ = MAP_FAILED;
  for (std::uintptr_t at = kStackWindowBegin; at + kFirmwareStack <= kStackWindowEnd && stack_ == MAP_FAILED;
       at += kFirmwareStack) {
    stack_ = mmap(reinterpret_cast<void *>(at), kFirmwareStack, PROT_READ | PROT_WRITE,  // NOLINT(performance-no-int-to-ptr)
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  }
  if (stack_ == MAP_FAILED) {
    throw std::runtime_error("no room below 4 GiB for the firmware's stack");
  }
  memory_ = std::make_unique<FirmwareMemory>(reinterpret_cast<std::uintptr_t>(stack_), kFirmwareStack);
  hw_.bus().set_memory(memory_.get());
  const cookie_io_functions_t functions{nullptr, &HostBoard::cookie_write, nullptr, nullptr};
  firmware_stdout_ = fopencookie(this, "w", functions);
}

HostBoard::~HostBoard() {
  if (started_) {
    stopping_ = true;
    pass_baton(Holder::firmware);
    (void)pthread_join(thread_, nullptr);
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
  hw_.bus().set_memory(nullptr);
  if (stack_ != nullptr && stack_ != MAP_FAILED) {
    (void)munmap(stack_, kFirmwareStack);
  }
  g_board = nullptr;
}

ssize_t HostBoard::cookie_write(void *cookie, const char *buffer, std::size_t size) {
  auto *const self = static_cast<HostBoard *>(cookie);
  if (self->closing_ || _write == nullptr) {
    return static_cast<ssize_t>(size);
  }
  const CookieScope scope(*self);
  for (std::size_t i = 0; i < size; ++i) {
    if (self->stopping_ || self->fault_) {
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
      pthread_attr_t attr;
      (void)pthread_attr_init(&attr);
      (void)pthread_attr_setstack(&attr, stack_, kFirmwareStack);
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

void *HostBoard::firmware_entry(void *self) {
  static_cast<HostBoard *>(self)->firmware_thread();
  return nullptr;
}

void HostBoard::firmware_thread() {
  t_firmware = true;
  await_baton(Holder::firmware);
  firmware_running_ = true;
  install_firmware_stdout();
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
      if (in_cookie_ == 0) {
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

// ---------------------------------------------------------------- sim::Board

void HostBoard::send_to_board(sim::Line line, std::span<const std::uint8_t> bytes, sim::Cycles at) {
  sim::Usart &port = hw_.usart(line);
  for (const std::uint8_t byte : bytes) {
    (void)port.inject(byte, at, sim::kDeviceCharacter);
  }
}

void HostBoard::send_error_to_board(sim::Line line, sim::RxError error, sim::Cycles at) {
  (void)hw_.usart(line).inject_error(error, at, sim::kDeviceCharacter);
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

void HostBoard::observe_rule_breaks(std::function<void(const sim::RuleBreak &)> observer) {
  rule_observers_.push_back(std::move(observer));
}

std::optional<std::uint32_t> HostBoard::peek(std::uint32_t address, unsigned size) const {
  std::uint32_t value = 0;
  if (!hw_.bus().peek(address, size, value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint32_t> HostBoard::symbol_address(std::string_view name) const {
  const std::string z(name);
  const auto address = reinterpret_cast<std::uintptr_t>(dlsym(RTLD_DEFAULT, z.c_str()));
  // Not found, or beyond what a 32-bit address names (a shared library's
  // symbol, not the firmware's).
  if (address == 0 || address > 0xFFFF'FFFFU) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(address);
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

// A rule whose break leaves the chip undefined is a fault of the firmware,
// named with the platform operation that broke it; the rest are told.
void HostBoard::on_rule_break(const sim::RuleBreak &broken) {
  if (broken.rule->kind == sim::RuleKind::undefined) {
    if (!fault_) {
      fault_ = "firmware fault: chip rule broken: " + sim::describe(broken) + ", in " + current_operation();
    }
    return;
  }
  if (stopping_ || rule_observers_.empty()) {
    return;
  }
  const CalloutScope scope(*this);
  for (const auto &observer : rule_observers_) {
    callout([&observer, &broken] { observer(broken); });
  }
}

}  // namespace host
