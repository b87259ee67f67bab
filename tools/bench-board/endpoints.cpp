/*
 * Connects the board's console and module lines to real devices or to the Wi-Fi module model, and
 * hangs their work on the runner's hooks. The hooks hold bare pointers to objects that Parts owns,
 * so the Endpoints object must outlive every call made through RunIo. A link that fails while
 * being opened reaches the caller as a SetupError.
 */
#include "endpoints.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "file_option.hpp"
#include "links/link_error.hpp"
#include "links/serial_link.hpp"
#include "links/tcp_bridge.hpp"
#include "sim/esp_module.hpp"

namespace runner {

// Members are destroyed in reverse order, so the bridge, built on a reference to the model, goes
// before the model does. Keep that order.
struct Endpoints::Parts {
  std::unique_ptr<sim::EspModule> model;
  std::unique_ptr<links::TcpBridge> bridge;
  std::unique_ptr<links::SerialLink> console;
  std::unique_ptr<links::SerialLink> module;
};

namespace {

// A note on stderr. A terminal may be in raw mode (the console on it), where
// a bare line feed would leave the cursor mid-line.
void note(const std::string &text) {
  const char *const end = ::isatty(STDERR_FILENO) != 0 ? "\r\n" : "\n";
  (void)std::fprintf(stderr, "bench-board: %s%s", text.c_str(), end);
}

// A kind other than pty is opened as a device at where.path, so stdio has to be sorted out before
// the call. A pty's LinkError passes through to the constructor, which turns it into a SetupError.
std::unique_ptr<links::SerialLink> open_link(sim::Board &board, sim::Line line, const Endpoint &where) {
  if (where.kind == Endpoint::Kind::pty) {
    auto link = links::SerialLink::open_pty(board, line);
    note(std::string(line == sim::Line::console ? "console" : "module") + " on " + link->name());
    return link;
  }
  // A device's refusal names its option, as every file option's does.
  try {
    return links::SerialLink::open_tty(board, line, where.path);
  } catch (const links::LinkError &e) {
    throw SetupError(file_refusal(line == sim::Line::console ? "--console" : "--module", "tty:" + where.path, e.what()));
  }
}

}  // namespace

Endpoints::Endpoints(sim::Board &board, const Options &options, RunIo &io) : parts_(std::make_unique<Parts>()) {
  try {
    io.console_on_stdio = options.console.kind == Endpoint::Kind::stdio;
    if (!io.console_on_stdio) {
      parts_->console = open_link(board, sim::Line::console, options.console);
      io.between_slices.emplace_back([link = parts_->console.get()](sim::Board &) { link->poll(); });
    }
    switch (options.module.kind) {
      case Endpoint::Kind::model: {
        parts_->model = std::make_unique<sim::EspModule>(board);
        parts_->bridge = std::make_unique<links::TcpBridge>(*parts_->model, options.tcp_port);
        io.between_slices.emplace_back([bridge = parts_->bridge.get()](sim::Board &) {
          // The firmware asks for its server in the middle of a slice, where the bridge only
          // records a failure; here, between slices, it becomes a SetupError.
          if (!bridge->error().empty()) {
            throw SetupError(bridge->error());
          }
          if (const auto port = bridge->take_new_listen()) {
            note("TCP server on 127.0.0.1:" + std::to_string(*port));
          }
          bridge->poll();
        });
        // Only the bridge adds descriptors to wake on; a serial link waits for the next poll
        // between slices.
        io.wake_fds.emplace_back([bridge = parts_->bridge.get()](std::vector<int> &fds) { bridge->wake_fds(fds); });
        io.module_brown_out = [model = parts_->model.get()](sim::Cycles at) { model->brown_out(at); };
        break;
      }
      case Endpoint::Kind::tty:
        parts_->module = open_link(board, sim::Line::module, options.module);
        io.between_slices.emplace_back([link = parts_->module.get()](sim::Board &) { link->poll(); });
        break;
      default:
        break;
    }
  } catch (const links::LinkError &e) {
    throw SetupError(e.what());
  }
}

// Defined here because unique_ptr needs the complete Parts to delete it.
Endpoints::~Endpoints() = default;

}  // namespace runner
