// The module model's command parser, fed whatever bytes the fuzzer gives
// from the board's side, while the network side follows a fixed script
// (clients come, send and go at set points). The model must neither crash
// nor break its own accounts: links as the network sees them, sends only
// on linked links and never longer than announced, a backlog within its
// bound, and a line that falls quiet once the board does.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "fake_board.hpp"
#include "sim/esp_module.hpp"

namespace {

using sim::Line;

class ScriptedNetwork final : public sim::ModuleNetwork {
 public:
  bool listen(std::uint16_t) override {
    listening = true;
    return true;
  }
  void stop() override { listening = false; }
  void send(int link, std::span<const std::uint8_t> data) override {
    if (link < 0 || link >= sim::EspModule::kLinks || !open.at(static_cast<std::size_t>(link)) ||
        data.size() > sim::EspModule::kMaxSend || data.empty()) {
      std::abort();
    }
  }
  void close(int link) override {
    if (link < 0 || link >= sim::EspModule::kLinks) {
      std::abort();
    }
    open.at(static_cast<std::size_t>(link)) = false;
  }

  bool listening = false;
  std::array<bool, sim::EspModule::kLinks> open{};
};

void check(const sim::EspModule &module, const ScriptedNetwork &network) {
  for (int link = 0; link < sim::EspModule::kLinks; ++link) {
    // The model may think a link closed before the network hears of it, never
    // the other way round.
    if (module.link_connected(link) && !network.open.at(static_cast<std::size_t>(link))) {
      std::abort();
    }
    if (module.client_data_room(link) > sim::EspModule::kMaxBacklog) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  bench_test::FakeBoard board;
  ScriptedNetwork network;
  sim::EspModule module(board);
  module.set_network(&network);
  board.run_for(sim::milliseconds(300));
  // The firmware's set-up first, so that the fuzzer's bytes meet a server
  // with clients as often as a fresh module.
  if (size > 0 && (data[0] & 1U) != 0) {
    board.transmit(Line::module, "AT+CWMODE=3\r\nAT+CIPMUX=1\r\nAT+CIPSERVER=1,4000\r\n");
    board.run_for(sim::milliseconds(100));
  }

  // The fuzzer's bytes in chunks; between chunks the network's next step.
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  constexpr std::size_t kChunk = 24;
  for (std::size_t at = 0, step = 0; at < bytes.size(); at += kChunk, ++step) {
    switch (step % 6) {
      case 1: {
        const int link = module.on_client_connected();
        if (link >= 0) {
          network.open.at(static_cast<std::size_t>(link)) = true;
        }
        break;
      }
      case 2:
        module.on_client_data(0, std::span(data, std::min<std::size_t>(size, 40)));
        break;
      case 4:
        for (int link = 0; link < sim::EspModule::kLinks; ++link) {
          if (network.open.at(static_cast<std::size_t>(link)) && step % 12 == 4) {
            network.open.at(static_cast<std::size_t>(link)) = false;
            module.on_client_closed(link);
            break;
          }
        }
        break;
      case 5:
        if (step % 30 == 5) {
          module.brown_out(board.now());
        }
        break;
      default:
        break;
    }
    board.transmit(Line::module, bytes.substr(at, kChunk));
    board.run_for(board.transmitter_free_at(Line::module) - board.now() + sim::milliseconds(3));
    check(module, network);
  }
  // Once the board is quiet, so is the module: every reply has a cause.
  board.run_for(sim::seconds(1));
  const std::size_t settled = board.arrivals().size();
  board.run_for(sim::seconds(1));
  if (board.arrivals().size() != settled) {
    std::abort();
  }
  check(module, network);
  return 0;
}
