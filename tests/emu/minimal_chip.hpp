// Just enough of the chip for the board image to start and print, for the core's tests and benchmark (the
// emulated board proper runs on the simulated board's models).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "fake_system.hpp"

namespace emu::test {

// Just enough of the chip for the image to reach its console output: oscillators ready as soon as they are
// switched on, the system clock switched at once (the core at 64 MHz on the PLL, 8 MHz otherwise), SysTick ticking
// as its registers say, USART1 always ready to send. Everything else reads back what was written.
class MinimalChip : public FakeSystem {
 public:
  static constexpr std::uint32_t rcc_cr = 0x40021000, rcc_cfgr = 0x40021004;
  static constexpr std::uint32_t usart1_sr = 0x40013800, usart1_dr = 0x40013804;
  static constexpr std::uint32_t systick_ctrl = 0xE000E010, systick_load = 0xE000E014;

  MinimalChip() { pollable_addresses = {rcc_cr, rcc_cfgr, usart1_sr}; }

  BusStatus read(std::uint32_t address, unsigned size, std::uint32_t &value) override {
    if ((address & ~3U) == usart1_sr) {
      value = 0xC0;  // TXE, TC
      return BusStatus::ok;
    }
    return FakeSystem::read(address, size, value);
  }
  BusStatus write(std::uint32_t address, unsigned size, std::uint32_t value) override {
    const BusStatus status = FakeSystem::write(address, size, value);
    const std::uint32_t cr = word(rcc_cr);
    set_word(rcc_cr, cr | ((cr & 0x01010001U) << 1U));  // HSIRDY, HSERDY, PLLRDY follow HSION, HSEON, PLLON
    const std::uint32_t cfgr = word(rcc_cfgr);
    set_word(rcc_cfgr, (cfgr & ~0xCU) | ((cfgr & 3U) << 2U));  // SWS follows SW
    if ((address & ~3U) == systick_ctrl || (address & ~3U) == systick_load) next_tick_ = now() + tick_period();
    return status;
  }
  unsigned cycles_per_instruction() const override { return ((word(rcc_cfgr) >> 2U) & 3U) == 2 ? 1 : 8; }
  std::uint64_t next_event() const override {
    return ticking() ? std::min(next_tick_, FakeSystem::next_event()) : FakeSystem::next_event();
  }
  void advance_to(std::uint64_t t) override {
    while (ticking() && next_tick_ <= t) {
      pend(15);
      next_tick_ += tick_period();
    }
    FakeSystem::advance_to(t);
  }

 private:
  bool ticking() const { return (word(systick_ctrl) & 3U) == 3U; }
  std::uint64_t tick_period() const {
    return (std::uint64_t{word(systick_load) & 0xFFFFFFU} + 1) * cycles_per_instruction();
  }
  std::uint64_t next_tick_ = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace emu::test
