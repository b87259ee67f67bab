// What only the emulated board can show of start-up and the chip's rules, on
// the board image and on small mutant images that each make one careless
// fault (tests/emu-board/mutants/mutants.s): the state at main's first
// instruction (all of .data as its load image, all of .bss zero, over SRAM
// that starts painted), the wait states raised after the clock switch, the
// converter started before it settles, the heap limit taken from PSP.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "emu/emulated_board.hpp"

namespace {

std::filesystem::path mutant(const std::string &name) {
  return std::filesystem::path(BENCH_MUTANT_IMAGES) / (name + ".elf");
}

std::unique_ptr<emu::EmulatedBoard> mutant_board(const std::string &name) {
  return std::make_unique<emu::EmulatedBoard>(mutant(name), mutant("starter"), emu::EmulatedBoard::Options{});
}

std::uint32_t word_at(const emu::EmulatedBoard &board, std::uint32_t address) {
  std::array<std::uint8_t, 4> b{};
  EXPECT_TRUE(board.core().read_memory(address, b)) << std::hex << address;
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint32_t symbol(const emu::EmulatedBoard &board, const char *name) {
  const std::optional<std::uint32_t> s = board.symbol(name);
  EXPECT_TRUE(s.has_value()) << name;
  return s.value_or(0);
}

// Runs the board to main's first instruction, then compares every word of
// .data with its load image in flash and checks every word of .bss is zero:
// one line for each word that is not.
std::vector<std::string> start_state_faults(emu::EmulatedBoard &board) {
  const std::uint32_t main = symbol(board, "main") & ~1U;
  board.core().add_breakpoint(main);
  const emu::Stop stop = board.run_until_stop(sim::milliseconds(100));
  board.core().remove_breakpoint(main);
  if (stop != emu::Stop::breakpoint || board.core().registers().r[15] != main) {
    return {"main not reached"};
  }
  std::vector<std::string> faults;
  const auto fault = [&faults](const char *what, std::uint32_t at, std::uint32_t is, std::uint32_t wanted) {
    char line[96];
    (void)std::snprintf(line, sizeof line, "%s word at 0x%08X is 0x%08X, not 0x%08X", what, at, is, wanted);
    faults.emplace_back(line);
  };
  const std::uint32_t load = symbol(board, "_sidata");
  for (std::uint32_t a = symbol(board, "_sdata"), i = 0; a < symbol(board, "_edata"); a += 4, i += 4) {
    const std::uint32_t wanted = word_at(board, load + i);
    if (word_at(board, a) != wanted) {
      fault(".data", a, word_at(board, a), wanted);
    }
  }
  for (std::uint32_t a = symbol(board, "_sbss"); a < symbol(board, "_ebss"); a += 4) {
    if (word_at(board, a) != 0) {
      fault(".bss", a, word_at(board, a), 0);
    }
  }
  return faults;
}

// Runs a mutant image until main sets `done` (or a fault stops it).
void run_to_done(emu::EmulatedBoard &board) {
  const std::uint32_t done = symbol(board, "done");
  for (int slice = 0; slice < 100 && word_at(board, done) != 1; ++slice) {
    board.run_for(sim::milliseconds(1));
  }
  ASSERT_EQ(word_at(board, done), 1U) << "main did not finish";
}

TEST(StartState, TheBoardImageHasAllOfDataAndBssInPlaceAtMain) {
  if (!std::filesystem::exists(BENCH_FIRMWARE_IMAGE)) {
    GTEST_SKIP() << "no image at " << BENCH_FIRMWARE_IMAGE << " (cmake --build --preset firmware)";
  }
  emu::EmulatedBoard board(BENCH_FIRMWARE_IMAGE);
  ASSERT_GT(symbol(board, "_edata"), symbol(board, "_sdata"));
  ASSERT_GT(symbol(board, "_ebss"), symbol(board, "_sbss"));
  const std::vector<std::string> faults = start_state_faults(board);
  EXPECT_TRUE(faults.empty()) << faults.front();
}

TEST(StartState, ACopyOrClearOneWordShortLeavesThePaintInItsLastWord) {
  const struct {
    const char *image;
    std::vector<std::string> faults;
  } rows[] = {
      {"kept", {}},
      {"DATA_SHORT", {".data word at 0x2000000C is 0xCCCCCCCC, not 0x44444444"}},
      {"BSS_SHORT", {".bss word at 0x20000028 is 0xCCCCCCCC, not 0x00000000"}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.image);
    const auto board = mutant_board(row.image);
    EXPECT_EQ(start_state_faults(*board), row.faults);
  }
}

TEST(ResetState, WhatTheArchitectureLeavesUnknownStartsAsAPatternNotZero) {
  const auto board = mutant_board("kept");
  const emu::Registers r = board->core().registers();
  for (unsigned n = 0; n <= 12; ++n) {
    EXPECT_EQ(r.r.at(n), emu::Core::reset_register_paint + n) << "r" << n;
  }
  EXPECT_EQ(r.psp, emu::Core::reset_psp_paint);
  EXPECT_EQ(word_at(*board, 0x2000'0000U), emu::Core::stack_paint);
  EXPECT_EQ(word_at(*board, 0x2000'BFFCU), emu::Core::stack_paint);
}

TEST(Mutants, WaitStatesRaisedAfterTheSwitchStopTheBoardAtTheSwitch) {
  const auto kept = mutant_board("kept");
  run_to_done(*kept);
  EXPECT_EQ(kept->machine().flash.latency(), 2U);

  const auto late = mutant_board("LATE_WAIT_STATES");
  try {
    run_to_done(*late);
    FAIL() << "the run went on";
  } catch (const emu::CoreFault &fault) {
    const emu::FaultReport &r = fault.report();
    EXPECT_EQ(r.kind, emu::FaultKind::chip_rule) << fault.what();
    EXPECT_EQ(r.cause.rfind("flash-latency (", 0), 0U) << r.cause;
    EXPECT_NE(r.cause.find("RCC_CFGR = 0x0038840A"), std::string::npos) << r.cause;
    // The store that switched: SW written, the clock at 64 MHz.
    EXPECT_EQ(late->image().function_at(r.pc), "main") << fault.what();
    std::array<std::uint8_t, 2> insn{};
    ASSERT_TRUE(late->core().read_memory(r.pc, insn));
    EXPECT_EQ(insn[1] & 0xF8U, 0x60U) << "a STR (immediate) at the pc";
  }
}

TEST(Mutants, TheConverterStartedBeforeItSettlesReadsTheUnsettledCountWithAReport) {
  const struct {
    const char *image;
    std::uint32_t result;
    std::size_t reports;
  } rows[] = {{"kept", 1000, 0}, {"ADC_NO_WAIT", sim::ChipRules::kUnsettledCount, 1}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.image);
    const auto board = mutant_board(row.image);
    board->set_analog(sim::constant_count(1000));
    std::vector<sim::RuleBreak> seen;
    board->observe_rule_breaks([&seen](const sim::RuleBreak &b) { seen.push_back(b); });
    run_to_done(*board);
    EXPECT_EQ(word_at(*board, symbol(*board, "adc_result")), row.result);
    ASSERT_EQ(seen.size(), row.reports);
    if (!seen.empty()) {
      EXPECT_EQ(seen[0].rule->id, sim::RuleId::adc_unsettled);
      EXPECT_EQ(seen[0].reg, "ADC1_CR2");
    }
  }
}

TEST(Mutants, AHeapLimitTakenFromPspRefusesTheBlockThatMspGrants) {
  const auto kept = mutant_board("kept");
  run_to_done(*kept);
  EXPECT_EQ(word_at(*kept, symbol(*kept, "heap_grant")), symbol(*kept, "heap_start"));

  // PSP holds its reset pattern, an address below SRAM: every block is refused.
  const auto psp = mutant_board("PSP_LIMIT");
  run_to_done(*psp);
  EXPECT_EQ(word_at(*psp, symbol(*psp, "heap_grant")), 0xFFFF'FFFFU);
}

}  // namespace
