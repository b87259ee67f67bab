// The speed benchmark's workload images do the work its figures count: the CRC loop computes the right CRC, and
// the SysTick image takes every tick its board time holds with a 50-instruction handler, however its thread idles.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "emu/core.hpp"
#include "scenarios.hpp"
#include "workloads.hpp"

namespace emu::test {
namespace {

constexpr std::uint64_t millisecond = 64000;

TEST(CoreWorkloads, HostCrcMatchesTheCcittCheckValue) {
  constexpr std::string_view check = "123456789";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t *>(check.data()), check.size());
  EXPECT_EQ(crc16_ccitt(bytes), 0x29B1);
}

TEST(CoreWorkloads, CrcLoopLeavesTheHostsCrcPassAfterPass) {
  TickingChip chip(0);
  Core core(chip);
  core.load(Elf::read(image("crc16.elf")));
  core.reset();
  ASSERT_EQ(core.run_until(20 * millisecond), Stop::deadline);
  EXPECT_GT(sram_word(core, crc_passes), 50U);  // about 11,000 instructions a pass
  EXPECT_EQ(sram_word(core, crc_result), expected_crc());
}

class SysTickWorkload : public testing::TestWithParam<std::uint32_t> {};

TEST_P(SysTickWorkload, EveryTickTakenWithItsFiftyInstructionHandler) {
  TickingChip chip(GetParam());
  Core core(chip);
  core.load(Elf::read(image("systick.elf")));
  core.reset();
  ASSERT_EQ(core.run_until(10 * millisecond), Stop::deadline);
  const ExceptionCounters &tick = core.stats().exceptions[exc::systick];
  const std::uint64_t due = core.time() / tick_period;  // the first tick a few instructions after reset
  EXPECT_GE(tick.entries + 2, due);
  EXPECT_LE(tick.entries, due);
  EXPECT_EQ(tick.instructions, 50 * tick.entries);
  EXPECT_EQ(sram_word(core, tick_count), tick.entries);
}

INSTANTIATE_TEST_SUITE_P(Idle, SysTickWorkload, testing::Values(0U, 1U),
                         [](const testing::TestParamInfo<std::uint32_t> &param) {
                           return param.param == 0 ? std::string("Wfi") : std::string("Polling");
                         });

}  // namespace
}  // namespace emu::test
