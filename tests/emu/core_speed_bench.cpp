// Speed of the emulated core on the test image: a polling loop (with and without the skip) and an interrupt-heavy
// run (an interrupt every 10 us of board time, each handler about 60 instructions).
//
//   build/host-release/tests/emu/bench_emu_speed
#include <benchmark/benchmark.h>

#include <filesystem>

#include "emu/core.hpp"
#include "fake_system.hpp"
#include "minimal_chip.hpp"
#include "scenarios.hpp"

namespace {

constexpr std::uint64_t board_second = 64000000;

void run(benchmark::State &state, std::uint32_t scenario, bool skip, std::uint64_t irq_period, int irq = 16) {
  const emu::Elf elf = emu::Elf::read(emu::test::image("scenarios.elf"));
  std::uint64_t instructions = 0;
  std::uint64_t board = 0;
  while (state.KeepRunning()) {
    state.PauseTiming();  // a fresh board each time; only the run is timed
    emu::test::FakeSystem system;
    system.cpi = 1;
    system.set_word(emu::test::scenario_register, scenario);
    system.pollable_addresses.insert(emu::test::poll_register);
    const std::uint64_t length = board_second / 10;
    if (irq_period != 0) {
      system.every(irq_period, irq_period, length, irq);
    }
    system.set_at(length / 2, emu::test::poll_register, 1);
    emu::Core core(system, emu::Core::Options{skip});
    core.load(elf);
    core.reset();
    state.ResumeTiming();
    core.run_until(length);
    instructions += core.stats().instructions;
    board += core.time();
  }
  state.counters["instructions_per_s"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
  state.counters["board_s_per_s"] =
      benchmark::Counter(static_cast<double>(board) / static_cast<double>(board_second), benchmark::Counter::kIsRate);
}

void polling_loop(benchmark::State &state) { run(state, 8, false, 0); }
void polling_loop_skipped(benchmark::State &state) { run(state, 8, true, 0); }
void interrupt_heavy(benchmark::State &state) { run(state, 0, true, 640); }
// An empty handler every 10 us over a skippable polling loop: the cost of entry, return and the skip alone.
void empty_interrupts(benchmark::State &state) { run(state, 8, true, 640, 22); }

BENCHMARK(polling_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(polling_loop_skipped)->Unit(benchmark::kMillisecond);
BENCHMARK(interrupt_heavy)->Unit(benchmark::kMillisecond);
BENCHMARK(empty_interrupts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
// libunicorn 2.0.1 sends every store through its slow path (it keeps no dirty-page record, so each store looks
// for translated code to invalidate): a loop that stores each pass shows the cost.
void storing_loop(benchmark::State &state) { run(state, 0, true, 0); }
BENCHMARK(storing_loop)->Unit(benchmark::kMillisecond);

// The board image through the starter on a chip of ready flags and SysTick only (no TIM6, no DMA: the foreground
// loop idles and SysTick runs at 1 kHz): one board second a run.
void board_image_idle(benchmark::State &state) {
  if (!std::filesystem::exists(BENCH_FIRMWARE_IMAGE)) {
    state.SkipWithError("build the firmware preset first");
    return;
  }
  const emu::Elf starter = emu::Elf::read(emu::test::image("starter.elf"));
  const emu::Elf product = emu::Elf::read(BENCH_FIRMWARE_IMAGE);
  std::uint64_t board = 0;
  std::uint64_t instructions = 0;
  std::uint64_t skipped = 0;
  while (state.KeepRunning()) {
    state.PauseTiming();
    emu::test::MinimalChip chip;
    emu::Core core(chip, emu::Core::Options{state.range(0) != 0});
    core.load(starter);
    core.load(product);
    core.reset();
    state.ResumeTiming();
    core.run_until(board_second);
    board += core.time();
    instructions += core.stats().instructions;
    skipped += core.stats().skipped_passes;
  }
  state.counters["instructions_per_s"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
  state.counters["board_s_per_s"] =
      benchmark::Counter(static_cast<double>(board) / static_cast<double>(board_second), benchmark::Counter::kIsRate);
  state.counters["skipped_passes"] =
      benchmark::Counter(static_cast<double>(skipped), benchmark::Counter::kAvgIterations);
}
BENCHMARK(board_image_idle)->Arg(0)->Arg(1)->ArgName("skip")->Unit(benchmark::kMillisecond);
