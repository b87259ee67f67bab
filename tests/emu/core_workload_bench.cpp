// Speed of the emulated core on two purpose-built images, through Core's public API only, so the same figures come
// from any core behind it:
//  - crc16: straight computation (a bitwise CRC-16 over 256 bytes, pass after pass): guest instructions a wall
//    second;
//  - systick_interrupts: SysTick every 1,500 core clocks at 64 MHz, a 50-instruction handler, the thread idle
//    between ticks (asleep in WFI, or polling a status register as the firmware does): interrupts a wall second.
// Each iteration is a fresh core from reset (not timed) running one board second. A run that did not do the work
// (a wrong CRC, ticks missing, a fault) is reported as an error instead of a figure.
//
//   build/host-release/tests/emu/bench_emu_workload
//
// EMU_TEST_IMAGES in the environment names another folder of test images (a copied build's).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "emu/core.hpp"
#include "scenarios.hpp"
#include "workloads.hpp"

namespace {

using emu::test::expected_crc;
using emu::test::sram_word;
using emu::test::TickingChip;

constexpr std::uint64_t board_second = 64000000;

void crc16(benchmark::State &state) {
  const emu::Elf elf = emu::Elf::read(emu::test::image("crc16.elf"));
  std::uint64_t instructions = 0;
  std::uint64_t board = 0;
  while (state.KeepRunning()) {
    state.PauseTiming();
    TickingChip chip(0);
    emu::Core core(chip, emu::Core::Options{});
    core.load(elf);
    core.reset();
    state.ResumeTiming();
    const emu::Stop stop = core.run_until(board_second);
    state.PauseTiming();
    instructions += core.stats().instructions;
    board += core.time();
    if (stop != emu::Stop::deadline || sram_word(core, emu::test::crc_passes) == 0 ||
        sram_word(core, emu::test::crc_result) != expected_crc()) {
      state.SkipWithError("the image did not compute its CRC");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["guest_instructions_per_s"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
  state.counters["board_s_per_s"] =
      benchmark::Counter(static_cast<double>(board) / static_cast<double>(board_second), benchmark::Counter::kIsRate);
}

void systick_interrupts(benchmark::State &state) {
  const emu::Elf elf = emu::Elf::read(emu::test::image("systick.elf"));
  std::uint64_t interrupts = 0;
  std::uint64_t board = 0;
  double per_entry = 0;
  while (state.KeepRunning()) {
    state.PauseTiming();
    TickingChip chip(static_cast<std::uint32_t>(state.range(0)));
    emu::Core core(chip, emu::Core::Options{});
    core.load(elf);
    core.reset();
    state.ResumeTiming();
    const emu::Stop stop = core.run_until(board_second);
    state.PauseTiming();
    const emu::ExceptionCounters &tick = core.stats().exceptions[emu::exc::systick];
    interrupts += tick.entries;
    board += core.time();
    per_entry = tick.entries == 0 ? 0.0 : static_cast<double>(tick.instructions) / static_cast<double>(tick.entries);
    // A tick every 1,500 cycles from the first few instructions on; the handler counts its own entries.
    const std::uint64_t due = core.time() / emu::test::tick_period;
    if (stop != emu::Stop::deadline || tick.entries + 2 < due || tick.entries > due ||
        sram_word(core, emu::test::tick_count) != tick.entries) {
      state.SkipWithError("the ticks the board time holds were not all taken");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["interrupts_per_s"] =
      benchmark::Counter(static_cast<double>(interrupts), benchmark::Counter::kIsRate);
  state.counters["board_s_per_s"] =
      benchmark::Counter(static_cast<double>(board) / static_cast<double>(board_second), benchmark::Counter::kIsRate);
  state.counters["handler_instructions"] = per_entry;
}

BENCHMARK(crc16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(systick_interrupts)->Arg(0)->Arg(1)->ArgName("polling")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
