// How fast the simulated board runs the firmware: board seconds per wall
// second with everything modelled (ADC1 converting every 1,512 cycles into
// DMA, both 1 kHz tick sources, the console and module ports), and the
// process's peak memory.
//
//   build/host-release/platform/host/bench_board_speed
//
// The board is one per process, so the benchmarks share it: each iteration
// runs the next stretch of board time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "host/host_board.hpp"
#include "sim/board.hpp"

namespace {

long peak_rss_kib() {
  rusage usage{};
  (void)getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Bytes the firmware has sent on the console since the board started; the
// observer that counts them lives as long as the board, so the count does too.
std::uint64_t console_bytes = 0;

// Runs one board stretch per iteration; reports board seconds per wall second.
void run_stretches(benchmark::State &state, sim::Cycles stretch) {
  host::HostBoard &board = host::HostBoard::instance();
  if (board.now() == 0) {
    board.observe_lines([](const sim::LineByte &b) {
      if (b.line == sim::Line::console && b.dir == sim::Direction::tx) {
        ++console_bytes;
      }
    });
  }
  const sim::Cycles start = board.now();
  while (state.KeepRunning()) {
    board.run_for(stretch);
  }
  const double board_seconds = sim::to_seconds(board.now() - start);
  state.counters["board_s_per_wall_s"] = benchmark::Counter(board_seconds, benchmark::Counter::kIsRate);
  state.counters["board_s"] = board_seconds;
  state.counters["adc_conversions"] = static_cast<double>(board.machine().adc1.conversions());
  state.counters["console_bytes"] = static_cast<double>(console_bytes);
  state.counters["peak_rss_KiB"] = static_cast<double>(peak_rss_kib());
}

// The firmware idling between its tasks (LED, sequencer, report, telemetry):
// long stretches, as the runner's --fast mode runs.
void BM_FirmwareLongStretches(benchmark::State &state) { run_stretches(state, sim::milliseconds(500)); }
BENCHMARK(BM_FirmwareLongStretches)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Short stretches, as a runner paced to the wall clock runs: each costs two
// hand-overs between the caller and the firmware's thread.
void BM_FirmwareMillisecondStretches(benchmark::State &state) { run_stretches(state, sim::milliseconds(1)); }
BENCHMARK(BM_FirmwareMillisecondStretches)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();

// The console echo path busy: bytes typed back to back for the whole stretch
// (each is drained at 2 ms per byte, the rest goes through the queue).
void BM_FirmwareConsoleTraffic(benchmark::State &state) {
  host::HostBoard &board = host::HostBoard::instance();
  const std::string text(400, 'x');
  const sim::Cycles start = board.now();
  while (state.KeepRunning()) {
    board.send_to_board(sim::Line::console,
                        {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()}, board.now());
    board.run_for(sim::milliseconds(800));
  }
  const double board_seconds = sim::to_seconds(board.now() - start);
  state.counters["board_s_per_wall_s"] = benchmark::Counter(board_seconds, benchmark::Counter::kIsRate);
  state.counters["peak_rss_KiB"] = static_cast<double>(peak_rss_kib());
}
BENCHMARK(BM_FirmwareConsoleTraffic)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
