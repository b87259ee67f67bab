// The profile and the coverage of a run, from the core's observations, on an image whose counts are known
// (tests/emu/images/profile.s): each function's own instructions, each call's count and inclusive costs, the
// handler as a root of its own whose cycles are the core's figure of it, and each decision's outcomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>

#include "emu/core.hpp"
#include "emu/insight/image_map.hpp"
#include "emu/insight/recorder.hpp"
#include "callgrind_reader.hpp"
#include "emu/insight/reports.hpp"
#include "fake_system.hpp"
#include "scenarios.hpp"

namespace emu::test {
namespace {

class ProfiledRun : public testing::Test {
 protected:
  void SetUp() override {
    map.add(image("profile.elf"));
    chip.every(20000, 10000, 60000, exc::systick);
    core.load(Elf::read(image("profile.elf")));
    core.reset();
    recorder.emplace(map, core.time());
    core.observe_instructions(&*recorder);
    ASSERT_EQ(core.run_until(65000), Stop::deadline);
    core.observe_instructions(nullptr);
    recorder->finish(core.time());
  }

  insight::ImageMap map;
  FakeSystem chip;
  Core core{chip};
  std::optional<insight::Recorder> recorder;
};

TEST_F(ProfiledRun, EachFunctionsOwnInstructionsAndEachCallsInclusiveCostsAreTheKnownCounts) {
  std::ostringstream out;
  insight::write_callgrind(*recorder, out, "profile");
  const Profile p = read_callgrind(out.str());
  const ExceptionCounters &tick = core.stats().exceptions[exc::systick];
  ASSERT_EQ(tick.entries, 4U);

  EXPECT_EQ(p.self.at("leaf").instructions, 8U * 8U);  // 5 from the loop, 1 tail-called, 2 from twice
  EXPECT_EQ(p.self.at("hop").instructions, 2U);
  EXPECT_EQ(p.self.at("twice").instructions, 4U);
  EXPECT_EQ(p.self.at("tick").instructions, 5U * tick.entries);
  EXPECT_EQ(p.self.count("unused"), 0U);

  struct Arc {
    const char *caller, *callee;
    std::uint64_t calls, instructions;
  };
  const Arc arcs[] = {
      {"reset", "leaf", 5, 40}, {"reset", "hop", 1, 10},   {"hop", "leaf", 1, 8},  // hop: 2, and leaf tail-called
      {"reset", "twice", 1, 20}, {"twice", "leaf", 2, 16},  // twice: 4, and leaf twice
  };
  for (const Arc &a : arcs) {
    SCOPED_TRACE(std::string(a.caller) + " -> " + a.callee);
    const auto it = p.calls.find({a.caller, a.callee});
    ASSERT_NE(it, p.calls.end());
    EXPECT_EQ(it->second.first, a.calls);
    EXPECT_EQ(it->second.second.instructions, a.instructions);
  }
  // The handler is a root: nothing calls it, and its cycles (stacking and unstacking included) are the core's.
  EXPECT_EQ(p.calls.size(), std::size(arcs));
  EXPECT_EQ(p.self.at("tick").cycles, tick.cycles);
  EXPECT_EQ(recorder->by_exception().at(exc::systick).cycles, tick.cycles);
  EXPECT_EQ(recorder->by_exception().at(exc::thread).cycles, core.stats().exceptions[exc::thread].cycles);
  // Every cycle of the run is someone's, the idle loop's included.
  EXPECT_EQ(p.summary.cycles, core.stats().cycles);
  EXPECT_EQ(p.summary.instructions, core.stats().instructions);
  EXPECT_GT(p.self.at("reset").cycles, p.self.at("leaf").cycles);
}

TEST_F(ProfiledRun, CoverageCountsEachLineAndEachDecisionsOutcomes) {
  std::ostringstream out;
  insight::write_lcov(*recorder, out, "profile");
  const std::string text = out.str();
  std::istringstream in(text);
  std::string line;
  std::map<std::string, std::uint64_t> functions;
  std::vector<std::pair<std::string, std::string>> decisions;  // (taken, not taken) in address order
  std::map<unsigned, std::uint64_t> lines;
  std::string taken;
  while (std::getline(in, line)) {
    if (line.starts_with("FNDA:")) {
      const auto comma = line.find(',');
      functions[line.substr(comma + 1)] = std::stoull(line.substr(5, comma - 5));
    } else if (line.starts_with("BRDA:")) {
      const std::string count = line.substr(line.rfind(',') + 1);
      if (line[line.rfind(',') - 1] == '0') {
        taken = count;
      } else {
        decisions.emplace_back(taken, count);
      }
    } else if (line.starts_with("DA:")) {
      const auto comma = line.find(',');
      lines[static_cast<unsigned>(std::stoul(line.substr(3, comma - 3)))] = std::stoull(line.substr(comma + 1));
    }
  }
  EXPECT_EQ(functions.at("leaf"), 8U);
  EXPECT_EQ(functions.at("reset"), 1U);
  EXPECT_EQ(functions.at("unused"), 0U);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"4", "1"},   // reset's loop: round 4 times, out once
      {"1", "0"},   // the IT block: its condition held once
      {"16", "8"},  // leaf's loop
      {"-", "-"},   // unused's CBZ never ran
  };
  EXPECT_EQ(decisions, expected);
  // leaf's SUBS (after its 2-byte MOVS): three times a call.
  const auto leaf = std::find_if(map.functions().begin(), map.functions().end(),
                                 [](const insight::Function &f) { return f.name == "leaf"; });
  ASSERT_NE(leaf, map.functions().end());
  EXPECT_EQ(lines.at(map.location(leaf->start + 2).line), 24U);
  EXPECT_EQ(lines.at(map.location(leaf->start).line), 8U);
  EXPECT_NE(text.find("LF:"), std::string::npos);
  EXPECT_NE(text.find("end_of_record"), std::string::npos);
}

}  // namespace
}  // namespace emu::test
