// A checked reader of the ARM ELF32 executables the core runs: loadable segments and the symbol table, read with
// elfutils' libelf. The file is held once; segments and symbol names are views into it, so a crafted file costs
// no more memory than its own size, however many headers or symbols it claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

struct ElfError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Segment {
  std::uint32_t address;               // load (physical) address: where the bytes lie in flash
  std::span<const std::uint8_t> bytes;  // a view into the file the Elf holds
};

class Elf {
 public:
  // A file larger than this is refused before it is read whole: the flash holds 512 KiB, and the rest of an image
  // is its symbols and debugging information, a few MiB at most; the runner reads every file up to this bound.
  static constexpr std::size_t max_file_bytes = std::size_t{64} << 20U;

  // Throws ElfError naming the file and what is wrong: not an ELF32 little-endian ARM executable, a header or
  // table reaching beyond the file, program headers of another size, a segment whose bytes would lie outside
  // flash or more loadable bytes than flash holds, nothing to load, a symbol table that does not hold together.
  static Elf parse(std::span<const std::uint8_t> bytes, std::string name = "image");
  // parse() of the file at path; also refuses a folder and a file larger than max_file_bytes (a device without
  // end, such as /dev/zero, included) before holding it whole.
  static Elf read(const std::filesystem::path &path);

  const std::vector<Segment> &segments() const { return segments_; }
  std::uint32_t entry() const { return entry_; }
  // Whether the loadable bytes cover [address, address + size): an image's vector table must be there to run.
  [[nodiscard]] bool loads(std::uint32_t address, std::uint32_t size) const;
  // The value of a symbol (a Thumb function's keeps its bit 0), if the table has it.
  std::optional<std::uint32_t> symbol(std::string_view name) const;
  // The function whose extent holds address (Thumb bit ignored), for reports.
  std::optional<std::string> function_at(std::uint32_t address) const;
  const std::string &name() const { return name_; }

 private:
  static Elf parse_held(std::vector<std::uint8_t> bytes, std::string name);

  // A symbol's name is where it lies in the file held, up to its NUL before table_end.
  struct Symbol {
    std::uint32_t name_at;
    std::uint32_t table_end;
    std::uint32_t value;
    std::uint32_t size;
    bool function;
  };
  [[nodiscard]] bool named(const Symbol &symbol, std::string_view name) const;
  [[nodiscard]] std::string_view name_of(const Symbol &symbol) const;
  std::string name_;
  // Shared, so that a copy of the Elf keeps the views valid.
  std::shared_ptr<const std::vector<std::uint8_t>> file_;
  std::uint32_t entry_ = 0;
  std::vector<Segment> segments_;
  std::vector<Symbol> symbols_;
};

}  // namespace emu
