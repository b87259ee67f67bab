#include "board_under_test.hpp"

#ifdef BENCH_FIRMWARE_IMAGE
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "emu/emulated_board.hpp"
#include "emu/insight/coverage_watch.hpp"
#else
#include "host/host_board.hpp"
#endif

namespace systest {

#ifdef BENCH_FIRMWARE_IMAGE
sim::Board &board_under_test() {
  static const std::unique_ptr<emu::EmulatedBoard> made = [] {
    if (!std::filesystem::exists(BENCH_FIRMWARE_IMAGE)) {
      (void)std::fputs("skipped: no board image at " BENCH_FIRMWARE_IMAGE
                       " (build it first: cmake --preset firmware && cmake --build --preset firmware)\n",
                       stderr);
      std::exit(kSkippedExit);  // NOLINT(concurrency-mt-unsafe): one thread, before the board exists
    }
    return std::make_unique<emu::EmulatedBoard>(BENCH_FIRMWARE_IMAGE);
  }();
  // tools/coverage's record of what the image ran; ends (and is written) before the board.
  static const auto coverage = emu::insight::watch_coverage_if_asked(made->core(), BENCH_FIRMWARE_IMAGE);
  return *made;
}
#else
sim::Board &board_under_test() { return host::HostBoard::instance(); }
#endif

}  // namespace systest
