#include "host/host_board.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "firmware_memory.hpp"
#include "firmware_stdout.hpp"
#include "vectors.hpp"

namespace host {

namespace {
HostBoard *g_board = nullptr;
}  // namespace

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
    fault_ = "firmware fault: " + sim::describe(access) + ", in " + FirmwareMemory::fault_site();
  }
}

// Unwinding through the C library's stdio is not safe: inside a console
// write the access completes as the chip completes it, and the run stops at
// the next access outside.
void HostBoard::check_fault() {
  if (fault_ && !stdout_->writing() && on_firmware_thread()) {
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

// Observers, devices and timed calls write to the process's real stdout,
// also when the firmware's thread runs them.
bool HostBoard::enter_outside() {
  if (!on_firmware_thread() || !stdout_->installed()) {
    return false;
  }
  stdout_->install_real();
  return true;
}

void HostBoard::leave_outside() { stdout_->install(); }

HostBoard &HostBoard::instance() {
  if (g_board != nullptr) {
    return *g_board;
  }
  static HostBoard the_board;
  return the_board;
}

HostBoard::HostBoard() : memory_(std::make_unique<FirmwareMemory>()) {
  g_board = this;
  hw_.bus().on_fault([this](const sim::BusAccess &access) { on_bus_fault(access); });
  hw_.rules.on_break([this](const sim::RuleBreak &broken) { on_rule_break(broken); });
  hw_.bus().set_memory(memory_.get());
  stdout_ = std::make_unique<FirmwareStdout>([this] { return stopping_ || fault_; });
}

HostBoard::~HostBoard() {
  if (started_) {
    stopping_ = true;
    pass_baton(Holder::firmware);
    (void)pthread_join(thread_, nullptr);
  }
  hw_.rules.on_break(nullptr);
  stdout_.reset();
  hw_.bus().set_memory(nullptr);
  memory_.reset();
  g_board = nullptr;
}

// ---------------------------------------------------------------- sim::Board

std::optional<std::uint32_t> HostBoard::symbol_address(std::string_view name) const {
  return FirmwareMemory::symbol(name);
}

// A rule whose break leaves the chip undefined is a fault of the firmware,
// named with the platform operation that broke it; the rest are told.
void HostBoard::on_rule_break(const sim::RuleBreak &broken) {
  if (broken.rule->kind == sim::RuleKind::undefined) {
    if (!fault_) {
      fault_ = "firmware fault: chip rule broken: " + sim::describe(broken) + ", in " + FirmwareMemory::fault_site();
    }
    return;
  }
  tell_rule_break(broken);
}

}  // namespace host
