#include "emu/elf.hpp"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <system_error>

#include "emu/memory.hpp"

namespace emu {
namespace {

constexpr std::size_t ehdr_size = 52;
constexpr std::size_t phdr_size = 32;
constexpr std::size_t shdr_size = 40;

std::string hex(std::uint32_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << std::setw(8) << std::setfill('0') << v;
  return s.str();
}

// libelf's handle of one file in memory, ended however the parse ends.
class Handle {
 public:
  explicit Handle(std::vector<std::uint8_t> &file) {
    static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
    if (ready) {
      // libelf reads the bytes in place and never writes them when opened for reading.
      elf_ = elf_memory(reinterpret_cast<char *>(file.data()), file.size());
    }
  }
  ~Handle() { (void)elf_end(elf_); }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  Handle(Handle &&) = delete;
  Handle &operator=(Handle &&) = delete;
  [[nodiscard]] ::Elf *get() const { return elf_; }

 private:
  ::Elf *elf_ = nullptr;
};

class Checks {
 public:
  Checks(const std::vector<std::uint8_t> &file, const std::string &name) : file_(file), name_(name) {}

  [[noreturn]] void fail(const std::string &what) const { throw ElfError(name_ + ": " + what); }
  // libelf's own word on what it could not read, for what the checks before it let through.
  [[noreturn]] void fail_libelf(const char *what) const {
    const char *const why = elf_errmsg(-1);
    fail(std::string(what) + " (" + (why != nullptr ? why : "no reason given") + ")");
  }
  // A table of count entries of size bytes at offset lies within the file.
  void table(std::uint64_t offset, std::uint64_t count, std::uint64_t size, const char *what) const {
    if (count != 0 && (offset > file_.size() || count * size > file_.size() - offset)) {
      fail(std::string("truncated ELF file (") + what + " lie beyond its end)");
    }
  }
  [[nodiscard]] std::uint16_t u16(std::size_t at) const {
    return static_cast<std::uint16_t>(file_[at] | (file_[at + 1] << 8U));
  }
  [[nodiscard]] std::uint32_t u32(std::size_t at) const {
    return u16(at) | (static_cast<std::uint32_t>(u16(at + 2)) << 16U);
  }

 private:
  const std::vector<std::uint8_t> &file_;
  const std::string &name_;
};

}  // namespace

Elf Elf::parse(std::span<const std::uint8_t> bytes, std::string name) {
  return parse_held(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::move(name));
}

Elf Elf::parse_held(std::vector<std::uint8_t> bytes, std::string name) {
  Elf elf;
  elf.name_ = std::move(name);
  auto owned = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  const std::vector<std::uint8_t> &file = *owned;
  elf.file_ = owned;
  const Checks in(file, elf.name_);

  // The identification and the header fields named here, before libelf: each has its own clear refusal.
  if (file.size() < ehdr_size || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
    in.fail("not an ELF file");
  }
  if (file[EI_CLASS] != ELFCLASS32) {
    in.fail("not a 32-bit ELF file");
  }
  if (file[EI_DATA] != ELFDATA2LSB) {
    in.fail("not a little-endian ELF file");
  }
  if (file[EI_VERSION] != EV_CURRENT || in.u32(20) != EV_CURRENT) {
    in.fail("not an ELF file of version 1 (the only one)");
  }
  if (in.u16(16) != ET_EXEC) {
    in.fail("not an executable (a linked image is needed)");
  }
  if (in.u16(18) != EM_ARM) {
    in.fail("not an ARM executable");
  }
  const std::uint16_t phentsize = in.u16(42);
  const std::uint16_t phnum = in.u16(44);
  const std::uint16_t shentsize = in.u16(46);
  const std::uint16_t shnum = in.u16(48);
  if (phnum != 0 && phentsize != phdr_size) {
    in.fail("program header entries of " + std::to_string(phentsize) + " bytes (ELF32's are 32)");
  }
  if (shnum != 0 && shentsize != shdr_size) {
    in.fail("section header entries of " + std::to_string(shentsize) + " bytes (ELF32's are 40)");
  }
  in.table(in.u32(28), phnum, phdr_size, "its program headers");
  in.table(in.u32(32), shnum, shdr_size, "its section headers");

  const Handle handle(*owned);
  ::Elf *const e = handle.get();
  if (e == nullptr || elf_kind(e) != ELF_K_ELF) {
    in.fail_libelf("unreadable ELF file");
  }
  // The GElf calls copy each header into an aligned record: a crafted file may place its tables anywhere.
  GElf_Ehdr header{};
  if (gelf_getehdr(e, &header) == nullptr) {
    in.fail_libelf("unreadable ELF header");
  }
  elf.entry_ = static_cast<std::uint32_t>(header.e_entry);

  std::size_t headers = 0;
  if (elf_getphdrnum(e, &headers) != 0) {
    in.fail_libelf("unreadable program header count");
  }
  // Each segment's place is checked before anything is taken from it, and the bytes to load together are bounded
  // by the flash they go to: however many headers a file has, the image is at most the flash.
  std::uint64_t loaded = 0;
  for (std::size_t i = 0; i < headers; ++i) {
    GElf_Phdr p{};
    if (gelf_getphdr(e, static_cast<int>(i), &p) == nullptr) {
      in.fail_libelf("unreadable program header");
    }
    // ELF32 fields, widened by GElf.
    const auto paddr = static_cast<std::uint32_t>(p.p_paddr);
    const auto filesz = static_cast<std::uint32_t>(p.p_filesz);
    if (p.p_type != PT_LOAD || filesz == 0) {
      continue;  // zero-initialised data (bss): nothing to load
    }
    if (paddr < map::flash || paddr - map::flash >= map::flash_size || filesz > map::flash_size - (paddr - map::flash)) {
      in.fail("loadable segment at " + hex(paddr) + " (" + std::to_string(filesz) + " bytes) lies outside flash");
    }
    loaded += filesz;
    if (loaded > map::flash_size) {
      in.fail("loadable segments hold more than the " + std::to_string(map::flash_size / 1024) + " KiB of flash");
    }
    in.table(p.p_offset, 1, filesz, "a segment's bytes");
    elf.segments_.push_back({paddr, std::span(file).subspan(p.p_offset, filesz)});
  }
  if (elf.segments_.empty()) {
    in.fail("nothing to load (no loadable segment holds bytes)");
  }

  for (Elf_Scn *scn = elf_nextscn(e, nullptr); scn != nullptr; scn = elf_nextscn(e, scn)) {
    GElf_Shdr section{};
    if (gelf_getshdr(scn, &section) == nullptr) {
      in.fail_libelf("unreadable section header");
    }
    const GElf_Shdr *const sh = &section;
    if (sh->sh_type != SHT_SYMTAB) {
      continue;
    }
    if (sh->sh_entsize != sizeof(Elf32_Sym)) {
      in.fail("symbol entries of " + std::to_string(sh->sh_entsize) + " bytes (ELF32's are 16)");
    }
    if (sh->sh_link == 0 || sh->sh_link >= shnum) {
      in.fail("symbol table names a missing string table");
    }
    GElf_Shdr string_section{};
    if (gelf_getshdr(elf_getscn(e, sh->sh_link), &string_section) == nullptr || string_section.sh_type != SHT_STRTAB) {
      in.fail("symbol table names a missing string table");
    }
    const GElf_Shdr *const strings = &string_section;
    in.table(sh->sh_offset, 1, sh->sh_size, "its symbol table");
    in.table(strings->sh_offset, 1, strings->sh_size, "its symbol names");
    // A table that ends in a NUL ends every name in it: no name is measured here, so names sharing one long
    // string cost nothing (a scan of each would take the square of the table's size).
    if (strings->sh_size == 0 || file[strings->sh_offset + strings->sh_size - 1] != 0) {
      in.fail("unterminated symbol name (the string table does not end in a NUL)");
    }
    Elf_Data *const data = elf_getdata(scn, nullptr);
    if (data == nullptr || data->d_buf == nullptr) {
      in.fail_libelf("unreadable symbol table");
    }
    const std::size_t count = data->d_size / sizeof(Elf32_Sym);
    elf.symbols_.reserve(elf.symbols_.size() + count);
    for (std::size_t s = 0; s < count; ++s) {
      GElf_Sym sym{};
      if (gelf_getsym(data, static_cast<int>(s), &sym) == nullptr) {
        in.fail_libelf("unreadable symbol");
      }
      if (sym.st_name >= strings->sh_size) {
        in.fail("symbol name beyond its string table");
      }
      const std::size_t at = strings->sh_offset + sym.st_name;
      if (file[at] != 0) {
        elf.symbols_.push_back({static_cast<std::uint32_t>(at),
                                static_cast<std::uint32_t>(strings->sh_offset + strings->sh_size),
                                static_cast<std::uint32_t>(sym.st_value), static_cast<std::uint32_t>(sym.st_size),
                                GELF_ST_TYPE(sym.st_info) == STT_FUNC});
      }
    }
  }
  return elf;
}

Elf Elf::read(const std::filesystem::path &path) {
  const std::string shown = path.string();
  const auto reason = [](int error) { return std::generic_category().message(error); };
  const int fd = ::open(shown.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw ElfError(shown + ": cannot read: " + reason(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { (void)::close(fd); }
  } const closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    throw ElfError(shown + ": cannot read: " + reason(errno));
  }
  if (S_ISDIR(info.st_mode)) {
    throw ElfError(shown + ": is a folder");
  }
  // Read in pieces up to one byte past the bound: a device without end or a growing file stops there.
  std::vector<std::uint8_t> bytes;
  constexpr std::size_t piece = std::size_t{1} << 20U;
  for (;;) {
    const std::size_t have = bytes.size();
    bytes.resize(have + piece);
    const ssize_t n = ::read(fd, bytes.data() + have, piece);
    if (n < 0 && errno == EINTR) {
      bytes.resize(have);
      continue;
    }
    if (n < 0) {
      throw ElfError(shown + ": cannot read: " + reason(errno));
    }
    bytes.resize(have + static_cast<std::size_t>(n));
    if (n == 0) {
      break;
    }
    if (bytes.size() > max_file_bytes) {
      throw ElfError(shown + ": larger than " + std::to_string(max_file_bytes >> 20U) + " MiB");
    }
  }
  return parse_held(std::move(bytes), shown);
}

bool Elf::loads(std::uint32_t address, std::uint32_t size) const {
  return std::any_of(segments_.begin(), segments_.end(), [address, size](const Segment &s) {
    return address >= s.address && address - s.address <= s.bytes.size() &&
           size <= s.bytes.size() - (address - s.address);
  });
}

bool Elf::named(const Symbol &symbol, std::string_view name) const {
  // The name's own bytes and its NUL, within the table: as long as the name asked for, however long the symbol's.
  const std::vector<std::uint8_t> &file = *file_;
  return name.size() < symbol.table_end - symbol.name_at &&
         std::memcmp(file.data() + symbol.name_at, name.data(), name.size()) == 0 &&
         file[symbol.name_at + name.size()] == 0;
}

std::string_view Elf::name_of(const Symbol &symbol) const {
  return {reinterpret_cast<const char *>(file_->data() + symbol.name_at)};
}

std::optional<std::uint32_t> Elf::symbol(std::string_view name) const {
  const auto it =
      std::find_if(symbols_.begin(), symbols_.end(), [this, name](const Symbol &s) { return named(s, name); });
  return it == symbols_.end() ? std::nullopt : std::optional<std::uint32_t>(it->value);
}

std::optional<std::string> Elf::function_at(std::uint32_t address) const {
  const auto it = std::find_if(symbols_.begin(), symbols_.end(), [address](const Symbol &s) {
    const std::uint32_t start = s.value & ~1U;
    return s.function && address >= start && address - start < s.size;
  });
  return it == symbols_.end() ? std::nullopt : std::optional<std::string>(name_of(*it));
}

}  // namespace emu
