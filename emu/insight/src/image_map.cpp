/*
 * Reads ELF images into sorted tables and answers address queries from them by binary search.
 * ImageMap::add gathers code bytes, function symbols and mapping symbols in one pass over the
 * sections, then the line rows, and last each function's home, which needs the rows already
 * sorted. The lookups find the last entry starting at or before an address and then check that the
 * address is below its end. Tables of several images are merged, so their address ranges are
 * expected not to overlap.
 */
#include "emu/insight/image_map.hpp"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

namespace emu::insight {

namespace {

// Falls back to the raw name when demangling fails, as it does for plain C symbols. The demangler
// returns a malloc'd buffer, hence the free deleter.
std::string demangle(const char *name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// Of several names at one address (a weak alias and its target), the global one, then the shorter.
int binding_rank(unsigned char info) {
  switch (GELF_ST_BIND(info)) {
    case STB_GLOBAL:
      return 0;
    case STB_WEAK:
      return 1;
    default:
      return 2;
  }
}

// Owns the handles of one image while it is read. They are released in reverse order of opening,
// since the DWARF handle was made from the ELF handle and that one from the descriptor. The
// destructor also runs when add throws, and each handle may still be unset then.
struct File {
  explicit File(const std::filesystem::path &path) : fd(::open(path.c_str(), O_RDONLY)) {}
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  ~File() {
    if (dwarf != nullptr) {
      dwarf_end(dwarf);
    }
    if (elf != nullptr) {
      elf_end(elf);
    }
    if (fd >= 0) {
      ::close(fd);
    }
  }
  int fd;
  Elf *elf = nullptr;
  Dwarf *dwarf = nullptr;
};

// The subprogram DIE whose code holds address, looked for in a unit and the namespaces and classes in it.
bool find_subprogram(Dwarf_Die &parent, std::uint32_t address, Dwarf_Die &out) {
  Dwarf_Die child;
  if (dwarf_child(&parent, &child) != 0) {
    return false;
  }
  do {
    const int tag = dwarf_tag(&child);
    if (tag == DW_TAG_subprogram && dwarf_haspc(&child, address) == 1) {
      out = child;
      return true;
    }
    // Only scopes that can contain member or namespace functions are descended into; the first
    // match ends the search at every level.
    if ((tag == DW_TAG_namespace || tag == DW_TAG_class_type || tag == DW_TAG_structure_type) &&
        find_subprogram(child, address, out)) {
      return true;
    }
  } while (dwarf_siblingof(&child, &child) == 0);
  return false;
}

}  // namespace

// Gives a path the same index each time, so images sharing a source file share its entry. Entries
// are only appended, which keeps indices already stored in rows and homes valid.
int ImageMap::file_index(const std::string &path) {
  const auto it = std::find(files_.begin(), files_.end(), path);
  if (it != files_.end()) {
    return static_cast<int>(it - files_.begin());
  }
  files_.push_back(path);
  return static_cast<int>(files_.size() - 1);
}

// May be called once per image. The checks that throw ImageError all come before any table is
// changed. An image without DWARF is still accepted: its functions are kept, with no line known.
void ImageMap::add(const std::filesystem::path &path) {
  const auto fail = [&path](const std::string &what) { throw ImageError(path.string() + ": " + what); };
  if (elf_version(EV_CURRENT) == EV_NONE) {
    fail("libelf is too old");
  }
  File f(path);
  if (f.fd < 0) {
    fail("can't open it");
  }
  f.elf = elf_begin(f.fd, ELF_C_READ, nullptr);
  if (f.elf == nullptr || elf_kind(f.elf) != ELF_K_ELF) {
    fail("not an ELF file");
  }

  // The functions, from the symbol table.
  struct Candidate {
    Function fn;
    int rank;
  };
  std::map<std::uint32_t, Candidate> by_start;
  Elf_Scn *scn = nullptr;
  while ((scn = elf_nextscn(f.elf, scn)) != nullptr) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr) {
      continue;
    }
    if (shdr.sh_type == SHT_PROGBITS && (shdr.sh_flags & SHF_EXECINSTR) != 0 && (shdr.sh_flags & SHF_ALLOC) != 0) {
      if (Elf_Data *bytes = elf_getdata(scn, nullptr); bytes != nullptr && bytes->d_buf != nullptr) {
        const auto *p = static_cast<const std::uint8_t *>(bytes->d_buf);
        code_.push_back({static_cast<std::uint32_t>(shdr.sh_addr), {p, p + bytes->d_size}});
      }
      continue;
    }
    if (shdr.sh_type != SHT_SYMTAB || shdr.sh_entsize == 0) {
      continue;
    }
    Elf_Data *data = elf_getdata(scn, nullptr);
    const std::size_t n = shdr.sh_size / shdr.sh_entsize;
    for (std::size_t i = 0; data != nullptr && i < n; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) {
        continue;
      }
      const char *name = elf_strptr(f.elf, shdr.sh_link, sym.st_name);
      if (name == nullptr) {
        continue;
      }
      // ARM mapping symbols mark where Thumb code ($t) or data ($d) begins, with an optional
      // suffix such as "$d.3". They are kept apart from the functions, to tell literal pools from
      // instructions.
      if (name[0] == '$' && (name[1] == 't' || name[1] == 'd') && (name[2] == '\0' || name[2] == '.')) {
        mapping_.emplace_back(static_cast<std::uint32_t>(sym.st_value), name[1] == 'd');
        continue;
      }
      if (GELF_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_size == 0) {
        continue;
      }
      // A Thumb function's symbol has bit 0 set, while instruction addresses do not. A value of
      // 0x08000101 with size 0x20 becomes [0x08000100, 0x08000120).
      const auto start = static_cast<std::uint32_t>(sym.st_value & ~1U);
      Candidate c{{demangle(name), start, start + static_cast<std::uint32_t>(sym.st_size), {}},
                  binding_rank(sym.st_info)};
      const auto it = by_start.find(start);
      if (it == by_start.end() || c.rank < it->second.rank ||
          (c.rank == it->second.rank && c.fn.name.size() < it->second.fn.name.size())) {
        by_start[start] = std::move(c);
      }
    }
  }
  // Functions from here on belong to this image. Only they can be looked up in its DWARF, and the
  // index holds only until functions_ is sorted again at the end.
  const std::size_t first_new = functions_.size();
  for (auto &[start, c] : by_start) {
    functions_.push_back(std::move(c.fn));
  }
  // At equal addresses the code mark (false) sorts before the data mark (true), so data wins a
  // lookup there.
  std::sort(mapping_.begin(), mapping_.end());

  // The lines, from each compilation unit's line table: a row holds from its address to the next row's.
  f.dwarf = dwarf_begin_elf(f.elf, DWARF_C_READ, nullptr);
  if (f.dwarf != nullptr) {
    Dwarf_Off offset = 0;
    Dwarf_Off next = 0;
    std::size_t header = 0;
    while (dwarf_nextcu(f.dwarf, offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
      Dwarf_Die cu;
      if (dwarf_offdie(f.dwarf, offset + header, &cu) != nullptr) {
        Dwarf_Attribute attr;
        const char *comp_dir = dwarf_formstring(dwarf_attr(&cu, DW_AT_comp_dir, &attr));
        Dwarf_Lines *lines = nullptr;
        std::size_t count = 0;
        if (dwarf_getsrclines(&cu, &lines, &count) == 0) {
          // Stops one short, because a row's end is the address of the row after it.
          // End-of-sequence rows are skipped, as the row after one starts an unrelated stretch of
          // code, and so are rows that cover no bytes.
          for (std::size_t i = 0; i + 1 < count; ++i) {
            Dwarf_Line *line = dwarf_onesrcline(lines, i);
            Dwarf_Line *after = dwarf_onesrcline(lines, i + 1);
            bool end_sequence = false;
            Dwarf_Addr address = 0;
            Dwarf_Addr end = 0;
            int number = 0;
            if (dwarf_lineendsequence(line, &end_sequence) != 0 || end_sequence ||
                dwarf_lineaddr(line, &address) != 0 || dwarf_lineaddr(after, &end) != 0 ||
                dwarf_lineno(line, &number) != 0 || number <= 0 || end <= address) {
              continue;
            }
            const char *src = dwarf_linesrc(line, nullptr, nullptr);
            if (src == nullptr) {
              continue;
            }
            std::filesystem::path p(src);
            if (p.is_relative() && comp_dir != nullptr) {
              p = std::filesystem::path(comp_dir) / p;
            }
            rows_.push_back({static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(end),
                             {file_index(p.lexically_normal().string()), static_cast<unsigned>(number)}});
          }
        }
      }
      offset = next;
    }
  }
  // Must precede the calls to location() below, which search by address. Being stable, it leaves
  // rows of equal address in the order they were added, and location() picks the last of them.
  std::stable_sort(rows_.begin(), rows_.end(), [](const Row &a, const Row &b) { return a.address < b.address; });

  // Each new function's home: the subprogram whose code holds its start, where the source declares it (an inlined
  // header line may come first in its code).
  for (std::size_t i = first_new; i < functions_.size(); ++i) {
    Function &fn = functions_[i];
    // The fallback, kept when no subprogram or no declared line is found.
    fn.home = location(fn.start);
    Dwarf_Die cu;
    if (f.dwarf == nullptr || dwarf_addrdie(f.dwarf, fn.start, &cu) == nullptr) {
      continue;
    }
    Dwarf_Die found;
    if (!find_subprogram(cu, fn.start, found)) {
      continue;
    }
    const char *file = dwarf_decl_file(&found);
    int line = 0;
    if (file != nullptr && dwarf_decl_line(&found, &line) == 0 && line > 0) {
      fn.home = {file_index(std::filesystem::path(file).lexically_normal().string()), static_cast<unsigned>(line)};
    }
  }
  std::sort(functions_.begin(), functions_.end(),
            [](const Function &a, const Function &b) { return a.start < b.start; });
}

// With functions [0x100, 0x120) and [0x130, 0x140), 0x118 gives the first, while 0x124 lies in the
// gap and gives nullptr. The pointer is into functions_, so a later add() can invalidate it.
const Function *ImageMap::function_at(std::uint32_t address) const {
  const auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                                   [](std::uint32_t a, const Function &fn) { return a < fn.start; });
  if (it == functions_.begin()) {
    return nullptr;
  }
  const Function &fn = *(it - 1);
  return address < fn.end ? &fn : nullptr;
}

std::vector<std::pair<std::uint32_t, Insn>> ImageMap::instructions(const Function &fn) const {
  std::vector<std::pair<std::uint32_t, Insn>> out;
  // The function must lie wholly within one section's bytes; otherwise the result is empty.
  const auto code = std::find_if(code_.begin(), code_.end(), [&fn](const Code &c) {
    return fn.start >= c.address && fn.end <= c.address + c.bytes.size();
  });
  if (code == code_.end()) {
    return out;
  }
  const auto half = [&code](std::uint32_t a) {
    // Halfwords are little-endian: bytes 00 BF read as 0xBF00. Past the section's end the result
    // is 0, so a second halfword can be asked for even at the last instruction.
    const std::size_t i = a - code->address;
    return i + 1 < code->bytes.size() ? static_cast<std::uint16_t>(code->bytes[i] | (code->bytes[i + 1] << 8U))
                                      : std::uint16_t{0};
  };
  const auto data_at = [this](std::uint32_t a) {
    // Pairing with true makes the search pass every mark at `a` itself, so a data mark at 0x110
    // already covers 0x110. Before the first mark everything counts as code.
    const auto it = std::upper_bound(mapping_.begin(), mapping_.end(), std::make_pair(a, true));
    return it != mapping_.begin() && (it - 1)->second;
  };
  for (std::uint32_t a = fn.start; a + 2 <= fn.end;) {
    if (data_at(a)) {
      a += 2;
      continue;
    }
    const std::uint16_t hw1 = half(a);
    const Insn in = decode(hw1, half(a + 2));
    out.emplace_back(a, in);
    // Steps by the decoded size, so the second half of a 32-bit instruction is never decoded as
    // one of its own.
    a += in.size;
  }
  return out;
}

// Gaps between rows, and addresses before the first, give a Location with file -1.
Location ImageMap::location(std::uint32_t address) const {
  const auto it = std::upper_bound(rows_.begin(), rows_.end(), address,
                                   [](std::uint32_t a, const Row &r) { return a < r.address; });
  if (it == rows_.begin()) {
    return {};
  }
  const Row &r = *(it - 1);
  return address < r.end ? r.where : Location{};
}

}  // namespace emu::insight
