// The fixture the model tests share: a machine driven through its bus, as a
// core drives it, with a little SRAM behind it for the DMA.
#ifndef BENCH_TESTS_SIM_BENCH_HPP
#define BENCH_TESTS_SIM_BENCH_HPP

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "sim/machine.hpp"

namespace sim_test {

using sim::Cycles;

// 4 KiB of SRAM at 0x20000000, for the DMA's memory side.
class Sram final : public sim::Memory {
 public:
  static constexpr std::uint32_t kBase = 0x2000'0000U;
  bool read(std::uint32_t address, unsigned size, std::uint32_t &value) override {
    if (address < kBase || address - kBase + size > bytes.size()) {
      return false;
    }
    value = 0;
    for (unsigned i = 0; i < size; ++i) {
      value |= static_cast<std::uint32_t>(bytes.at(address - kBase + i)) << (8 * i);
    }
    return true;
  }
  bool write(std::uint32_t address, unsigned size, std::uint32_t value) override {
    if (address < kBase || address - kBase + size > bytes.size()) {
      return false;
    }
    for (unsigned i = 0; i < size; ++i) {
      bytes.at(address - kBase + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return true;
  }
  std::array<std::uint8_t, 4096> bytes{};
};

// A machine driven through its bus, as a core drives it; every unit's clock
// on unless a test turns it off.
class Bench {
 public:
  Bench() {
    m.bus().set_memory(&sram);
    m.bus().on_fault([this](const sim::BusAccess &a) { faults.push_back(a); });
    w(kRcc + 0x14, 0x0000'0557U);  // AHBENR
    w(kRcc + 0x18, 0x0000'FFFDU);  // APB2ENR
    w(kRcc + 0x1C, 0x1FFE'C9FFU);  // APB1ENR
  }
  void w(std::uint32_t address, std::uint32_t value, unsigned size = 4) {
    ASSERT_EQ(m.bus().write(address, size, value), sim::BusStatus::ok) << std::hex << address;
  }
  std::uint32_t r(std::uint32_t address, unsigned size = 4) {
    std::uint32_t value = 0;
    EXPECT_EQ(m.bus().read(address, size, value), sim::BusStatus::ok) << std::hex << address;
    return value;
  }
  void run(Cycles duration) { m.scheduler.run_until(m.now() + duration); }

  static constexpr std::uint32_t kRcc = 0x4002'1000U;
  static constexpr std::uint32_t kAdc1 = 0x4001'2400U;
  static constexpr std::uint32_t kAdc2 = 0x4001'2800U;
  static constexpr std::uint32_t kAdc3 = 0x4001'3C00U;
  static constexpr std::uint32_t kDma1 = 0x4002'0000U;
  static constexpr std::uint32_t kGpioA = 0x4001'0800U;
  static constexpr std::uint32_t kUsart1 = 0x4001'3800U;
  static constexpr std::uint32_t kScs = 0xE000'E000U;

  sim::Machine m;
  Sram sram;
  std::vector<sim::BusAccess> faults;
};

// A register's reset value, and what it reads after a write of all ones:
// its writable bits, with whatever that write started. Each row on a bench
// of its own.
struct WritableBits {
  const char *name;
  std::uint32_t address;
  std::uint32_t reset;
  std::uint32_t after_ones;
};
inline void expect_writable_bits(std::initializer_list<WritableBits> rows) {
  for (const WritableBits &row : rows) {
    Bench b;
    EXPECT_EQ(b.r(row.address), row.reset) << row.name;
    b.w(row.address, 0xFFFF'FFFFU);
    EXPECT_EQ(b.r(row.address), row.after_ones) << row.name;
  }
}

}  // namespace sim_test

#endif  // BENCH_TESTS_SIM_BENCH_HPP
