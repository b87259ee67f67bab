// The module model's TCP server on real loopback sockets.
//
// The model asks for a server (AT+CIPSERVER) from the board's context; the
// bridge opens a non-blocking listening socket on 127.0.0.1 at once, with the
// system's longest queue of pending connections, so that a burst of clients
// never waits on a dropped handshake. Between run slices (and, in a paced
// run, as soon as wake_fds() are ready) the runner calls poll(), which
// accepts clients (each gets the model's next free link; a sixth is reset),
// reads what they send into the model (no more than the model takes on that
// link: a flooding client is held back by TCP, and the other links go on)
// and writes out what the firmware sent on their links. A client that goes
// away, even in the middle of a send, is reported to the model as closed.
#ifndef BENCH_LINKS_TCP_BRIDGE_HPP
#define BENCH_LINKS_TCP_BRIDGE_HPP

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/esp_module.hpp"
#include "sim/module_network.hpp"

namespace links {

class TcpBridge final : public sim::ModuleNetwork {
 public:
  // Bytes kept for a client that doesn't read; beyond, the oldest go.
  static constexpr std::size_t kMaxPending = 1 << 20;

  // `port_override`: the port to listen on instead of the one the firmware
  // asks for; 0 takes any free port. Registers itself as the model's network.
  explicit TcpBridge(sim::EspModule &module, std::optional<std::uint16_t> port_override = std::nullopt);
  ~TcpBridge() override;
  TcpBridge(const TcpBridge &) = delete;
  TcpBridge &operator=(const TcpBridge &) = delete;
  TcpBridge(TcpBridge &&) = delete;
  TcpBridge &operator=(TcpBridge &&) = delete;

  bool listen(std::uint16_t port) override;
  void stop() override;
  void send(int link, std::span<const std::uint8_t> data) override;
  void close(int link) override;

  // Call outside Board::run_for, between slices.
  void poll();
  // The descriptors whose readiness poll() would act on: the listening
  // socket, and the clients whose links can take data now.
  void wake_fds(std::vector<int> &fds) const;

  // The port the server listens on now; 0 when none.
  [[nodiscard]] std::uint16_t bound_port() const { return bound_port_; }
  // Once per successful listen: the port, for the runner to print.
  [[nodiscard]] std::optional<std::uint16_t> take_new_listen();
  // Why the last listen failed ("cannot listen on 127.0.0.1:4000: Address
  // already in use"); empty when it didn't.
  [[nodiscard]] const std::string &error() const { return error_; }
  [[nodiscard]] bool client_connected(int link) const;

 private:
  struct Client {
    int fd = -1;
    std::string pending;
    // The peer went away while the model was sending; told at poll().
    bool gone = false;
  };

  void accept_clients();
  void read_client(int link);
  // False when the peer has gone.
  static bool flush(Client &client);
  void drop(int link);

  sim::EspModule &module_;
  std::optional<std::uint16_t> port_override_;
  int listen_fd_ = -1;
  std::uint16_t bound_port_ = 0;
  bool new_listen_ = false;
  std::string error_;
  std::array<Client, sim::EspModule::kLinks> clients_{};
};

}  // namespace links

#endif  // BENCH_LINKS_TCP_BRIDGE_HPP
