// The core's workload images, tests/emu/images/crc16.s and systick.s: the lean chip they run on, where they leave
// their results, and the CRC the first one must compute. For the speed benchmark and the tests that keep its
// figures honest.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>

#include "emu/core.hpp"
#include "emu/system.hpp"
#include "sim/preemption.hpp"

namespace emu::test {

constexpr std::uint32_t crc_result = 0x20000000;  // crc16.s: the last pass's CRC
constexpr std::uint32_t crc_passes = 0x20000004;  // crc16.s: passes done
constexpr std::uint32_t tick_count = 0x20000000;  // systick.s: handler entries
constexpr std::uint64_t tick_period = 1500;       // systick.s: SysTick's LOAD + 1, core clocks

// The chip around the core at 64 MHz with little but the system region: SysTick as its registers say (the core
// clock as its source), the SCB words the core reads, the image's mode word and a pollable status register that
// reads 0; everything else unmapped. Kept lean so that the figures are the core's, not a model's.
class TickingChip : public emu::System {
 public:
  static constexpr std::uint32_t system_base = 0xE000E000;
  static constexpr std::uint32_t syst_csr = 0xE000E010, syst_rvr = 0xE000E014, syst_cvr = 0xE000E018;
  static constexpr std::uint32_t ccr = 0xE000ED14;
  static constexpr std::uint32_t mode_register = 0x40010000, status_register = 0x40010008;

  explicit TickingChip(std::uint32_t mode) : mode_(mode) { word(ccr) = 0x200; }  // STKALIGN, as from r2p0 on

  emu::BusStatus read(std::uint32_t address, unsigned size, std::uint32_t &value) override {
    if ((address & ~3U) == mode_register || (address & ~3U) == status_register) {
      value = (address & ~3U) == mode_register ? mode_ : 0;
      return emu::BusStatus::ok;
    }
    if (!in_system(address)) {
      return emu::BusStatus::unmapped;
    }
    const unsigned shift = (address & 3U) * 8U;
    value = (word(address) >> shift) & mask(size);
    return emu::BusStatus::ok;
  }
  emu::BusStatus write(std::uint32_t address, unsigned size, std::uint32_t value) override {
    if (!in_system(address)) {
      return emu::BusStatus::unmapped;
    }
    const unsigned shift = (address & 3U) * 8U;
    std::uint32_t &w = word(address);
    w = (w & ~(mask(size) << shift)) | ((value & mask(size)) << shift);
    const std::uint32_t at = address & ~3U;
    if (at == syst_csr || at == syst_rvr || at == syst_cvr) {
      next_tick_ = ticking() ? now_ + period() : never;
    }
    return emu::BusStatus::ok;
  }
  [[nodiscard]] bool pollable(std::uint32_t address) const override { return (address & ~3U) == status_register; }
  [[nodiscard]] std::uint64_t now() const override { return now_; }
  [[nodiscard]] std::uint64_t next_event() const override { return next_tick_; }
  void advance_to(std::uint64_t t) override {
    now_ = std::max(now_, t);
    while (next_tick_ <= now_) {
      tick_pending_ = true;
      next_tick_ += period();
    }
  }
  [[nodiscard]] unsigned cycles_per_instruction() const override { return 1; }
  [[nodiscard]] int pending_exception() const override {
    return tick_pending_ && (word(syst_csr) & 2U) != 0 ? emu::exc::systick : 0;
  }
  [[nodiscard]] std::uint8_t priority_of(int exception) const override {
    if (exception < 4 || exception >= 16) {
      return 0;  // no NVIC lines here
    }
    const std::uint32_t address = 0xE000ED18U + static_cast<std::uint32_t>(exception - 4);
    return static_cast<std::uint8_t>(word(address) >> ((address & 3U) * 8U));
  }
  [[nodiscard]] int group_priority(std::uint8_t priority) const override {
    return sim::preemption::group_priority(priority, 0);  // PRIGROUP as at reset
  }
  void acknowledge(int exception) override {
    if (exception == emu::exc::systick) {
      tick_pending_ = false;
    }
  }
  void complete(int /*exception*/) override {}

 private:
  static constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();
  static bool in_system(std::uint32_t address) { return address - system_base < 0x1000U; }
  static std::uint32_t mask(unsigned size) { return size >= 4 ? 0xFFFFFFFFU : (1U << (8U * size)) - 1U; }
  std::uint32_t &word(std::uint32_t address) { return regs_.at((address - system_base) / 4U); }
  [[nodiscard]] std::uint32_t word(std::uint32_t address) const { return regs_.at((address - system_base) / 4U); }
  [[nodiscard]] bool ticking() const { return (word(syst_csr) & 1U) != 0; }
  [[nodiscard]] std::uint64_t period() const { return std::uint64_t{word(syst_rvr) & 0xFFFFFFU} + 1; }

  std::uint32_t mode_;
  std::array<std::uint32_t, 0x400> regs_{};
  std::uint64_t now_ = 0;
  std::uint64_t next_tick_ = never;
  bool tick_pending_ = false;
};

inline std::uint32_t sram_word(const emu::Core &core, std::uint32_t address) {
  std::array<std::uint8_t, 4> bytes{};
  if (!core.read_memory(address, bytes)) {
    return 0;
  }
  return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8U) | (std::uint32_t{bytes[2]} << 16U) |
         (std::uint32_t{bytes[3]} << 24U);
}

// CRC-16 with the CCITT polynomial 0x1021, initial 0xFFFF, MSB first, no final XOR (the crc16.s loop's).
inline std::uint16_t crc16_ccitt(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFF;
  for (const std::uint8_t byte : bytes) {
    crc ^= std::uint32_t{byte} << 8U;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000U) != 0 ? (crc << 1U) ^ 0x1021U : crc << 1U;
    }
  }
  return static_cast<std::uint16_t>(crc & 0xFFFFU);
}

// What each pass of crc16.s must leave: the CRC of its table, byte i = (i * 37 + 11) mod 256.
inline std::uint16_t expected_crc() {
  std::array<std::uint8_t, 256> table{};
  for (std::uint32_t i = 0; i < table.size(); ++i) {
    table.at(i) = static_cast<std::uint8_t>(i * 37U + 11U);
  }
  return crc16_ccitt(table);
}

}  // namespace emu::test
