// The board's lines beyond the runner's own standard input and output: the
// Wi-Fi module model with its TCP server on loopback, pseudo-terminals and
// serial devices.
#ifndef BENCH_BOARD_ENDPOINTS_HPP
#define BENCH_BOARD_ENDPOINTS_HPP

#include <memory>

#include "options.hpp"
#include "runner.hpp"
#include "sim/board.hpp"

namespace runner {

// Opens what `options` ask for on both lines, wires it to `board` and adds
// its work between slices to `io` (which it also tells whether the console
// stays on standard input and output). Say-so lines (a pseudo-terminal's
// name, the port a server listens on) go to stderr. Throws SetupError when a
// device or a port can't be had, then or later in the run.
class Endpoints {
 public:
  Endpoints(sim::Board &board, const Options &options, RunIo &io);
  Endpoints(const Endpoints &) = delete;
  Endpoints &operator=(const Endpoints &) = delete;
  ~Endpoints();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace runner

#endif  // BENCH_BOARD_ENDPOINTS_HPP
