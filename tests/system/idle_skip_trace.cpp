// Writes everything the board shows in 10 s of a busy scenario (console and
// module bytes both ways, pin changes, each with its board time) to a file.
// Run twice, with idle passes skipped and run one by one, the two files must
// be the same (compare_traces.cmake). Built for the host board (HAL_Relax's
// skip of idle loop passes) and, with BENCH_FIRMWARE_IMAGE, for the emulated
// board (the core's skip of identical polling passes).
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/analog.hpp"
#include "sim/board.hpp"

#ifdef BENCH_FIRMWARE_IMAGE
#include "emu/emulated_board.hpp"
#else
#include "host/host_board.hpp"
#endif

namespace {

#ifdef BENCH_FIRMWARE_IMAGE
std::unique_ptr<emu::EmulatedBoard> MakeBoard(bool skip) {
  return std::make_unique<emu::EmulatedBoard>(
      BENCH_FIRMWARE_IMAGE, std::filesystem::path(BENCH_FIRMWARE_IMAGE).replace_filename("starter.elf"),
      emu::EmulatedBoard::Options{.skip_polling = skip});
}
#else
host::HostBoard &MakeBoard(bool skip) {
  host::HostBoard &board = host::HostBoard::instance();
  board.set_idle_skip(skip);
  return board;
}
#endif

int Trace(sim::Board &board, FILE *out) {
  board.observe_lines([out](const sim::LineByte &b) {
    (void)std::fprintf(out, "%llu line %d dir %d byte %d\n", static_cast<unsigned long long>(b.t),
                       static_cast<int>(b.line), static_cast<int>(b.dir), b.byte);
  });
  board.observe_pins([out](const sim::PinChange &c) {
    (void)std::fprintf(out, "%llu pin P%c%d %d\n", static_cast<unsigned long long>(c.t), c.port, c.pin, c.level ? 1 : 0);
  });
  board.set_analog(sim::sine_volts(1.6, 1.0, sim::milliseconds(700)));
  const std::string typed = "hello board\r\n";
  const std::span<const std::uint8_t> typed_bytes{reinterpret_cast<const std::uint8_t *>(typed.data()), typed.size()};
  board.send_to_board(sim::Line::console, typed_bytes, sim::milliseconds(500));
  // More than a queue holds: the overflow path.
  const std::vector<std::uint8_t> burst(1500, 'z');
  board.send_to_board(sim::Line::module, burst, sim::milliseconds(4200));
  board.send_error_to_board(sim::Line::module, sim::RxError::noise, sim::milliseconds(7000));
  board.send_to_board(sim::Line::module, typed_bytes, sim::milliseconds(7100));
  // Uneven stretches: the runs end at odd points of the loop.
  for (unsigned i = 0; i < 40; ++i) {
    board.run_for(sim::milliseconds(250) + sim::Cycles{17} * i);
  }
  // The application's timer counters, read through the board at their
  // symbols: state a wrongly skipped tick would leave different.
  (void)std::fprintf(out, "end %llu", static_cast<unsigned long long>(board.now()));
  for (const char *name : {"LedTimerCnt", "InitTimerCnt", "AdcTimerCnt"}) {
    const std::optional<std::uint32_t> at = board.symbol_address(name);
    const std::optional<std::uint32_t> value = at ? board.peek(*at, 4) : std::nullopt;
    if (!value) {
      (void)std::fprintf(stderr, "the firmware's %s does not answer\n", name);
      return 1;
    }
    (void)std::fprintf(out, " %s %u", name, *value);
  }
  (void)std::fprintf(out, "\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    (void)std::fprintf(stderr, "usage: %s OUTPUT skip|every-pass\n", argv[0]);
    return 2;
  }
#ifdef BENCH_FIRMWARE_IMAGE
  if (!std::filesystem::exists(BENCH_FIRMWARE_IMAGE)) {
    (void)std::fprintf(stderr, "skipped: no board image at %s (cmake --build --preset firmware)\n",
                       BENCH_FIRMWARE_IMAGE);
    return 77;
  }
#endif
  const bool skip = std::string_view(argv[2]) == "skip";
  FILE *out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    return 1;
  }
#ifdef BENCH_FIRMWARE_IMAGE
  const std::unique_ptr<emu::EmulatedBoard> board = MakeBoard(skip);
  const int result = Trace(*board, out);
#else
  const int result = Trace(MakeBoard(skip), out);
#endif
  return std::fclose(out) == 0 ? result : 1;
}
