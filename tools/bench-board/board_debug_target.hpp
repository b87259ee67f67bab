// The emulated board as the GDB server's target: registers, memory (the
// peripherals' registers included, with their side effects), single steps
// and slices of board time with breakpoints and write watchpoints, all on
// the board's core. While gdb holds the target nothing runs, so the whole
// board (its time, its models, what is scheduled on it) stands still.
#ifndef BENCH_BOARD_BOARD_DEBUG_TARGET_HPP
#define BENCH_BOARD_BOARD_DEBUG_TARGET_HPP

#include <functional>
#include <string>
#include <string_view>

#include "emu/emulated_board.hpp"
#include "gdb/target.hpp"

namespace runner {

class BoardDebugTarget final : public gdb::DebugTarget {
 public:
  explicit BoardDebugTarget(emu::EmulatedBoard &board) : board_(board) {}

  std::uint32_t read_register(gdb::Reg reg) override;
  void write_register(gdb::Reg reg, std::uint32_t value) override;
  bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) override;
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> in) override;
  gdb::Stop step() override;
  gdb::Stop resume(std::uint64_t budget) override;
  void insert_breakpoint(std::uint32_t address) override;
  void remove_breakpoint(std::uint32_t address) override;
  void insert_watchpoint(std::uint32_t address, std::uint32_t length) override;
  void remove_watchpoint(std::uint32_t address, std::uint32_t length) override;
  void reset() override;
  [[nodiscard]] gdb::BoardTime time() const override;
  bool monitor(std::string_view command, std::string &output) override;
  [[nodiscard]] std::string monitor_help() const override;

  // Told once when the core faults (the report), for the runner to show.
  void on_fault(std::function<void(const emu::FaultReport &)> fn) { on_fault_ = std::move(fn); }

 private:
  gdb::Stop stop_of(emu::Stop stop);

  emu::EmulatedBoard &board_;
  std::function<void(const emu::FaultReport &)> on_fault_;
  bool fault_told_ = false;
};

}  // namespace runner

#endif  // BENCH_BOARD_BOARD_DEBUG_TARGET_HPP
