// The runner built without the links library: only the console on standard
// input and output, and nothing on the module line.
#include "endpoints.hpp"

namespace runner {

struct Endpoints::Parts {};

Endpoints::Endpoints(sim::Board &, const Options &options, RunIo &io) {
  if (options.console.kind != Endpoint::Kind::stdio ||
      (options.module.kind != Endpoint::Kind::model && options.module.kind != Endpoint::Kind::none)) {
    throw SetupError("this bench-board was built without real lines (pty, tty)");
  }
  io.console_on_stdio = true;
}

Endpoints::~Endpoints() = default;

}  // namespace runner
