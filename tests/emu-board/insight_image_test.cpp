// The profile of the board image: each handler's costs in the profile, as the root of its own calls, are the
// core's figures of it (--stats prints the same), and every cycle of the run is in the profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "callgrind_reader.hpp"
#include "emu/emulated_board.hpp"
#include "emu/insight/image_map.hpp"
#include "emu/insight/recorder.hpp"
#include "emu/insight/reports.hpp"

namespace {

TEST(ImageProfile, EachHandlersRootCostsAreTheCoresFiguresOfIt) {
  const std::filesystem::path image = BENCH_FIRMWARE_IMAGE;
  if (!std::filesystem::exists(image)) {
    GTEST_SKIP() << "no image at " << image << " (cmake --build --preset firmware)";
  }
  emu::EmulatedBoard board(image);
  emu::insight::ImageMap map;
  map.add(image);
  map.add(image.parent_path() / "starter.elf");
  emu::insight::Recorder recorder(map, board.core().time());
  board.core().observe_instructions(&recorder);
  board.run_for(sim::milliseconds(300));
  board.core().observe_instructions(nullptr);
  recorder.finish(board.core().time());

  std::ostringstream out;
  emu::insight::write_callgrind(recorder, out, "image");
  const emu::test::Profile p = emu::test::read_callgrind(out.str());
  const emu::Stats &stats = board.core().stats();
  EXPECT_EQ(p.summary.cycles, stats.cycles);
  EXPECT_EQ(p.summary.instructions, stats.instructions);

  // Each handler by the function its vector names (VTOR as the image set it).
  const std::uint32_t vtor = board.peek(0xE000'ED08U, 4).value_or(0);
  std::map<std::string, emu::ExceptionCounters> by_root;
  for (int e = 1; e < emu::exc::count; ++e) {
    const emu::ExceptionCounters &c = stats.exceptions[static_cast<std::size_t>(e)];
    if (c.entries == 0) {
      continue;
    }
    const std::uint32_t vector = board.peek(vtor + 4U * static_cast<std::uint32_t>(e), 4).value_or(0);
    const emu::insight::Function *fn = map.function_at(vector & ~1U);
    ASSERT_NE(fn, nullptr) << "exception " << e;
    by_root[fn->name].cycles += c.cycles;
    by_root[fn->name].instructions += c.instructions;
    EXPECT_EQ(recorder.by_exception().at(e).cycles, c.cycles) << fn->name;
  }
  ASSERT_GE(by_root.size(), 3U);  // SysTick, TIM6, the ADC's DMA at least
  ASSERT_EQ(by_root.count("DMA1_Channel1_IRQHandler"), 1U);
  for (const auto &[name, c] : by_root) {
    SCOPED_TRACE(name);
    const emu::insight::Cost in = emu::test::inclusive(p, name);
    EXPECT_EQ(in.cycles, c.cycles);
    EXPECT_EQ(in.instructions, c.instructions);
    // A root: nothing calls a handler.
    for (const auto &[arc, call] : p.calls) {
      EXPECT_NE(arc.second, name) << "called from " << arc.first;
    }
  }
}

// tools/stack-report's bound puts one handler frame at most on the foreground: that holds while every enabled
// line and SysTick have one priority, as the running image's NVIC and SCB registers show.
TEST(ImageProfile, EveryEnabledLineAndSysTickShareOnePriority) {
  const std::filesystem::path image = BENCH_FIRMWARE_IMAGE;
  if (!std::filesystem::exists(image)) {
    GTEST_SKIP() << "no image at " << image << " (cmake --build --preset firmware)";
  }
  emu::EmulatedBoard board(image);
  board.run_for(sim::milliseconds(100));
  const std::uint32_t systick = (board.peek(0xE000'ED20U, 4).value_or(0) >> 24U) & 0xFFU;  // SHPR3 PRI_15
  int enabled = 0;
  for (std::uint32_t line = 0; line < 64; ++line) {
    const std::uint32_t iser = board.peek(0xE000'E100U + 4U * (line / 32U), 4).value_or(0);
    if ((iser >> (line % 32U) & 1U) == 0) {
      continue;
    }
    ++enabled;
    const std::uint32_t priority = board.peek(0xE000'E400U + line, 1).value_or(0xFFFF);
    EXPECT_EQ(priority, systick) << "line " << line;
  }
  EXPECT_GE(enabled, 5);  // the DMA channels, both USARTs, TIM6
}

}  // namespace
