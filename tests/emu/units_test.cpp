// The ELF reader's checks, on a copy of a test image with one field changed. The whole table of refused files,
// through the runner, is in tests/runner (the Images group).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "emu/elf.hpp"
#include "scenarios.hpp"

namespace emu::test {
namespace {

TEST(ElfReader, RefusesWhatIsNotAnArmExecutable) {
  std::ifstream f(image("scenarios.elf"), std::ios::binary);
  const std::vector<std::uint8_t> good{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  const Elf elf = Elf::parse(good);
  ASSERT_FALSE(elf.segments().empty());
  EXPECT_TRUE(elf.loads(0x08000000, 8));  // the vector table
  EXPECT_FALSE(elf.loads(0x08000000 + 0x7FFF0, 8));
  struct Case {
    std::size_t at;
    std::uint8_t value;
    const char *message;
  };
  for (const Case c : {Case{0, 0, "not an ELF"}, Case{4, 2, "32-bit"}, Case{5, 2, "little-endian"},
                       Case{16, 1, "executable"}, Case{18, 3, "ARM"}, Case{42, 0xFF, "program header entries of"},
                       Case{44, 0, "nothing to load"}, Case{29, 0xFF, "truncated"}}) {
    auto bad = good;
    bad[c.at] = c.value;
    try {
      Elf::parse(bad, "probe");
      ADD_FAILURE() << c.message;
    } catch (const ElfError &e) {
      EXPECT_EQ(std::string(e.what()).rfind("probe: ", 0), 0U) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(Elf::parse(std::vector<std::uint8_t>(10, 0)), ElfError);
}

}  // namespace
}  // namespace emu::test
