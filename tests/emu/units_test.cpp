// The core's decoding helpers: instruction lengths and the purity of polling passes, and the ELF reader's checks.
#include <gtest/gtest.h>

#include <vector>

#include "emu/elf.hpp"
#include "emu/thumb.hpp"

namespace emu::test {
namespace {

TEST(Thumb, CountsWideInstructionsOnce) {
  // movs; ldr.w; add.w; b: four instructions in six halfwords
  const std::vector<std::uint16_t> code{0x2001, 0xF8D1, 0x0004, 0xF101, 0x0101, 0xE7FE};
  const auto info = thumb::classify(code);
  EXPECT_EQ(info.instructions, 4U);
  EXPECT_TRUE(info.pure);
}

TEST(Thumb, PurityOfInstructions) {
  struct Case {
    std::uint16_t hw1, hw2;
    bool pure;
    const char *what;
  };
  const Case cases[] = {
      {0x6808, 0, true, "ldr r0, [r1]"},
      {0x6008, 0, false, "str r0, [r1]"},
      {0x5888, 0, true, "ldr r0, [r1, r2]"},
      {0x5088, 0, false, "str r0, [r1, r2]"},
      {0x7008, 0, false, "strb"},
      {0x8008, 0, false, "strh"},
      {0x9000, 0, false, "str sp-relative"},
      {0x9800, 0, true, "ldr sp-relative"},
      {0xB500, 0, false, "push"},
      {0xBD00, 0, false, "pop"},
      {0x4788, 0, true, "blx r1"},
      {0x4770, 0, true, "bx lr"},
      {0x2800, 0, true, "cmp r0, #0"},
      {0xD0FC, 0, true, "beq"},
      {0xB108, 0, true, "cbz"},
      {0xBF30, 0, false, "wfi"},
      {0xBF00, 0, true, "nop"},
      {0xBF08, 0, true, "it eq"},
      {0xB672, 0, false, "cpsid i"},
      {0xDF00, 0, false, "svc"},
      {0xC103, 0, false, "stmia"},
      {0xC903, 0, true, "ldmia"},
      {0xF8D1, 0x0004, true, "ldr.w"},
      {0xF8C1, 0x0004, false, "str.w"},
      {0xF7FF, 0xFFFE, true, "bl"},
      {0xF000, 0xB800, true, "b.w"},
      {0xF000, 0x8000, true, "beq.w"},
      {0xF3EF, 0x8010, false, "mrs primask"},
      {0xE92D, 0x4000, false, "push.w"},
      {0xE8D0, 0xF001, true, "tbb"},
      {0xEA4F, 0x0000, true, "mov.w reg"},
      {0xFB00, 0xF000, true, "mul.w"},
  };
  for (const Case &c : cases) {
    const bool pure = thumb::is_wide(c.hw1) ? thumb::pure32(c.hw1, c.hw2) : thumb::pure16(c.hw1);
    EXPECT_EQ(pure, c.pure) << c.what;
  }
}

TEST(Thumb, DataAccessesAreToldFromLiterals) {
  struct Case {
    std::uint16_t hw1, hw2;
    bool access;
    const char *what;
  };
  const Case cases[] = {
      {0x4803, 0, false, "ldr r0, [pc, #12]"},
      {0x6800, 0, true, "ldr r0, [r0]"},
      {0x9001, 0, true, "str r0, [sp]"},
      {0xB510, 0, true, "push"},
      {0xBD10, 0, true, "pop"},
      {0xC903, 0, true, "ldmia"},
      {0x2001, 0, false, "movs"},
      {0xF8DF, 0x0010, false, "ldr.w literal"},
      {0xF8D0, 0x0004, true, "ldr.w"},
      {0xE8BD, 0x8010, true, "pop.w"},
      {0xF000, 0xB800, false, "b.w"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(thumb::accesses_data(c.hw1, c.hw2), c.access) << c.what;
  }
}

TEST(Thumb, BlockEndingInWfiIsNoted) {
  const std::vector<std::uint16_t> code{0x2001, 0xBF30};
  EXPECT_TRUE(thumb::classify(code).ends_in_wfi);
  EXPECT_FALSE(thumb::classify(std::vector<std::uint16_t>{0xBF30, 0x2001}).ends_in_wfi);
}

TEST(ElfReader, RefusesWhatIsNotAnArmExecutable) {
  std::vector<std::uint8_t> header(52, 0);
  header[0] = 0x7F;
  header[1] = 'E';
  header[2] = 'L';
  header[3] = 'F';
  header[4] = 1;    // 32-bit
  header[5] = 1;    // little-endian
  header[16] = 2;   // executable
  header[18] = 40;  // ARM
  EXPECT_NO_THROW(Elf::parse(header));
  struct Case {
    std::size_t at;
    std::uint8_t value;
    const char *message;
  };
  for (const Case c : {Case{0, 0, "not an ELF"}, Case{4, 2, "32-bit"}, Case{5, 2, "little-endian"},
                       Case{16, 1, "executable"}, Case{18, 3, "ARM"}, Case{44, 1, "truncated"}}) {
    auto bad = header;
    bad[c.at] = c.value;
    if (c.at == 44) {
      bad[42] = 32, bad[28] = 60;  // one program header, beyond the end of the file
    }
    try {
      Elf::parse(bad, "probe");
      ADD_FAILURE() << c.message;
    } catch (const ElfError &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(Elf::parse(std::vector<std::uint8_t>(10, 0)), ElfError);
}

}  // namespace
}  // namespace emu::test
