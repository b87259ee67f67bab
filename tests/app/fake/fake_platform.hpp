// A recording fake of the platform operations the receive queues call, with
// the console (standard output) captured. Every call becomes an event, with a
// snapshot of both queues' fields at the moment of the call, so a test can see
// what happened in which order and what the queues held meanwhile.
#ifndef BENCH_TESTS_FAKE_PLATFORM_HPP
#define BENCH_TESTS_FAKE_PLATFORM_HPP

#include <cstdint>
#include <cstdio>
#include <vector>

#include "hal.h"

namespace fake {

struct QueueFields {
  std::int32_t head;
  std::int32_t tail;
  std::int32_t data;
  bool operator==(const QueueFields &) const = default;
};

enum class Kind : std::uint8_t {
  arm_rx,        // HAL_UART_Receive_DMA
  transmit,      // HAL_UART_Transmit
  transmit_dma,  // HAL_UART_Transmit_DMA
  irq_disable,   // HAL_NVIC_DisableIRQ
  irq_enable,    // HAL_NVIC_EnableIRQ
  delay,         // HAL_Delay
  console_out,   // a byte through standard output
};

struct Event {
  Kind kind = Kind::arm_rx;
  const UART_HandleTypeDef *port = nullptr;
  const std::uint8_t *address = nullptr;  // reception target or transmit data
  std::vector<std::uint8_t> bytes;        // transmitted or printed bytes
  std::uint32_t value = 0;                // size of a reception, IRQ number, delay ms, timeout
  QueueFields terminal{};
  QueueFields wifi{};
};

// The platform's view of one port's reception.
struct PortState {
  std::uint8_t *armed_at = nullptr;
  int refused_arms = 0;  // arms while already armed: the platform refuses them
};

// Everything recorded since the last reset().
std::vector<Event> &events();
PortState &port_state(const UART_HandleTypeDef *huart);

// Clears the record and the port states.
void reset();

// What one DMA reception does: store `byte` at the armed address, end the
// reception and call the reception-complete callback. The port must be armed.
void deliver(UART_HandleTypeDef *huart, std::uint8_t byte);

// Standard output captured into console_out events while it lives.
class CapturedStdout {
 public:
  CapturedStdout();
  ~CapturedStdout();
  CapturedStdout(const CapturedStdout &) = delete;
  CapturedStdout &operator=(const CapturedStdout &) = delete;

 private:
  FILE *saved_;
  FILE *capture_;
};

}  // namespace fake

#endif  // BENCH_TESTS_FAKE_PLATFORM_HPP
