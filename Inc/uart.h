// Receive queues of the console and module ports, and the module transmit path.
#ifndef BENCH_UART_H
#define BENCH_UART_H

#include <cstdint>

#include "hal.h"

#define UART_QUEUE_SIZE 1024

// A ring filled by one-byte DMA receptions. `head` is the slot the armed
// reception writes next, `tail` the oldest unread byte, `data` the unread
// count (at most UART_QUEUE_SIZE - 1, so Buffer[head] is never unread).
// The three fields are shared with interrupt context: whole words, volatile.
typedef struct {
  volatile int32_t head;
  volatile int32_t tail;
  volatile int32_t data;
  uint8_t Buffer[UART_QUEUE_SIZE];
} UARTQUEUE, *pUARTQUEUE;

extern UARTQUEUE TerminalQueue;
extern UARTQUEUE WifiQueue;

extern "C" {
void InitUartQueue(UART_HandleTypeDef *huart, pUARTQUEUE pQueue);
void GetDataFromUartQueue(UART_HandleTypeDef *huart);
void Uart2_Data_Send(uint8_t *data, uint8_t size);
}

#endif  // BENCH_UART_H
