// The emulated board: the board image (and the starter in the first 16 KiB
// of flash) running instruction by instruction on the emulated Cortex-M3, on
// the same hardware models as the host board (sim::Machine): the core's
// peripheral and system accesses go to the machine's bus, its exceptions come
// from the machine's interrupt controller, and the machine's DMA reaches the
// core's flash and SRAM through the bus.
//
// The run starts at the true reset: the core takes its stack pointer and
// reset entry from the starter's table at 0x08000000, and the starter starts
// the image as the loader there does. A fault of the core (a hard fault, the
// image's Default_Handler, a bus fault, an access to a unit whose clock is
// off, an invalid instruction, lockup, a broken chip rule that leaves the chip
// undefined) stops the run: run_for() throws CoreFault with the core's report.
//
// Outside devices, observers and timed callbacks run inside run_for(), in
// board-time order; an exception from one of them is thrown by the run_for
// that ran it.
#ifndef BENCH_EMU_EMULATED_BOARD_HPP
#define BENCH_EMU_EMULATED_BOARD_HPP

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "emu/core.hpp"
#include "emu/elf.hpp"
#include "sim/machine.hpp"
#include "sim/machine_board.hpp"

namespace emu {

// The core stopped with a fault; what() is the report.
class CoreFault : public std::runtime_error {
 public:
  explicit CoreFault(FaultReport report) : std::runtime_error(report.text()), report_(std::move(report)) {}
  [[nodiscard]] const FaultReport &report() const { return report_; }

 private:
  FaultReport report_;
};

class EmulatedBoard final : public sim::MachineBoard {
 public:
  using Options = Core::Options;
  // The image and the starter (by default starter.elf beside the image).
  EmulatedBoard(const std::filesystem::path &image, const std::filesystem::path &starter, Options options);
  explicit EmulatedBoard(const std::filesystem::path &image);
  EmulatedBoard(const EmulatedBoard &) = delete;
  EmulatedBoard &operator=(const EmulatedBoard &) = delete;
  EmulatedBoard(EmulatedBoard &&) = delete;
  EmulatedBoard &operator=(EmulatedBoard &&) = delete;
  ~EmulatedBoard() override;

  // sim::Board: how this board runs its firmware.
  void run_for(sim::Cycles duration) override;
  // The image's symbol (as symbol() gives it).
  [[nodiscard]] std::optional<std::uint32_t> symbol_address(std::string_view name) const override {
    return image_.symbol(name);
  }

  // For a debugger: the run of `duration` (as run_for) that stops early at the core's breakpoint, watchpoint or
  // halt request; a fault stops it too and is returned, not thrown. One instruction (Core::step). The board
  // stands where the core stopped. An exception from an observer or a callback is thrown as from run_for.
  Stop run_until_stop(sim::Cycles duration);
  Stop step();
  // After a debugger's access outside a run: a chip rule it broke that leaves the chip undefined stops the core
  // (Stop::fault, the report in core().fault()).
  Stop check_rules() { return stop_for_rules(Stop::halted); }
  // A debugger's reset: the core, and its own units (NVIC, SysTick, SCB) through their registers, the converters
  // powered down; the other models keep their state (the machine has no reset of its own) until the start-up configures them again.
  // Board time goes on.
  void reset_core();
  // Told of each change of the running exception (0: thread mode) at its board time.
  void observe_exceptions(std::function<void(int exception, sim::Cycles t)> observer);

  // The image's symbol table (a Thumb function's value keeps its bit 0).
  [[nodiscard]] std::optional<std::uint32_t> symbol(std::string_view name) const { return image_.symbol(name); }
  [[nodiscard]] const Elf &image() const { return image_; }
  Core &core() { return *core_; }
  [[nodiscard]] const Core &core() const { return *core_; }

 private:
  class MachineSystem;
  class CoreMemory;

  void settle();
  void on_rule_break(const sim::RuleBreak &broken);
  Stop stop_for_rules(Stop stop);

  Elf image_;
  Elf starter_;
  std::unique_ptr<MachineSystem> system_;
  std::unique_ptr<Core> core_;
  std::unique_ptr<CoreMemory> memory_;
  std::vector<std::function<void(int, sim::Cycles)>> exception_observers_;
};

}  // namespace emu

#endif  // BENCH_EMU_EMULATED_BOARD_HPP
