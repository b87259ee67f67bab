// What the Wi-Fi module model needs from the network behind its soft access
// point: a TCP server socket and the connections it accepted. A fake in the
// board-time tests; real loopback sockets in the runner.
#ifndef BENCH_SIM_MODULE_NETWORK_HPP
#define BENCH_SIM_MODULE_NETWORK_HPP

#include <cstdint>
#include <span>

namespace sim {

// The model calls these from the board's context (inside Board::run_for).
// The network answers through the model's on_client_* entry points, which it
// calls outside run_for, between slices.
class ModuleNetwork {
 public:
  virtual ~ModuleNetwork() = default;
  // Starts accepting connections for a server on `port`; false when the
  // port can't be had (the model then answers ERROR).
  virtual bool listen(std::uint16_t port) = 0;
  // Stops accepting; connections already open stay open.
  virtual void stop() = 0;
  // Bytes the firmware sent on `link` (0 to 4).
  virtual void send(int link, std::span<const std::uint8_t> data) = 0;
  // The module closed `link` (AT+CIPCLOSE, restart).
  virtual void close(int link) = 0;
};

}  // namespace sim

#endif  // BENCH_SIM_MODULE_NETWORK_HPP
