// The ELF reader's checks.
#include <gtest/gtest.h>

#include <vector>

#include "emu/elf.hpp"

namespace emu::test {
namespace {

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
