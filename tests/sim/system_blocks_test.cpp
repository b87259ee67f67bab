// The small system units: the flash interface, AFIO and PWR.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/machine.hpp"
#include "bench.hpp"

namespace {

using sim_test::Bench;

TEST(SystemControl, SwjCfgIsWriteOnlyButPeekShowsIt) {
  Bench b;
  b.w(0x4001'0004U, 0x0400'0000U);  // MAPR: SWJ_CFG = 100
  EXPECT_EQ(b.r(0x4001'0004U), 0U);
  std::uint32_t seen = 0;
  ASSERT_TRUE(b.m.bus().peek(0x4001'0004U, 4, seen));
  EXPECT_EQ(seen, 0x0400'0000U);
}

// FLASH_ACR's PRFTBS follows PRFTBE at once; AFIO and PWR keep their
// fields' bits and no others.
TEST(SystemBlocksRegisters, ResetValuesAndWritableBits) {
  struct Row {
    const char *name;
    std::uint32_t address;
    std::uint32_t reset;
    std::uint32_t written;
    std::uint32_t reads;
  };
  const Row rows[] = {
      {"FLASH_ACR, ones", 0x4002'2000U, 0x30U, 0xFFFF'FFFFU, 0x3FU},
      {"FLASH_ACR, PRFTBE off", 0x4002'2000U, 0x30U, 0x02U, 0x02U},
      {"AFIO_EVCR", 0x4001'0000U, 0, 0xFFFF'FFFFU, 0xFFU},
      {"AFIO_MAPR (SWJ_CFG reads 0)", 0x4001'0004U, 0, 0xFFFF'FFFFU, 0x001F'FFFFU},
      {"AFIO_EXTICR3", 0x4001'0010U, 0, 0xFFFF'FFFFU, 0xFFFFU},
      {"PWR_CR", 0x4000'7000U, 0, 0xFFFF'FFFFU, 0x1FFU},
      {"PWR_CSR (EWUP only)", 0x4000'7004U, 0, 0xFFFF'FFFFU, 0x100U},
  };
  for (const Row &row : rows) {
    Bench b;
    EXPECT_EQ(b.r(row.address), row.reset) << row.name;
    b.w(row.address, row.written);
    EXPECT_EQ(b.r(row.address), row.reads) << row.name;
  }
}

}  // namespace
