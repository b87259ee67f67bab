#include "emu/elf.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace emu {
namespace {

constexpr std::uint16_t et_exec = 2;
constexpr std::uint16_t em_arm = 40;
constexpr std::uint32_t pt_load = 1;
constexpr std::uint32_t sht_symtab = 2;

class Reader {
 public:
  Reader(std::span<const std::uint8_t> file, const std::string &name) : file_(file), name_(name) {}

  [[nodiscard]] std::uint32_t u32(std::uint64_t at) const { return get(at, 4); }
  [[nodiscard]] std::uint16_t u16(std::uint64_t at) const { return static_cast<std::uint16_t>(get(at, 2)); }
  [[nodiscard]] std::uint8_t u8(std::uint64_t at) const { return static_cast<std::uint8_t>(get(at, 1)); }
  [[nodiscard]] std::span<const std::uint8_t> bytes(std::uint64_t at, std::uint64_t n) const {
    need(at, n);
    return file_.subspan(at, n);
  }
  [[noreturn]] void fail(const std::string &what) const { throw ElfError(name_ + ": " + what); }

 private:
  void need(std::uint64_t at, std::uint64_t n) const {
    if (at > file_.size() || n > file_.size() - at) {
      fail("truncated ELF file (an offset lies beyond its end)");
    }
  }
  [[nodiscard]] std::uint32_t get(std::uint64_t at, unsigned n) const {
    need(at, n);
    std::uint32_t v = 0;
    for (unsigned i = n; i-- > 0;) {
      v = (v << 8) | file_[at + i];
    }
    return v;
  }
  std::span<const std::uint8_t> file_;
  const std::string &name_;
};

}  // namespace

Elf Elf::parse(std::span<const std::uint8_t> file, std::string name) {
  Elf elf;
  elf.name_ = std::move(name);
  const Reader in(file, elf.name_);
  if (file.size() < 52 || in.u32(0) != 0x464C457FU) {
    in.fail("not an ELF file");
  }
  if (in.u8(4) != 1) {
    in.fail("not a 32-bit ELF file");
  }
  if (in.u8(5) != 1) {
    in.fail("not a little-endian ELF file");
  }
  if (in.u16(16) != et_exec) {
    in.fail("not an executable (a linked image is needed)");
  }
  if (in.u16(18) != em_arm) {
    in.fail("not an ARM executable");
  }
  elf.entry_ = in.u32(24);

  const std::uint32_t phoff = in.u32(28);
  const std::uint16_t phentsize = in.u16(42);
  const std::uint16_t phnum = in.u16(44);
  if (phnum != 0 && phentsize < 32) {
    in.fail("program header entries too small");
  }
  for (unsigned i = 0; i < phnum; ++i) {
    const std::uint64_t ph = phoff + static_cast<std::uint64_t>(i) * phentsize;
    if (in.u32(ph) != pt_load) {
      continue;
    }
    const std::uint32_t offset = in.u32(ph + 4);
    const std::uint32_t paddr = in.u32(ph + 12);
    const std::uint32_t filesz = in.u32(ph + 16);
    if (filesz == 0) {
      continue;  // zero-initialised data: nothing to load
    }
    if (std::uint64_t{paddr} + filesz > 0x100000000ULL) {
      in.fail("segment wraps the address space");
    }
    const auto bytes = in.bytes(offset, filesz);
    elf.segments_.push_back({paddr, {bytes.begin(), bytes.end()}});
  }

  const std::uint32_t shoff = in.u32(32);
  const std::uint16_t shentsize = in.u16(46);
  const std::uint16_t shnum = in.u16(48);
  if (shnum != 0 && shentsize < 40) {
    in.fail("section header entries too small");
  }
  for (unsigned i = 0; i < shnum; ++i) {
    const std::uint64_t sh = shoff + static_cast<std::uint64_t>(i) * shentsize;
    if (in.u32(sh + 4) != sht_symtab) {
      continue;
    }
    const std::uint32_t off = in.u32(sh + 16);
    const std::uint32_t size = in.u32(sh + 20);
    const std::uint32_t link = in.u32(sh + 24);
    const std::uint32_t entsize = in.u32(sh + 36);
    if (entsize < 16) {
      in.fail("symbol entries too small");
    }
    if (link >= shnum) {
      in.fail("symbol table names a missing string table");
    }
    const std::uint64_t strsh = shoff + static_cast<std::uint64_t>(link) * shentsize;
    const auto strings = in.bytes(in.u32(strsh + 16), in.u32(strsh + 20));
    for (std::uint64_t s = 0; s + entsize <= size; s += entsize) {
      const std::uint32_t name_at = in.u32(off + s);
      if (name_at >= strings.size()) {
        in.fail("symbol name beyond its string table");
      }
      const auto from = strings.begin() + name_at;
      const auto to = std::find(from, strings.end(), std::uint8_t{0});
      if (to == strings.end()) {
        in.fail("unterminated symbol name");
      }
      const bool function = (in.u8(off + s + 12) & 0xFU) == 2;  // STT_FUNC
      if (from != to) {
        elf.symbols_.push_back({std::string(from, to), in.u32(off + s + 4), in.u32(off + s + 8), function});
      }
    }
  }
  return elf;
}

Elf Elf::read(const std::filesystem::path &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    throw ElfError(path.string() + ": cannot be opened");
  }
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  return parse(bytes, path.string());
}

std::optional<std::uint32_t> Elf::symbol(std::string_view name) const {
  const auto it = std::find_if(symbols_.begin(), symbols_.end(), [name](const Symbol &s) { return s.name == name; });
  return it == symbols_.end() ? std::nullopt : std::optional<std::uint32_t>(it->value);
}

std::optional<std::string> Elf::function_at(std::uint32_t address) const {
  const auto it = std::find_if(symbols_.begin(), symbols_.end(), [address](const Symbol &s) {
    const std::uint32_t start = s.value & ~1U;
    return s.function && address >= start && address - start < s.size;
  });
  return it == symbols_.end() ? std::nullopt : std::optional<std::string>(it->name);
}

}  // namespace emu
