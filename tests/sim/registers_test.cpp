// The register table's rules, applied by sim::registers to a small block of
// three words at 0x10: flags cleared by writing 0 (low nibble) or 1 (high
// nibble), a control word with read-only, write-only and read-to-clear bits,
// and a counter the owner makes whose read has a side effect.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/registers.hpp"

namespace {

struct Owner {
  std::uint32_t flags = 0;
  std::uint32_t control = 0;
  std::uint32_t reads = 0;
  std::vector<std::string> log;
  [[nodiscard]] std::uint32_t count() const { return 100 + reads; }
  void counted() { ++reads; }
  void control_written(std::uint32_t old, std::uint32_t written) {
    log.push_back(std::to_string(old) + " -> " + std::to_string(control) + " by " + std::to_string(written));
  }
};

constexpr std::uint32_t kFlags = 0x10;
constexpr std::uint32_t kControl = 0x14;
constexpr std::uint32_t kCount = 0x18;
// CONTROL: bit 31 read only, 7:0 read/write of which 7:4 write only, bit 8
// cleared by a read.
constexpr std::uint32_t kReadOnly = 1U << 31;
constexpr std::uint32_t kReadClear = 1U << 8;

constexpr sim::RegisterMap<Owner, 3> kMap{std::array<sim::Register<Owner>, 3>{{
    {.offset = kFlags, .word = &Owner::flags, .reset = 0xFFU, .w0c = 0x0FU, .w1c = 0xF0U},
    {.offset = kControl, .word = &Owner::control, .reset = kReadOnly | kReadClear, .rw = 0xFFU, .rc = kReadClear,
     .wo = 0xF0U, .on_write = &Owner::control_written},
    {.offset = kCount, .pollable = false, .value = &Owner::count, .on_read = &Owner::counted},
}}};

TEST(RegisterMap, WritesFollowEachBitsRule) {
  struct Row {
    const char *what;
    std::uint32_t offset;
    std::uint32_t value;
    std::uint32_t word;  // what the register holds after the write
  };
  const Row rows[] = {
      {"rc_w0 ones and rc_w1 zeros leave every flag", kFlags, 0x0FU, 0xFFU},
      {"a 0 clears in the low nibble, a 1 in the high one", kFlags, 0x35U, 0xC5U},
      {"all zeros clear only the rc_w0 flags", kFlags, 0U, 0xF0U},
      {"all ones clear only the rc_w1 flags", kFlags, 0xFFFF'FFFFU, 0x0FU},
      {"rw bits take the value, the read-only bit stays", kControl, 0x5AU, kReadOnly | kReadClear | 0x5AU},
      {"bits outside the rules are not written", kControl, 0x7FFF'FF00U, kReadOnly | kReadClear},
  };
  for (const Row &row : rows) {
    Owner o;
    kMap.reset(o);
    sim::registers::write<kMap>(o, row.offset, row.value);
    EXPECT_EQ(sim::registers::peek<kMap>(o, row.offset), row.word) << row.what;
  }
}

TEST(RegisterMap, ReadsHideWriteOnlyBitsClearReadToClearOnesAndRunTheOwnersSideEffect) {
  Owner o;
  kMap.reset(o);
  sim::registers::write<kMap>(o, kControl, 0xA5U);
  EXPECT_EQ(sim::registers::peek<kMap>(o, kControl), kReadOnly | kReadClear | 0xA5U) << "peek shows all and clears nothing";
  EXPECT_EQ(sim::registers::read<kMap>(o, kControl), kReadOnly | kReadClear | 0x05U) << "7:4 write only";
  EXPECT_EQ(sim::registers::read<kMap>(o, kControl), kReadOnly | 0x05U) << "bit 8 cleared by the first read";
  EXPECT_EQ(sim::registers::peek<kMap>(o, kCount), 100U);
  EXPECT_EQ(sim::registers::read<kMap>(o, kCount), 100U) << "the value is taken before the side effect";
  EXPECT_EQ(sim::registers::read<kMap>(o, kCount), 101U);
  EXPECT_EQ(sim::registers::peek<kMap>(o, kCount), 102U);
  // The owner's write hook sees the word before and after, and all 32 bits
  // written.
  sim::registers::write<kMap>(o, kControl, 0xFFFF'FF00U);
  ASSERT_EQ(o.log.size(), 2U);
  EXPECT_EQ(o.log[1], std::to_string(kReadOnly | 0xA5U) + " -> " + std::to_string(kReadOnly) + " by " +
                          std::to_string(0xFFFF'FF00U));
}

TEST(RegisterMap, WordsWithoutARowReadZeroIgnoreWritesAndArePollable) {
  struct Row {
    std::uint32_t offset;
    bool pollable;
  };
  const Row rows[] = {{kFlags, true}, {kCount, false}, {0x0C, true}, {0x1C, true}, {0x10 + 4 * 64, true}};
  for (const Row &row : rows) {
    EXPECT_EQ(sim::registers::pollable<kMap>(row.offset), row.pollable) << row.offset;
  }
  Owner o;
  kMap.reset(o);
  for (const std::uint32_t offset : {0x0CU, 0x1CU, 0x10U + 4 * 64}) {
    sim::registers::write<kMap>(o, offset, 0xFFFF'FFFFU);
    EXPECT_EQ(sim::registers::read<kMap>(o, offset), 0U) << offset;
  }
  EXPECT_EQ(o.flags, 0xFFU);
  EXPECT_EQ(o.control, kReadOnly | kReadClear);
  EXPECT_TRUE(o.log.empty());
}

}  // namespace
