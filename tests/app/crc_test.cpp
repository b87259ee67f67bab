// The CRC-16 table and generator: the table against its own definition, the
// published check values, and Python's binascii.crc_hqx over random buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "CRC16.h"

namespace {

// Entry i by definition: i in the top 8 bits of a zero register, 8 shifts out
// MSB first, 0x1021 XOR-ed in for each 1 bit shifted out.
std::uint16_t EntryByDefinition(unsigned i) {
  unsigned reg = i << 8;
  for (int bit = 0; bit < 8; ++bit) {
    const bool out = (reg & 0x8000U) != 0;
    reg = (reg << 1) & 0xFFFFU;
    if (out) {
      reg ^= 0x1021U;
    }
  }
  return static_cast<std::uint16_t>(reg);
}

std::uint16_t Crc(const std::vector<std::uint8_t> &bytes) {
  return CRC16_Generate(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

TEST(Crc16Table, EveryEntryFollowsItsDefinition) {
  for (unsigned i = 0; i < 256; ++i) {
    EXPECT_EQ(Table_CRC16[i], EntryByDefinition(i)) << "entry " << i;
  }
}

struct TableEntry {
  unsigned index;
  std::uint16_t value;
};

class Crc16TellingEntry : public testing::TestWithParam<TableEntry> {};

TEST_P(Crc16TellingEntry, HasItsPublishedValue) { EXPECT_EQ(Table_CRC16[GetParam().index], GetParam().value); }

INSTANTIATE_TEST_SUITE_P(Entries, Crc16TellingEntry,
                         testing::Values(TableEntry{0, 0x0000}, TableEntry{1, 0x1021}, TableEntry{2, 0x2042},
                                         TableEntry{15, 0xF1EF}, TableEntry{16, 0x1231}, TableEntry{128, 0x9188},
                                         TableEntry{255, 0x1EF0}));

struct CheckValue {
  const char *name;
  std::vector<std::uint8_t> bytes;
  std::uint16_t crc;
};

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

void PrintTo(const CheckValue &c, std::ostream *os) { *os << c.name; }

class Crc16CheckValue : public testing::TestWithParam<CheckValue> {};

TEST_P(Crc16CheckValue, Matches) { EXPECT_EQ(Crc(GetParam().bytes), GetParam().crc); }

INSTANTIATE_TEST_SUITE_P(
    Published, Crc16CheckValue,
    testing::Values(CheckValue{"Digits1To9", Bytes("123456789"), 0x31C3}, CheckValue{"Abc", Bytes("abc"), 0x9DD6},
                    CheckValue{"Empty", {}, 0x0000},
                    // Zero initial value and no final XOR: a zero byte leaves zero.
                    CheckValue{"SingleZero", {0x00}, 0x0000},
                    // The start-up self-test's bytes.
                    CheckValue{"Bytes0To10", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0xCD4B}),
    [](const testing::TestParamInfo<CheckValue> &p) { return std::string(p.param.name); });

TEST(Crc16Generate, EmptyOrNegativeLengthReadsNoByte) {
  // A null buffer: any read would fault (and AddressSanitizer names it).
  EXPECT_EQ(CRC16_Generate(nullptr, 0), 0x0000);
  EXPECT_EQ(CRC16_Generate(nullptr, -1), 0x0000);
}

TEST(Crc16Generate, ReadsExactlyLenBytes) {
  // The byte past len must not count: the CRC of a prefix is the prefix's.
  const std::vector<std::uint8_t> longer = Bytes("123456789X");
  EXPECT_EQ(CRC16_Generate(longer.data(), 9), 0x31C3);
}

struct Vector {
  std::uint16_t crc;
  std::vector<std::uint8_t> data;
};

const std::vector<Vector> &PythonVectors() {
  static const std::vector<Vector> vectors = {
#include "crc_vectors.inc"
  };
  return vectors;
}

TEST(Crc16Generate, AgreesWithPythonCrcHqxOnRandomBuffers) {
  ASSERT_FALSE(PythonVectors().empty());
  for (const Vector &v : PythonVectors()) {
    EXPECT_EQ(Crc(v.data), v.crc) << "buffer of " << v.data.size() << " bytes";
  }
}

}  // namespace
