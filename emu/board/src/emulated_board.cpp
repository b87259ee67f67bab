#include "emu/emulated_board.hpp"

#include <utility>

namespace emu {

static_assert(exc::systick == sim::InterruptController::kSysTickException);

// The core's view of the machine: its bus, its time, its interrupt controller.
class EmulatedBoard::MachineSystem final : public System {
 public:
  explicit MachineSystem(sim::Machine &hw) : hw_(hw) {}

  BusStatus read(std::uint32_t address, unsigned size, std::uint32_t &value) override {
    return with_rules(status_of(hw_.bus().read(address, size, value)));
  }
  BusStatus write(std::uint32_t address, unsigned size, std::uint32_t value) override {
    return with_rules(status_of(hw_.bus().write(address, size, value)));
  }
  // A break that leaves the chip undefined, not yet handed to the core.
  void note_broken_rule(std::string text) {
    if (!rule_pending_) {
      rule_pending_ = true;
      rule_ = std::move(text);
    }
  }
  [[nodiscard]] bool rule_pending() const { return rule_pending_; }
  std::string take_broken_rule() {
    rule_pending_ = false;
    return rule_;
  }
  [[nodiscard]] std::string broken_rule() const override { return rule_; }
  [[nodiscard]] bool pollable(std::uint32_t address) const override { return hw_.bus().pollable(address); }
  [[nodiscard]] std::uint64_t now() const override { return hw_.now(); }
  [[nodiscard]] std::uint64_t next_event() const override { return hw_.scheduler.next_deadline(); }
  void advance_to(std::uint64_t t) override {
    if (t > hw_.now()) {
      hw_.scheduler.run_until(t);
    }
  }
  [[nodiscard]] unsigned cycles_per_instruction() const override {
    return static_cast<unsigned>(hw_.core_cycle());
  }

  // SysTick and the lines from the NVIC; PendSV from the SCB.
  [[nodiscard]] int pending_exception() const override {
    const int line = hw_.nvic.pending_exception();
    if (hw_.scb.pendsv_pending() && (line == 0 || priority_of(exc::pendsv) <= priority_of(line))) {
      return exc::pendsv;
    }
    return line;
  }
  [[nodiscard]] std::uint8_t priority_of(int exception) const override {
    if (exception >= exc::systick) {
      return hw_.nvic.priority_of(exception);
    }
    return exception >= exc::mem_manage ? hw_.scb.system_priority(exception) : 0;
  }
  [[nodiscard]] int group_priority(std::uint8_t priority) const override { return hw_.nvic.group_priority(priority); }
  void acknowledge(int exception) override {
    if (exception == exc::pendsv) {
      hw_.scb.clear_pendsv();
    } else if (exception >= exc::systick) {
      hw_.nvic.acknowledge(exception);
    }
  }
  void complete(int exception) override {
    if (exception >= exc::systick) {
      hw_.nvic.complete(exception);
    }
  }

 private:
  static BusStatus status_of(sim::BusStatus status) {
    switch (status) {
      case sim::BusStatus::ok:
        return BusStatus::ok;
      case sim::BusStatus::unclocked:
        return BusStatus::unclocked;
      default:
        return BusStatus::unmapped;
    }
  }
  // The access that broke a rule (or the first after a model broke one) stops the core at its instruction; the
  // board takes the break when the run ends.
  [[nodiscard]] BusStatus with_rules(BusStatus status) const {
    return status == BusStatus::ok && rule_pending_ ? BusStatus::broken_rule : status;
  }
  sim::Machine &hw_;
  bool rule_pending_ = false;
  std::string rule_;
};

// The core's flash and SRAM as the machine's DMA reaches them.
class EmulatedBoard::CoreMemory final : public sim::Memory {
 public:
  explicit CoreMemory(Core &core) : core_(core) {}
  bool read(std::uint32_t address, unsigned size, std::uint32_t &value) override {
    std::uint8_t bytes[4] = {};
    if (!core_.read_memory(address, std::span<std::uint8_t>(bytes, size))) {
      return false;
    }
    value = 0;
    for (unsigned i = 0; i < size; ++i) {
      value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    }
    return true;
  }
  // Flash is read only on the bus: write_memory takes SRAM only.
  bool write(std::uint32_t address, unsigned size, std::uint32_t value) override {
    std::uint8_t bytes[4] = {};
    for (unsigned i = 0; i < size; ++i) {
      bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return core_.write_memory(address, std::span<const std::uint8_t>(bytes, size));
  }

 private:
  Core &core_;
};

EmulatedBoard::EmulatedBoard(const std::filesystem::path &image, const std::filesystem::path &starter,
                             Options options)
    : image_(Elf::read(image)), starter_(Elf::read(starter)), system_(std::make_unique<MachineSystem>(hw_)) {
  // Without its table's first two words (the stack pointer and the reset entry) nothing would run but a fault
  // that says nothing of the file: the true reset reads the starter's at the start of flash, and the starter
  // hands over to the image's behind its 16 KiB.
  constexpr std::uint32_t image_table = map::flash + 16 * 1024;
  if (!starter_.loads(map::flash, 8)) {
    throw ElfError(starter_.name() + ": nothing loadable at the reset vector table (0x08000000)");
  }
  if (!image_.loads(image_table, 8)) {
    throw ElfError(image_.name() + ": nothing loadable at its vector table (0x08004000, where the starter starts it)");
  }
  core_ = std::make_unique<Core>(*system_, options);
  core_->load(starter_);
  core_->load(image_);
  memory_ = std::make_unique<CoreMemory>(*core_);
  hw_.bus().set_memory(memory_.get());
  hw_.rules.on_break([this](const sim::RuleBreak &broken) { on_rule_break(broken); });
  core_->reset();
}

EmulatedBoard::EmulatedBoard(const std::filesystem::path &image)
    : EmulatedBoard(image, image.parent_path() / "starter.elf", Options{}) {}

EmulatedBoard::~EmulatedBoard() {
  hw_.rules.on_break(nullptr);
  hw_.bus().set_memory(nullptr);
}

void EmulatedBoard::run_for(sim::Cycles duration) {
  (void)run_until_stop(duration);
  if (const std::optional<FaultReport> &fault = core_->fault()) {
    throw CoreFault(*fault);
  }
}

Stop EmulatedBoard::run_until_stop(sim::Cycles duration) {
  const sim::Cycles end = now() + duration;
  Stop stop = Stop::deadline;
  // A debugger's stop ends the run early rather than repeat at once.
  while (stop == Stop::deadline && core_->time() < end) {
    stop = core_->run_until(end);
    rethrow_callout_error();
  }
  settle();
  return stop_for_rules(stop);
}

Stop EmulatedBoard::step() {
  const Stop stop = core_->step();
  rethrow_callout_error();
  settle();
  return stop_for_rules(stop);
}

// A break that leaves the chip undefined stops the core with a report naming the rule. The instruction whose
// access broke it is stopped by the access itself; one a model broke between accesses (or a debugger's write)
// stops the core here, where it stands.
void EmulatedBoard::on_rule_break(const sim::RuleBreak &broken) {
  if (broken.rule->kind == sim::RuleKind::undefined) {
    system_->note_broken_rule(sim::describe(broken));
    core_->request_halt();
    return;
  }
  tell_rule_break(broken);
}

Stop EmulatedBoard::stop_for_rules(Stop stop) {
  if (system_->rule_pending()) {
    const std::string cause = system_->take_broken_rule();
    if (!core_->fault()) {
      core_->stop_for(FaultKind::chip_rule, cause);
    }
  }
  return core_->fault() ? Stop::fault : stop;
}


// The core's own units go back to their reset state through their registers, as a system reset puts them: no
// interrupt enabled or pending, SysTick stopped, the vector table at 0, priorities and grouping cleared; and the
// converters are powered down. The other units keep running (the machine has no reset of its own), but none of
// them can interrupt the start-up until the firmware enables it again.
void EmulatedBoard::reset_core() {
  using sim::InterruptController;
  using sim::SystemControlBlock;
  sim::Bus &bus = hw_.bus();
  const auto write = [&bus](std::uint32_t offset, std::uint32_t value) {
    (void)bus.write(sim::Bus::kSystemControlBase + offset, 4, value);
  };
  for (std::uint32_t i = 0; i < 8; ++i) {
    write(InterruptController::kIcer + 4 * i, 0xFFFFFFFF);
    write(InterruptController::kIcpr + 4 * i, 0xFFFFFFFF);
  }
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(InterruptController::kLines); i += 4) {
    write(InterruptController::kIpr + i, 0);
  }
  write(sim::SystemControlSpace::kSysTick + sim::SysTickTimer::kCtrl, 0);  // SysTick off
  write(SystemControlBlock::kIcsr, (1U << 27) | (1U << 25));              // PENDSVCLR, PENDSTCLR
  write(SystemControlBlock::kVtor, 0);
  write(SystemControlBlock::kAircr, 0x05FA0000);  // PRIGROUP 0 (with its key)
  for (std::uint32_t shpr = SystemControlBlock::kShpr1; shpr <= SystemControlBlock::kShpr3; shpr += 4) {
    write(shpr, 0);
  }
  // The converters power down, as a system reset leaves them (written past their clock gates): one left
  // converting would run on through the start-up's clock changes and DMA into its memory.
  for (sim::Adc *adc : {&hw_.adc1, &hw_.adc2, &hw_.adc3}) {
    adc->write(sim::Adc::kCr2, 0);
  }
  core_->reset();
}

void EmulatedBoard::observe_exceptions(std::function<void(int exception, sim::Cycles t)> observer) {
  exception_observers_.push_back(std::move(observer));
  if (exception_observers_.size() == 1) {
    core_->observe_exceptions([this](int exception, std::uint64_t t) {
      for (const auto &o : exception_observers_) {
        callout([&o, exception, t] { o(exception, t); });
      }
    });
  }
}

// The core lets the models run only as far as it needs them; the board stands where the core stands.
void EmulatedBoard::settle() { system_->advance_to(core_->time()); }

}  // namespace emu
