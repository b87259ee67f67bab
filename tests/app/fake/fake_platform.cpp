/*
 * Stands in for the UART, interrupt and delay calls by appending an event for each to a shared
 * list, with both queues' fields as they stood on entry. Port state lives in a map keyed by handle
 * address: arming a reception stores its target there, and delivering a byte uses that target up
 * before running the callback, so the callback can arm the next one. Both stores outlive a test,
 * so each test has to reset them first.
 */
#include "fake_platform.hpp"

#include <sys/types.h>

#include <cstdio>
#include <map>
#include <stdexcept>

#include "main.h"
#include "uart.h"

// The handles the application's queues use.
UART_HandleTypeDef huart1;
UART_HandleTypeDef huart2;
UART_HandleTypeDef huart4;

namespace fake {
namespace {

std::map<const UART_HandleTypeDef *, PortState> &ports() {
  static std::map<const UART_HandleTypeDef *, PortState> states;
  return states;
}

QueueFields Fields(const UARTQUEUE &q) { return {q.head, q.tail, q.data}; }

// The reference points into the vector, so callers fill it in before anything else is recorded:
// the next push_back may move the elements.
Event &Record(Kind kind) {
  Event e;
  e.kind = kind;
  e.terminal = Fields(TerminalQueue);
  e.wifi = Fields(WifiQueue);
  events().push_back(std::move(e));
  return events().back();
}

ssize_t WriteCaptured(void * /*cookie*/, const char *buf, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    // One event per byte however the stream groups them, so printing two characters gives two
    // events.
    Record(Kind::console_out).bytes = {static_cast<std::uint8_t>(buf[i])};
  }
  return static_cast<ssize_t>(size);
}

}  // namespace

std::vector<Event> &events() {
  static std::vector<Event> record;
  return record;
}

PortState &port_state(const UART_HandleTypeDef *huart) { return ports()[huart]; }

void reset() {
  events().clear();
  ports().clear();
}

void deliver(UART_HandleTypeDef *huart, std::uint8_t byte) {
  PortState &port = port_state(huart);
  if (port.armed_at == nullptr) {
    throw std::logic_error("byte delivered to a port with no reception armed");
  }
  *port.armed_at = byte;
  // Disarmed before the callback: with the old address still set, the callback's own arm would be
  // refused with HAL_BUSY and counted.
  port.armed_at = nullptr;
  HAL_UART_RxCpltCallback(huart);
}

CapturedStdout::CapturedStdout() : saved_(stdout) {
  const cookie_io_functions_t io{.read = nullptr, .write = WriteCaptured, .seek = nullptr, .close = nullptr};
  capture_ = fopencookie(nullptr, "w", io);
  if (capture_ == nullptr) {
    throw std::runtime_error("fopencookie failed");
  }
  (void)setvbuf(capture_, nullptr, _IONBF, 0);
  stdout = capture_;
}

CapturedStdout::~CapturedStdout() {
  // Put back first, so stdout does not name a closed stream.
  stdout = saved_;
  (void)fclose(capture_);
}

}  // namespace fake

extern "C" {

HAL_StatusTypeDef HAL_UART_Receive_DMA(UART_HandleTypeDef *huart, uint8_t *pData, uint16_t Size) {
  fake::Event &e = fake::Record(fake::Kind::arm_rx);
  e.port = huart;
  e.address = pData;
  e.value = Size;
  fake::PortState &port = fake::port_state(huart);
  if (port.armed_at != nullptr) {
    // A refused arm leaves the earlier target in place, though its event is already recorded.
    ++port.refused_arms;
    return HAL_BUSY;
  }
  port.armed_at = pData;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, const uint8_t *pData, uint16_t Size,
                                    uint32_t Timeout) {
  fake::Event &e = fake::Record(fake::Kind::transmit);
  e.port = huart;
  e.address = pData;
  // Copied during the call, because a later reception may overwrite the queue slot at pData.
  e.bytes.assign(pData, pData + Size);
  e.value = Timeout;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit_DMA(UART_HandleTypeDef *huart, const uint8_t *pData, uint16_t Size) {
  fake::Event &e = fake::Record(fake::Kind::transmit_dma);
  e.port = huart;
  e.address = pData;
  e.bytes.assign(pData, pData + Size);
  return HAL_OK;
}

void HAL_NVIC_DisableIRQ(IRQn_Type IRQn) { fake::Record(fake::Kind::irq_disable).value = static_cast<uint32_t>(IRQn); }

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) { fake::Record(fake::Kind::irq_enable).value = static_cast<uint32_t>(IRQn); }

void HAL_Delay(uint32_t Delay) { fake::Record(fake::Kind::delay).value = Delay; }


// The console write that main supplies: a blocking transmit on the console
// port with its 10 ms timeout, every byte reported as written.
int _write(int file, uint8_t *ptr, uint16_t len) {
  (void)file;
  (void)HAL_UART_Transmit(&huart1, ptr, len, 10);
  return len;
}

}  // extern "C"
