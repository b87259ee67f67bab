// The receive queue (Src/uart.cpp) between its producer and its consumer,
// on a small host harness that plays the platform: the fuzzer's bytes say
// how many bytes arrive at each point where the chip could take the port's
// reception interrupt, when a damaged character ends a reception, and when
// the loop drains. After every step the queue must keep its invariants and
// agree with a plain model of the rules:
//   - head and tail in 0..1023, data in 0..1023, head == tail + data (mod 1024);
//   - reception armed at Buffer[head] whenever no producer runs;
//   - the unread bytes are the model's, oldest first;
//   - every byte written to the console is the model's oldest, in order; an
//     overflow write while the loop's own write holds the port is refused.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "main.h"
#include "uart.h"

UART_HandleTypeDef huart1;
UART_HandleTypeDef huart2;
UART_HandleTypeDef huart4;

namespace {

// What the fuzzer says, a byte at a time; zeros once it has said all.
struct Script {
  const std::uint8_t *data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
  std::uint8_t take() { return at < size ? data[at++] : 0; }
  [[nodiscard]] bool done() const { return at >= size; }
};

// The model of the unread bytes: a plain ring, oldest first.
class Model {
 public:
  void push_back(std::uint8_t b) {
    bytes_.at((first_ + count_) % bytes_.size()) = b;
    ++count_;
  }
  void pop_front() {
    first_ = (first_ + 1) % bytes_.size();
    --count_;
  }
  [[nodiscard]] std::uint8_t operator[](std::size_t i) const { return bytes_.at((first_ + i) % bytes_.size()); }
  [[nodiscard]] std::uint8_t front() const { return (*this)[0]; }
  [[nodiscard]] std::uint8_t back() const { return (*this)[count_ - 1]; }
  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }

 private:
  std::array<std::uint8_t, 2 * UART_QUEUE_SIZE> bytes_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

struct Harness {
  Script script;
  std::uint8_t *armed_at = nullptr;  // the console port's reception
  bool irq_masked = false;
  int pending = 0;             // arrivals held off while the interrupt is masked
  bool loop_writing = false;   // the loop's console write holds the port
  bool in_producer = false;
  std::uint8_t next_byte = 0;  // what arrives next
  Model model;
  std::deque<std::uint8_t> drain_expected;  // removed by the loop, not yet written
  std::uint64_t checks = 0;
};

Harness h;

[[noreturn]] void broken() { std::abort(); }

void check_queue() {
  const UARTQUEUE &q = TerminalQueue;
  if (q.head < 0 || q.head >= UART_QUEUE_SIZE || q.tail < 0 || q.tail >= UART_QUEUE_SIZE || q.data < 0 ||
      q.data >= UART_QUEUE_SIZE || q.head != (q.tail + q.data) % UART_QUEUE_SIZE) {
    broken();
  }
  if (h.armed_at != &TerminalQueue.Buffer[q.head]) {
    broken();
  }
  if (static_cast<std::size_t>(q.data) != h.model.size()) {
    broken();
  }
  // The ends, where the two sides write and read, at every step; the whole
  // of the unread bytes now and then (a full queue is 1023 compares).
  const auto slot = [&](std::size_t i) { return q.Buffer[(static_cast<std::size_t>(q.tail) + i) % UART_QUEUE_SIZE]; };
  if (!h.model.empty() && (slot(0) != h.model.front() || slot(h.model.size() - 1) != h.model.back())) {
    broken();
  }
  if (++h.checks % 1024 == 0) {
    for (std::size_t i = 0; i < h.model.size(); ++i) {
      if (slot(i) != h.model[i]) {
        broken();
      }
    }
  }
}

// One byte completes on the line: DMA stores it where reception is armed and
// the channel's interrupt runs the producer.
void arrive() {
  const std::uint8_t byte = h.next_byte++;
  if (h.armed_at == nullptr) {
    return;  // not armed: the byte is lost, as the rules say (never here)
  }
  *h.armed_at = byte;
  h.armed_at = nullptr;
  h.model.push_back(byte);
  h.in_producer = true;
  HAL_UART_RxCpltCallback(&huart1);
  h.in_producer = false;
  check_queue();
}

// A damaged character ends the armed reception; the error callback runs.
void damaged() {
  if (h.armed_at == nullptr) {
    return;
  }
  h.armed_at = nullptr;
  h.in_producer = true;
  HAL_UART_ErrorCallback(&huart1);
  h.in_producer = false;
  check_queue();
}

// A point where the port's interrupt may be taken: the fuzzer says how often.
void interrupt_point(unsigned most) {
  const unsigned what = h.script.take();
  if ((what & 0x80U) != 0) {
    damaged();
  }
  for (unsigned n = what % (most + 1); n > 0; --n) {
    if (h.irq_masked) {
      ++h.pending;
    } else {
      arrive();
    }
  }
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_UART_Receive_DMA(UART_HandleTypeDef *huart, uint8_t *pData, uint16_t Size) {
  if (huart != &huart1 || Size != 1 || h.armed_at != nullptr) {
    broken();  // the queue arms one byte at a time, on its own port, once
  }
  h.armed_at = pData;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, const uint8_t *pData, uint16_t Size,
                                    uint32_t /*Timeout*/) {
  if (huart != &huart1 || Size != 1) {
    broken();
  }
  if (h.in_producer) {
    // The overflow write: the oldest byte, refused while the loop writes.
    if (h.model.empty() || h.model.front() != *pData) {
      broken();
    }
    h.model.pop_front();
    return h.loop_writing ? HAL_BUSY : HAL_OK;
  }
  if (h.drain_expected.empty() || h.drain_expected.front() != *pData) {
    broken();
  }
  h.drain_expected.pop_front();
  h.loop_writing = true;
  check_queue();
  interrupt_point(3);  // bytes that arrive during the character
  h.loop_writing = false;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit_DMA(UART_HandleTypeDef *, const uint8_t *, uint16_t) { return HAL_OK; }

void HAL_NVIC_DisableIRQ(IRQn_Type IRQn) {
  if (IRQn != DMA1_Channel5_IRQn || h.irq_masked) {
    broken();
  }
  h.irq_masked = true;
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
  if (IRQn != DMA1_Channel5_IRQn || !h.irq_masked) {
    broken();
  }
  // The removal step is done: the loop holds the oldest byte.
  if (h.model.empty()) {
    broken();
  }
  h.drain_expected.push_back(h.model.front());
  h.model.pop_front();
  h.irq_masked = false;
  check_queue();
  // Held-off arrivals are taken now; at most one, since the interrupt has
  // one pending bit and DMA stored just one byte.
  if (h.pending > 0) {
    h.pending = 0;
    arrive();
  }
}

void HAL_Delay(uint32_t) {
  check_queue();
  interrupt_point(30);  // a 1 to 2 ms pause: up to 23 bytes at full rate
}

int _write(int, uint8_t *ptr, uint16_t len) {
  (void)HAL_UART_Transmit(&huart1, ptr, len, 10);
  return len;
}

}  // extern "C"

namespace {

ssize_t to_console(void *, const char *buffer, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    auto byte = static_cast<std::uint8_t>(buffer[i]);
    (void)_write(1, &byte, 1);
  }
  return static_cast<ssize_t>(size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static FILE *const console = [] {
    FILE *f = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, to_console, nullptr, nullptr});
    (void)setvbuf(f, nullptr, _IONBF, 0);
    return f;
  }();
  h = Harness{};
  h.script = Script{data, size, 0};
  huart1.Instance = USART1;
  huart2.Instance = USART2;
  huart4.Instance = UART4;
  FILE *const saved = stdout;
  stdout = console;
  InitUartQueue(&huart1, &TerminalQueue);
  check_queue();
  // The loop: drains while there is something, else bytes arrive.
  while (!h.script.done()) {
    const unsigned op = h.script.take();
    if ((op & 3U) != 0 || TerminalQueue.data <= 0) {
      // Runs of arrivals, long enough to fill the queue now and then.
      for (unsigned n = (op >> 2U) * 17 + 1; n > 0; --n) {
        arrive();
      }
    } else {
      while (TerminalQueue.data > 0 && !h.script.done()) {
        GetDataFromUartQueue(&huart1);
      }
    }
  }
  stdout = saved;
  if (!h.drain_expected.empty()) {
    std::abort();  // a removed byte never written
  }
  return 0;
}
