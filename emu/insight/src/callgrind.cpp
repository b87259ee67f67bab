/*
 * Turns the recorder's address records and call arcs into callgrind text. Self costs are first
 * summed by function and source line, and arcs are grouped by caller, both keyed by function index
 * so one loop can print a function's own lines and then its calls. Index -1 gathers code outside
 * every function under one name.
 */
#include <algorithm>
#include <map>
#include <set>

#include "emu/insight/reports.hpp"

namespace emu::insight {

namespace {

// Ordering by file before line keeps a function's lines of one file together, so the output
// changes file as seldom as it can.
struct Place {
  int file;
  unsigned line;
  bool operator<(const Place &o) const { return file != o.file ? file < o.file : line < o.line; }
};

std::string file_name(const ImageMap &map, int file) {
  return file < 0 ? std::string("???") : map.files()[static_cast<std::size_t>(file)];
}

std::string function_name(const ImageMap &map, int function) {
  return function < 0 ? std::string("(no symbol)") : map.functions()[static_cast<std::size_t>(function)].name;
}

void costs(std::ostream &out, unsigned line, const Cost &c) {
  out << line << ' ' << c.cycles << ' ' << c.instructions << ' ' << c.waits << '\n';
}

}  // namespace

void write_callgrind(const Recorder &recorder, std::ostream &out, const std::string &command) {
  const ImageMap &map = recorder.map();
  // Self costs by function, then by source line.
  std::map<int, std::map<Place, Cost>> self;
  Cost total;
  const auto addresses = recorder.addresses();
  for (const auto &[address, a] : addresses) {
    if (a.self == Cost{}) {
      continue;
    }
    const Location at = map.location(address);
    self[recorder.function_index(address)][{at.file, at.line}] += a.self;
    // The total sums self costs only: inclusive call costs count the same cycles again in each
    // caller up the chain.
    total += a.self;
  }
  std::map<int, std::vector<std::pair<const Recorder::CallKey *, const CallArc *>>> calls;
  for (const auto &[key, arc] : recorder.calls()) {
    calls[std::get<0>(key)].emplace_back(&key, &arc);
    self[std::get<0>(key)];  // a caller with no cost of its own still lists its calls
  }
  const auto home = [&map](int function) {
    return function < 0 ? Location{} : map.functions()[static_cast<std::size_t>(function)].home;
  };

  out << "# callgrind format\nversion: 1\ncreator: bench-board (the emulated board's core)\n";
  out << "cmd: " << command << "\npart: 1\npositions: line\n";
  out << "event: Cycles : board cycles (64 MHz), the core's cycle model\n";
  out << "event: Instructions : instructions run\n";
  out << "event: FlashWait : board cycles of flash and bus wait states, within Cycles\n";
  out << "events: Cycles Instructions FlashWait\n";
  out << "summary: " << total.cycles << ' ' << total.instructions << ' ' << total.waits << "\n\n";
  for (const auto &[function, lines] : self) {
    const Location where = home(function);
    out << "fl=" << file_name(map, where.file) << "\nfn=" << function_name(map, function) << '\n';
    // The file that a bare line number refers to at this point of the output, first set by fl=. A
    // line inlined from a header needs an fi= before its costs, and the next line from the source
    // file needs another to switch back.
    int current = where.file;
    const auto in_file = [&](int file) {
      if (file != current) {
        out << "fi=" << file_name(map, file) << '\n';
        current = file;
      }
    };
    for (const auto &[place, c] : lines) {
      in_file(place.file);
      costs(out, place.line, c);
    }
    for (const auto &[key, arc] : calls[function]) {
      const int callee = std::get<2>(*key);
      const Location site = map.location(std::get<1>(*key));
      const Location target = home(callee);
      // The cost line after calls= is read at the call site, so the site's file must be current
      // before the callee is named; cfi= names the callee's file and leaves `current` alone.
      in_file(site.file);
      out << "cfi=" << file_name(map, target.file) << "\ncfn=" << function_name(map, callee) << '\n';
      out << "calls=" << arc->calls << ' ' << target.line << '\n';
      costs(out, site.line, arc->inclusive);
    }
    out << '\n';
  }
  out << "totals: " << total.cycles << ' ' << total.instructions << ' ' << total.waits << '\n';
}

}  // namespace emu::insight
