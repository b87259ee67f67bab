#include "uart.h"

#include <cstdio>

#include "main.h"

UARTQUEUE TerminalQueue;
UARTQUEUE WifiQueue;

namespace {

bool IsModulePort(const UART_HandleTypeDef *huart) { return huart->Instance == USART2; }

// Everything that is not the module port is the console port.
pUARTQUEUE QueueOf(const UART_HandleTypeDef *huart) {
  return IsModulePort(huart) ? &WifiQueue : &TerminalQueue;
}

UART_HandleTypeDef *PortOf(const UART_HandleTypeDef *huart) {
  return IsModulePort(huart) ? &huart2 : &huart1;
}

// The interrupt that runs the producer of a port: its receive DMA channel.
IRQn_Type ReceiveIrqOf(const UART_HandleTypeDef *huart) {
  return IsModulePort(huart) ? DMA1_Channel6_IRQn : DMA1_Channel5_IRQn;
}

int32_t Next(int32_t index) { return (index + 1 == UART_QUEUE_SIZE) ? 0 : index + 1; }

void ArmReception(UART_HandleTypeDef *huart, pUARTQUEUE queue) {
  (void)HAL_UART_Receive_DMA(PortOf(huart), &queue->Buffer[queue->head], 1);
}

}  // namespace

void InitUartQueue(UART_HandleTypeDef *huart, pUARTQUEUE pQueue) {
  pQueue->tail = 0;
  pQueue->head = 0;
  pQueue->data = 0;
  ArmReception(huart, pQueue);
}

// Producer, in the port's receive DMA interrupt: the new byte is already in
// Buffer[head]. Nothing here may wait on the tick, which stands still.
void HAL_UART_RxCpltCallback(UART_HandleTypeDef *huart) {
  UARTQUEUE *const queue = QueueOf(huart);
  queue->head = Next(queue->head);
  queue->data = queue->data + 1;
  if (queue->data >= UART_QUEUE_SIZE) {
    // Full: the oldest byte goes to the console now, without the loop's pause.
    // It goes to the console's own write rather than through stdout, so a
    // loop write that this interrupt has cut into keeps its stream state; if
    // that write holds the port, the port refuses this byte and it is lost.
    uint8_t oldest = queue->Buffer[queue->tail];
    queue->tail = Next(queue->tail);
    queue->data = queue->data - 1;
    (void)_write(1, &oldest, 1);
  }
  ArmReception(huart, queue);
}

// A receive error (framing, noise, overrun) ends the armed reception. The byte
// in error is lost; arming again keeps the port alive, so a glitch on the line
// (a module's boot log at another baud rate) does not end reception for good.
void HAL_UART_ErrorCallback(UART_HandleTypeDef *huart) {
  if (huart->Instance != USART1 && huart->Instance != USART2) {
    return;
  }
  ArmReception(huart, QueueOf(huart));
}

// Consumer, in the loop; called only while the queue holds unread bytes.
void GetDataFromUartQueue(UART_HandleTypeDef *huart) {
  UARTQUEUE *const queue = QueueOf(huart);
  const IRQn_Type irq = ReceiveIrqOf(huart);

  // The producer's overflow removal must not take the same byte, and `data`
  // must change whole: hold this port's reception interrupt off meanwhile.
  HAL_NVIC_DisableIRQ(irq);
  const uint8_t byte = queue->Buffer[queue->tail];
  queue->tail = Next(queue->tail);
  queue->data = queue->data - 1;
  HAL_NVIC_EnableIRQ(irq);

  (void)putchar(byte);
  HAL_Delay(1);
}

void Uart2_Data_Send(uint8_t *data, uint8_t size) { (void)HAL_UART_Transmit_DMA(&huart2, data, size); }
