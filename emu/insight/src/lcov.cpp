/*
 * Joins what the images contain with what the recorder saw, and writes it as lcov records. Lines,
 * functions and decisions come from the map, so code that never ran is listed too, and the run
 * counts are looked up by address. Everything is gathered per source file before printing, because
 * one function can put lines and decisions into several files.
 */
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "emu/insight/reports.hpp"

namespace emu::insight {

namespace {

struct FileRecord {
  std::map<unsigned, std::uint64_t> lines;  // line: runs
  struct Fn {
    unsigned line;
    std::string name;
    std::uint64_t runs;
  };
  std::vector<Fn> functions;
  struct Decision {
    unsigned line;
    std::uint32_t address;
    // Points into write_lcov's local copy of the address records, so it is valid only during that
    // call.
    const AddressRecord *record;  // nullptr: never ran
  };
  std::vector<Decision> decisions;
};

}  // namespace

void write_lcov(const Recorder &recorder, std::ostream &out, const std::string &test_name) {
  const ImageMap &map = recorder.map();
  const auto addresses = recorder.addresses();
  const auto record_at = [&addresses](std::uint32_t a) -> const AddressRecord * {
    const auto it = addresses.find(a);
    return it == addresses.end() ? nullptr : &it->second;
  };
  std::map<int, FileRecord> files;
  // Every line with code in a function is a line to run; code the link dropped keeps rows outside them.
  for (const ImageMap::Row &row : map.rows()) {
    if (map.function_at(row.address) != nullptr) {
      // Entered with zero runs, so that a line never reached still appears, as DA with a count of
      // 0.
      files[row.where.file].lines.try_emplace(row.where.line, 0);
    }
  }
  for (const auto &[address, a] : addresses) {
    const Location at = map.location(address);
    if (at.file >= 0 && a.executed > 0) {
      auto &runs = files[at.file].lines[at.line];
      // The maximum, not the sum: a line whose three instructions ran 5, 5 and 2 times counts 5
      // runs, not 12.
      runs = std::max(runs, a.executed);
    }
  }
  for (const Function &fn : map.functions()) {
    const Location home = fn.home;
    if (home.file < 0) {
      continue;
    }
    // Without a record the function's first instruction never ran, and the function is listed with
    // 0 runs.
    const AddressRecord *entry = record_at(fn.start);
    FileRecord &f = files[home.file];
    f.functions.push_back({home.line, fn.name, entry != nullptr ? entry->executed : 0});
    for (const auto &[address, in] : map.instructions(fn)) {
      if (in.kind != Kind::cond_branch && in.kind != Kind::it) {
        continue;
      }
      const Location at = map.location(address);
      if (at.file >= 0) {
        // Filed under the instruction's own line, which for inlined code may be in another file
        // than the function's home.
        files[at.file].decisions.push_back({at.line, address, record_at(address)});
      }
    }
  }

  for (auto &entry : files) {
    const int file = entry.first;
    FileRecord &f = entry.second;
    if (file < 0) {
      continue;
    }
    out << "TN:" << test_name << "\nSF:" << map.files()[static_cast<std::size_t>(file)] << '\n';
    std::size_t hit_functions = 0;
    for (const auto &fn : f.functions) {
      out << "FN:" << fn.line << ',' << fn.name << '\n';
    }
    for (const auto &fn : f.functions) {
      out << "FNDA:" << fn.runs << ',' << fn.name << '\n';
      hit_functions += fn.runs > 0 ? 1 : 0;
    }
    out << "FNF:" << f.functions.size() << "\nFNH:" << hit_functions << '\n';
    // Block numbers follow address order, so test processes running the same image number a line's
    // decisions alike and their files can be merged.
    std::sort(f.decisions.begin(), f.decisions.end(),
              [](const auto &a, const auto &b) { return a.address < b.address; });
    std::map<unsigned, unsigned> block;  // each decision of a line a block of its own
    std::size_t found = 0;
    std::size_t hit = 0;
    for (const auto &d : f.decisions) {
      const unsigned b = block[d.line]++;
      // A record alone isn't enough, since an address can have been charged or run without a
      // decision being noted. A decision that ran prints 0 for an outcome that never came; one
      // that didn't prints "-" for both.
      const bool ran = d.record != nullptr && d.record->decision;
      for (int branch = 0; branch < 2; ++branch) {
        out << "BRDA:" << d.line << ',' << b << ',' << branch << ',';
        if (ran) {
          const std::uint64_t n = branch == 0 ? d.record->taken : d.record->not_taken;
          out << n;
          hit += n > 0 ? 1 : 0;
        } else {
          out << '-';
        }
        out << '\n';
        // Both outcomes count as found whether or not the decision ran, so BRF is twice the number
        // of decisions.
        ++found;
      }
    }
    out << "BRF:" << found << "\nBRH:" << hit << '\n';
    std::size_t lines_hit = 0;
    for (const auto &[line, runs] : f.lines) {
      out << "DA:" << line << ',' << runs << '\n';
      lines_hit += runs > 0 ? 1 : 0;
    }
    out << "LF:" << f.lines.size() << "\nLH:" << lines_hit << "\nend_of_record\n";
  }
}

}  // namespace emu::insight
