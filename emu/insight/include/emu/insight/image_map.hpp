// An image's code in source terms: its functions (the ELF's symbol table) and the source line of each code
// address (the DWARF line table), read with elfutils' libelf and libdw. Several images may share one map (the
// board image and the starter before it in flash).
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "emu/insn.hpp"

namespace emu::insight {

struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Location {
  int file = -1;       // index into ImageMap::files(); -1: no line known
  unsigned line = 0;
};

struct Function {
  std::string name;  // demangled
  std::uint32_t start = 0, end = 0;  // [start, end), Thumb bit clear
  Location home;     // where the source defines it (DWARF's declaration), else the line of its first instruction
};

class ImageMap {
 public:
  // Adds an image's functions and lines; throws ImageError naming the file when it can't be read.
  void add(const std::filesystem::path &path);

  // The function whose extent holds address, or nullptr.
  [[nodiscard]] const Function *function_at(std::uint32_t address) const;
  [[nodiscard]] Location location(std::uint32_t address) const;
  [[nodiscard]] const std::vector<std::string> &files() const { return files_; }
  [[nodiscard]] const std::vector<Function> &functions() const { return functions_; }
  // Every line with code, with the addresses of the code at it: [address, end) ranges.
  struct Row {
    std::uint32_t address = 0, end = 0;
    Location where;
  };
  [[nodiscard]] const std::vector<Row> &rows() const { return rows_; }
  // A function's instructions, decoded from the image, its literal pools (the ELF's $d mapping symbols) left out.
  [[nodiscard]] std::vector<std::pair<std::uint32_t, Insn>> instructions(const Function &fn) const;

 private:
  int file_index(const std::string &path);
  std::vector<Function> functions_;  // sorted by start, not overlapping
  std::vector<Row> rows_;            // sorted by address
  std::vector<std::string> files_;
  std::vector<std::pair<std::uint32_t, bool>> mapping_;  // sorted: from this address on, data (true) or code
  struct Code {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Code> code_;  // the executable sections
};

}  // namespace emu::insight
