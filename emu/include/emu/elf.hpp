// A small, checked reader of the ARM ELF32 executables the core runs: loadable segments and the symbol table.
#pragma once

#include <cstdint>
#include <filesystem>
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
  std::uint32_t address;  // load (physical) address: where the bytes lie in flash
  std::vector<std::uint8_t> bytes;
};

class Elf {
 public:
  // Throws ElfError naming what is wrong: not ELF32 little-endian ARM executable, or a header, segment or symbol
  // table reaching beyond the file.
  static Elf parse(std::span<const std::uint8_t> file, std::string name = "image");
  static Elf read(const std::filesystem::path &path);

  const std::vector<Segment> &segments() const { return segments_; }
  std::uint32_t entry() const { return entry_; }
  // The value of a symbol (a Thumb function's keeps its bit 0), if the table has it.
  std::optional<std::uint32_t> symbol(std::string_view name) const;
  // The function whose extent holds address (Thumb bit ignored), for reports.
  std::optional<std::string> function_at(std::uint32_t address) const;
  const std::string &name() const { return name_; }

 private:
  struct Symbol {
    std::string name;
    std::uint32_t value;
    std::uint32_t size;
    bool function;
  };
  std::string name_;
  std::uint32_t entry_ = 0;
  std::vector<Segment> segments_;
  std::vector<Symbol> symbols_;
};

}  // namespace emu
