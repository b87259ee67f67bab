// A callgrind file read back for the tests: each function's own costs, each call's count and inclusive costs.
#pragma once

#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "emu/insight/recorder.hpp"

namespace emu::test {

// The callgrind file read back: each function's own costs, and each call's count and inclusive costs.
struct Profile {
  std::map<std::string, insight::Cost> self;
  std::map<std::pair<std::string, std::string>, std::pair<std::uint64_t, insight::Cost>> calls;
  insight::Cost summary;
};

inline insight::Cost costs_of(std::istringstream &line) {
  unsigned at = 0;
  insight::Cost c;
  line >> at >> c.cycles >> c.instructions >> c.waits;
  return c;
}

inline Profile read_callgrind(const std::string &text) {
  Profile p;
  std::istringstream in(text);
  std::string line;
  std::string fn;
  std::string cfn;
  std::uint64_t calls = 0;
  bool call_line = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    if (line.starts_with("fn=")) {
      fn = line.substr(3);
    } else if (line.starts_with("cfn=")) {
      cfn = line.substr(4);
    } else if (line.starts_with("calls=")) {
      calls = std::stoull(line.substr(6));
      call_line = true;
    } else if (line.starts_with("summary: ")) {
      words.ignore(9);
      words >> p.summary.cycles >> p.summary.instructions >> p.summary.waits;
    } else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) != 0) {
      const insight::Cost c = costs_of(words);
      if (call_line) {
        auto &arc = p.calls[{fn, cfn}];
        arc.first += calls;
        arc.second += c;
        call_line = false;
      } else {
        p.self[fn] += c;
      }
    }
  }
  return p;
}


// A root's inclusive costs: its own and those of the calls it made.
inline insight::Cost inclusive(const Profile &p, const std::string &fn) {
  insight::Cost c;
  if (const auto it = p.self.find(fn); it != p.self.end()) {
    c += it->second;
  }
  for (const auto &[arc, call] : p.calls) {
    if (arc.first == fn) {
      c += call.second;
    }
  }
  return c;
}

}  // namespace emu::test
