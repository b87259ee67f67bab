// A real, small target for the debugger's tests: a Cortex-M3 core on
// libunicorn running a bare-metal ELF from flash at 0x08000000 with RAM at
// 0x20000000, one instruction at a time, one cycle an instruction.
#ifndef BENCH_TESTS_GDB_UNICORN_TARGET_HPP
#define BENCH_TESTS_GDB_UNICORN_TARGET_HPP

#include <unicorn/unicorn.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "gdb/target.hpp"

namespace gdbtest {

class UnicornTarget final : public gdb::DebugTarget {
 public:
  static constexpr std::uint32_t kFlash = 0x0800'0000;
  static constexpr std::uint32_t kFlashSize = 64 * 1024;
  static constexpr std::uint32_t kRam = 0x2000'0000;
  static constexpr std::uint32_t kRamSize = 20 * 1024;

  // Loads the ELF's segments where they are stored (as a flasher would) and
  // resets the core; throws std::runtime_error when it can't.
  explicit UnicornTarget(const std::string &elf_path);
  ~UnicornTarget() override;

  std::uint32_t read_register(gdb::Reg reg) override;
  void write_register(gdb::Reg reg, std::uint32_t value) override;
  bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) override;
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> in) override;
  gdb::Stop step() override;
  gdb::Stop resume(std::uint64_t budget) override;
  void insert_breakpoint(std::uint32_t address) override { breakpoints_.insert(address); }
  void remove_breakpoint(std::uint32_t address) override { breakpoints_.erase(address); }
  void insert_watchpoint(std::uint32_t address, std::uint32_t length) override {
    watchpoints_.insert({address, length});
  }
  void remove_watchpoint(std::uint32_t address, std::uint32_t length) override {
    watchpoints_.erase({address, length});
  }
  void reset() override;
  [[nodiscard]] gdb::BoardTime time() const override { return {cycles_, kCyclesPerSecond}; }
  bool monitor(std::string_view command, std::string &output) override;
  [[nodiscard]] std::string monitor_help() const override { return "cycles: instructions run so far\n"; }

  // Where the core stops when it has nowhere to go.
  static constexpr std::uint64_t kCyclesPerSecond = 64'000'000;

 private:
  static void on_write(uc_engine *uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                       void *self);
  static void on_interrupt(uc_engine *uc, std::uint32_t number, void *self);
  gdb::Stop execute_one();

  uc_engine *uc_ = nullptr;
  uc_hook write_hook_{};
  uc_hook interrupt_hook_{};
  std::uint64_t cycles_ = 0;
  std::set<std::uint32_t> breakpoints_;
  std::set<std::pair<std::uint32_t, std::uint32_t>> watchpoints_;
  std::optional<std::uint32_t> watch_hit_;
  std::optional<std::uint32_t> interrupt_;
};

}  // namespace gdbtest

#endif  // BENCH_TESTS_GDB_UNICORN_TARGET_HPP
