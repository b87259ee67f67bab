// What scripted events cost: parsing a script, and the runner's whole run
// with n events spread over 100 s of board time (a child process: wall time
// and peak memory). The cost should grow no faster than n log n.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "run_child.hpp"
#include "script.hpp"

namespace {

// `n` events evenly over `seconds` of board time, alternating lines.
std::string script_of(std::int64_t n, double seconds) {
  std::string text;
  char line[64];
  for (std::int64_t i = 0; i < n; ++i) {
    (void)std::snprintf(line, sizeof line, "%.6f %s \"a\"\n", seconds * static_cast<double>(i) / static_cast<double>(n),
                        i % 2 == 0 ? "console" : "module");
    text += line;
  }
  return text;
}

void BM_ParseScript(benchmark::State &state) {
  const std::string text = script_of(state.range(0), 100.0);
  while (state.KeepRunning()) {
    benchmark::DoNotOptimize(runner::parse_script(text, "bench"));
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseScript)->RangeMultiplier(10)->Range(1000, 1'000'000)->Unit(benchmark::kMillisecond)->Complexity();

// The runner, --fast --for 100 --module none, with the script as --input.
void BM_RunnerWithScriptedEvents(benchmark::State &state) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("bench-script-" + std::to_string(::getpid()) + ".txt");
  {
    std::FILE *f = std::fopen(path.c_str(), "w");
    const std::string text = script_of(state.range(0), 100.0);
    (void)std::fwrite(text.data(), 1, text.size(), f);
    (void)std::fclose(f);
  }
  bench::ChildResult result;
  while (state.KeepRunning()) {
    bench::ChildRun run = bench::start_child(
        {BENCH_BOARD_EXE, "--fast", "--for", "100", "--module", "none", "--input", path.string()});
    result = bench::wait_child(run);
    state.SetIterationTime(result.wall_seconds);
  }
  std::filesystem::remove(path);
  if (result.status != 0) {
    state.SkipWithError("the runner failed");
  }
  state.counters["wall_s"] = result.wall_seconds;
  state.counters["peak_rss_MiB"] = result.peak_rss_mib;
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RunnerWithScriptedEvents)
    ->Arg(0)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
