// Writes everything the board shows in 10 s of a busy scenario (console and
// module bytes both ways, pin changes, each with its board time) to a file.
// Run twice, with the idle loop's passes skipped and run one by one, the two
// files must be the same (compare_traces.cmake).
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hal.h"
#include "host/host_board.hpp"
#include "sim/analog.hpp"

int main(int argc, char **argv) {
  if (argc != 3) {
    (void)std::fprintf(stderr, "usage: %s OUTPUT skip|every-pass\n", argv[0]);
    return 2;
  }
  host::HostBoard &board = host::HostBoard::instance();
  board.set_idle_skip(std::string_view(argv[2]) == "skip");
  FILE *out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    return 1;
  }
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
  (void)std::fprintf(out, "end %llu tick %u\n", static_cast<unsigned long long>(board.now()), HAL_GetTick());
  return std::fclose(out) == 0 ? 0 : 1;
}
