// How fast the emulated board runs the board image, and the figures only it
// gives (the runner's --stats), at rest and under a console flood at the full
// line rate. Every instruction of every handler runs; only identical passes
// of a polling loop are skipped (as in the runner).
//
//   build/host-release/tools/bench-board/bench/bench_emulated_speed
//
// BENCH_FIRMWARE_IMAGE in the environment names another image (with its
// starter.elf beside it), for a build copied away from its tree.
//
// Each iteration starts a fresh board from reset (not timed) and runs
// kBoardSeconds of board time in the runner's --fast slices; after all runs
// the --stats figures of each benchmark's last iteration are printed.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulated.hpp"
#include "runner.hpp"
#include "sim/esp_module.hpp"

namespace {

constexpr sim::Cycles kBoardSeconds = sim::seconds(3);
// Back to back from 0.1 s to the end of the run: more than the receive queue
// holds, so the firmware's overflow path runs from about 0.2 s on.
constexpr std::size_t kFlood = (kBoardSeconds - sim::milliseconds(100)) / sim::kDeviceCharacter;
// Back to back, fewer than the queue holds (1023): the normal receive path only.
constexpr std::size_t kBurst = 900;

// Each benchmark's --stats text, printed once all have run.
std::map<std::string, std::string> &figures_text() {
  static std::map<std::string, std::string> texts;
  return texts;
}

std::string firmware_image() {
  const char *path = std::getenv("BENCH_FIRMWARE_IMAGE");  // NOLINT(concurrency-mt-unsafe): no thread sets it
  return path != nullptr ? path : BENCH_FIRMWARE_IMAGE;
}

long peak_rss_kib() {
  rusage usage{};
  (void)getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

const runner::HandlerFigures *handler(const runner::EmulatedFigures &f, int exception) {
  const auto it = std::find_if(f.handlers.begin(), f.handlers.end(),
                               [exception](const runner::HandlerFigures &h) { return h.exception == exception; });
  return it != f.handlers.end() ? &*it : nullptr;
}

double per_entry(const runner::HandlerFigures *h) {
  return h == nullptr ? 0.0 : static_cast<double>(h->instructions) / static_cast<double>(h->entries);
}

// The runner's default board (the module model on the module line), with
// `console_bytes` back to back on the console line from 0.1 s on.
void run_image(benchmark::State &state, const char *name, std::size_t console_bytes) {
  runner::Options options;
  options.image_path = firmware_image();
  double board_seconds = 0;
  std::string figures;
  while (state.KeepRunning()) {
    state.PauseTiming();
    std::unique_ptr<emu::EmulatedBoard> board = runner::open_emulated_board(options);
    const runner::EmulatedStats stats(*board);
    const sim::EspModule module(*board);
    if (console_bytes > 0) {
      const std::vector<std::uint8_t> bytes(console_bytes, 'x');
      board->send_to_board(sim::Line::console, bytes, sim::milliseconds(100));
    }
    state.ResumeTiming();
    while (board->now() < kBoardSeconds) {
      board->run_for(std::min(runner::kFastSlice, kBoardSeconds - board->now()));
    }
    state.PauseTiming();
    board_seconds += sim::to_seconds(board->now());
    const runner::EmulatedFigures f = stats.figures();
    figures = runner::format_figures(f);
    state.counters["handler_share_pct"] = 100.0 * f.handler_share;
    state.counters["adc_dma_instr_per_entry"] = per_entry(handler(f, emu::exc::irq0 + sim::kIrqDma1Channel1));
    state.counters["console_rx_instr_per_entry"] = per_entry(handler(f, emu::exc::irq0 + sim::kIrqDma1Channel1 + 4));
    state.counters["console_rearm_worst_us"] = sim::to_us(f.console_rearm.worst);
    state.counters["stack_used_B"] = f.memory ? f.memory->stack_used() : 0.0;
    state.ResumeTiming();
  }
  state.counters["board_s_per_wall_s"] = benchmark::Counter(board_seconds, benchmark::Counter::kIsRate);
  state.counters["peak_rss_KiB"] = static_cast<double>(peak_rss_kib());
  figures_text()[name] = figures;
}

void BM_ImageAtRest(benchmark::State &state) { run_image(state, "1 at rest", 0); }
BENCHMARK(BM_ImageAtRest)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_ImageUnderConsoleBurst(benchmark::State &state) { run_image(state, "2 console burst of 900 bytes (the queue holds 1023)", kBurst); }
BENCHMARK(BM_ImageUnderConsoleBurst)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_ImageUnderConsoleFlood(benchmark::State &state) { run_image(state, "3 console flood at the full line rate, 0.1 s to the end", kFlood); }
BENCHMARK(BM_ImageUnderConsoleFlood)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  (void)benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto &[name, text] : figures_text()) {
    (void)std::printf("\n%s, last iteration:\n%s", name.c_str(), text.c_str());
  }
  return 0;
}
