// The bus: narrow accesses, the bit-band aliases, faults, clock gating and
// which registers a busy wait may jump over.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "sim/machine.hpp"
#include "bench.hpp"

namespace {

using sim_test::Bench;

TEST(Bus, NarrowAccessesReachTheBytesOfTheirWord) {
  Bench b;
  b.w(Bench::kUsart1 + 0x08, 0x1234);        // BRR
  EXPECT_EQ(b.r(Bench::kUsart1 + 0x08, 1), 0x34U);
  EXPECT_EQ(b.r(Bench::kUsart1 + 0x09, 1), 0x12U);
  EXPECT_EQ(b.r(Bench::kUsart1 + 0x08, 2), 0x1234U);
  b.w(Bench::kUsart1 + 0x09, 0x56, 1);        // one byte: the other stays
  EXPECT_EQ(b.r(Bench::kUsart1 + 0x08), 0x5634U);
  // The NVIC's priority bytes, one byte at a time as the platform writes them.
  b.w(Bench::kScs + 0x400 + 37, 0x50, 1);     // IPR of USART1 (IRQ 37)
  EXPECT_EQ(b.m.nvic.priority(sim::InterruptController::line(37)), 0x50U);
  EXPECT_EQ(b.r(Bench::kScs + 0x424), 0x0000'5000U);
}

TEST(Bus, BitBandAliasesSetAndClearOneBit) {
  Bench b;
  const auto alias = [](std::uint32_t address, unsigned bit) {
    return 0x4200'0000U + (address - 0x4000'0000U) * 32U + bit * 4U;
  };
  b.w(Bench::kUsart1 + 0x14, 0x41);            // CR3: EIE, DMAR... set some bits
  b.w(alias(Bench::kUsart1 + 0x14, 7), 1);     // DMAT through the alias
  EXPECT_EQ(b.r(Bench::kUsart1 + 0x14), 0xC1U);
  b.w(alias(Bench::kUsart1 + 0x14, 0), 0);     // EIE off
  EXPECT_EQ(b.r(Bench::kUsart1 + 0x14), 0xC0U);
  EXPECT_EQ(b.r(alias(Bench::kUsart1 + 0x14, 6)), 1U);
  EXPECT_EQ(b.r(alias(Bench::kUsart1 + 0x14, 0)), 0U);
  // SRAM's alias reaches the board's memory.
  b.w(0x2200'0000U + 5 * 4, 1);
  EXPECT_EQ(b.sram.bytes[0], 1U << 5);
}

TEST(Bus, FaultsNameTheAccess) {
  struct Row {
    const char *what;
    std::uint32_t address;
    bool write;
    sim::BusStatus status;
    std::string text;
  };
  const Row rows[] = {
      {"no unit", 0x4000'0400U, true, sim::BusStatus::unmapped, "write of 4 bytes at 0x40000400: no unit there"},
      {"past the peripherals", 0x4003'0000U, false, sim::BusStatus::unmapped,
       "read of 4 bytes at 0x40030000: no unit there"},
      {"no memory", 0x1000'0000U, false, sim::BusStatus::unmapped, "read of 4 bytes at 0x10000000: no unit there"},
      {"clock off", 0x4000'4C00U, true, sim::BusStatus::unclocked,
       "write of 4 bytes at 0x40004C00: its unit's clock is off"},
  };
  for (const Row &row : rows) {
    Bench b;
    b.w(Bench::kRcc + 0x1C, 0);  // APB1ENR: UART4 off
    std::uint32_t value = 0xDEAD;
    const sim::BusStatus status =
        row.write ? b.m.bus().write(row.address, 4, 1) : b.m.bus().read(row.address, 4, value);
    EXPECT_EQ(status, row.status) << row.what;
    ASSERT_EQ(b.faults.size(), 1U) << row.what;
    EXPECT_EQ(sim::describe(b.faults[0]), row.text);
    if (!row.write) {
      EXPECT_EQ(value, 0U) << row.what;
    }
  }
}

TEST(Bus, AUnitWithoutItsClockIgnoresWritesAndReadsZero) {
  Bench b;
  b.w(Bench::kUsart1 + 0x08, 0x22C);
  b.w(Bench::kRcc + 0x18, 0);  // APB2ENR: USART1 off
  std::uint32_t value = 1;
  EXPECT_EQ(b.m.bus().read(Bench::kUsart1 + 0x08, 4, value), sim::BusStatus::unclocked);
  EXPECT_EQ(value, 0U);
  EXPECT_EQ(b.m.bus().write(Bench::kUsart1 + 0x08, 4, 0x116), sim::BusStatus::unclocked);
  b.w(Bench::kRcc + 0x18, 1U << 14);
  EXPECT_EQ(b.r(Bench::kUsart1 + 0x08), 0x22CU) << "the write was lost";
}

// What a busy wait may jump over: status and set-up registers, not a data
// register that pops, a flag cleared by reading, a running counter, or
// nothing at all.
TEST(Bus, PollableRegistersAreTheOnesAReadLeavesAlone) {
  const std::pair<std::uint32_t, bool> rows[] = {
      {0x4001'3800U, true},   // USART1 SR
      {0x4001'3804U, false},  // USART1 DR
      {0x4002'1000U, true},   // RCC CR
      {0x4001'244CU, false},  // ADC1 DR
      {0x4002'0000U, true},   // DMA1 ISR
      {0x4000'1024U, false},  // TIM6 CNT
      {0xE000'E010U, false},  // SysTick CTRL (COUNTFLAG)
      {0xE000'ED04U, true},   // SCB ICSR
      {0x4227'0000U, true},   // bit 0 of USART1 SR through the alias
      {0x4000'0400U, false},  // nothing there
  };
  Bench b;
  for (const auto &[address, pollable] : rows) {
    EXPECT_EQ(b.m.bus().pollable(address), pollable) << std::hex << address;
  }
}

}  // namespace
