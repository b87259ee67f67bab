// Serial ports: set-up, blocking transmit, DMA transmit, one-shot DMA
// reception, and the port interrupt (transmit complete, receive errors).
//
// The transmit side (gState) and the receive side (RxState) each guard only
// themselves; there is no lock shared between them. The control bits that
// both sides and the handlers change (CR1.TCIE and PEIE, CR3.DMAT, DMAR and
// EIE) are written through the bit-band alias, one bit per bus write, so a
// handler that re-arms reception while the loop starts a transmission on the
// same port cannot lose either change.
#include <cstdint>

#include "hal.h"
#include "platform.h"

using namespace stm32f1;

namespace {

constexpr uint32_t kReceiveErrors = usart::SR_PE | usart::SR_FE | usart::SR_NE | usart::SR_ORE;
constexpr uint32_t kFrameBits = usart::CR1_M | usart::CR1_PCE | usart::CR1_PS | usart::CR1_TE | usart::CR1_RE;

uintptr_t DataRegister(const UART_HandleTypeDef *huart) { return reinterpret_cast<uintptr_t>(&huart->Instance->DR); }

UART_HandleTypeDef *PortOf(DMA_HandleTypeDef *hdma) { return static_cast<UART_HandleTypeDef *>(hdma->Parent); }

// Receive errors interrupt only while a reception is armed; parity errors
// only when parity is on.
void SetReceptionInterrupts(USART_TypeDef &usart, bool on, bool parity) {
  bus::WriteBit(usart.CR1, usart::kCr1PeieBit, on && parity);
  bus::WriteBit(usart.CR3, usart::kCr3EieBit, on);
}

// Ends an armed reception: requests, error interrupts and the channel off.
void EndReception(UART_HandleTypeDef *huart) {
  USART_TypeDef &usart = *huart->Instance;
  bus::WriteBit(usart.CR3, usart::kCr3DmarBit, false);
  SetReceptionInterrupts(usart, false, false);
  if (huart->hdmarx != nullptr) {
    DmaStop(huart->hdmarx);
  }
  huart->RxState = HAL_UART_STATE_READY;
}

uint32_t ErrorCodeOf(uint32_t sr) {
  uint32_t code = HAL_UART_ERROR_NONE;
  if ((sr & usart::SR_PE) != 0U) {
    code |= HAL_UART_ERROR_PE;
  }
  if ((sr & usart::SR_NE) != 0U) {
    code |= HAL_UART_ERROR_NE;
  }
  if ((sr & usart::SR_FE) != 0U) {
    code |= HAL_UART_ERROR_FE;
  }
  if ((sr & usart::SR_ORE) != 0U) {
    code |= HAL_UART_ERROR_ORE;
  }
  return code;
}

// The port moves a damaged character (PE, FE, NE) to DR like a good one, so
// the DMA stores it and this interrupt, the lower-numbered one, comes before
// the port's error interrupt. Its flags still stand (only SR then DR read by
// software clears them), so the reception ends as an error here, and the
// stored byte is not handed on. Arming again reads SR then DR, which clears
// the flags before the port's own interrupt looks at them.
void DmaReceiveComplete(DMA_HandleTypeDef *hdma) {
  UART_HandleTypeDef *huart = PortOf(hdma);
  USART_TypeDef &usart = *huart->Instance;
  const uint32_t damage = usart.SR & (usart::SR_PE | usart::SR_FE | usart::SR_NE);
  bus::WriteBit(usart.CR3, usart::kCr3DmarBit, false);
  SetReceptionInterrupts(usart, false, false);
  huart->RxState = HAL_UART_STATE_READY;
  if (damage != 0U) {
    huart->ErrorCode = huart->ErrorCode | ErrorCodeOf(damage);
    HAL_UART_ErrorCallback(huart);
    return;
  }
  // May arm the next reception at once.
  HAL_UART_RxCpltCallback(huart);
}

// The last byte has been handed to the port, not sent: the port's TC
// interrupt ends the transmission.
void DmaTransmitComplete(DMA_HandleTypeDef *hdma) {
  UART_HandleTypeDef *huart = PortOf(hdma);
  USART_TypeDef &usart = *huart->Instance;
  bus::WriteBit(usart.CR3, usart::kCr3DmatBit, false);
  bus::WriteBit(usart.CR1, usart::kCr1TcieBit, true);
}

void DmaError(DMA_HandleTypeDef *hdma) {
  UART_HandleTypeDef *huart = PortOf(hdma);
  if (hdma == huart->hdmatx && huart->gState == HAL_UART_STATE_BUSY_TX) {
    bus::WriteBit(huart->Instance->CR3, usart::kCr3DmatBit, false);
    huart->gState = HAL_UART_STATE_READY;
  }
  if (hdma == huart->hdmarx && huart->RxState == HAL_UART_STATE_BUSY_RX) {
    EndReception(huart);
  }
  huart->ErrorCode = huart->ErrorCode | HAL_UART_ERROR_DMA;
  HAL_UART_ErrorCallback(huart);
}


}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *huart) {
  if (huart == nullptr || huart->Instance == nullptr) {
    return HAL_ERROR;
  }
  if (huart->gState == HAL_UART_STATE_RESET) {
    HAL_UART_MspInit(huart);
  }
  USART_TypeDef &usart = *huart->Instance;
  const UART_InitTypeDef &init = huart->Init;

  usart.CR1 = usart.CR1 & ~usart::CR1_UE;
  // Asynchronous mode: no clock pin, LIN, smartcard, half duplex or IrDA.
  const uint32_t cr2 = usart.CR2 & ~(usart::CR2_STOP | usart::CR2_CLKEN | usart::CR2_LINEN);
  usart.CR2 = cr2 | (init.StopBits & usart::CR2_STOP);
  const uint32_t cr1 = usart.CR1 & ~kFrameBits;
  usart.CR1 = cr1 | ((init.WordLength | init.Parity | init.Mode) & kFrameBits);
  const uint32_t cr3 = usart.CR3 & ~(usart::CR3_RTSE | usart::CR3_CTSE | usart::CR3_SCEN | usart::CR3_HDSEL |
                                     usart::CR3_IREN);
  usart.CR3 = cr3 | (init.HwFlowCtl & (usart::CR3_RTSE | usart::CR3_CTSE));
  // USART1 sits on APB2, the others on APB1. Only 16x oversampling exists.
  const uint32_t pclk = huart->Instance == USART1 ? Pclk2Hz() : Pclk1Hz();
  usart.BRR = UsartBrr(pclk, init.BaudRate);
  usart.CR1 = usart.CR1 | usart::CR1_UE;

  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->gState = HAL_UART_STATE_READY;
  huart->RxState = HAL_UART_STATE_READY;
  return HAL_OK;
}

// Waits on the port's flags; the timeout is checked against the tick, which
// stands still inside a handler, so there the transmit always runs to its end.
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, const uint8_t *pData, uint16_t Size,
                                    uint32_t Timeout) {
  if (huart == nullptr || huart->Instance == nullptr) {
    return HAL_ERROR;
  }
  if (huart->gState != HAL_UART_STATE_READY) {
    return HAL_BUSY;
  }
  if (pData == nullptr || Size == 0U) {
    return HAL_ERROR;
  }
  huart->gState = HAL_UART_STATE_BUSY_TX;
  huart->ErrorCode = HAL_UART_ERROR_NONE;
  USART_TypeDef &usart = *huart->Instance;
  const uint32_t start = HAL_GetTick();

  for (uint16_t i = 0; i < Size; ++i) {
    if (WaitFor([&usart] { return (usart.SR & usart::SR_TXE) != 0U; }, start, Timeout) != HAL_OK) {
      huart->gState = HAL_UART_STATE_READY;
      return HAL_TIMEOUT;
    }
    // SR was read above: this write also clears TC.
    usart.DR = pData[i];
  }
  if (WaitFor([&usart] { return (usart.SR & usart::SR_TC) != 0U; }, start, Timeout) != HAL_OK) {
    huart->gState = HAL_UART_STATE_READY;
    return HAL_TIMEOUT;
  }
  huart->gState = HAL_UART_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit_DMA(UART_HandleTypeDef *huart, const uint8_t *pData, uint16_t Size) {
  if (huart == nullptr || huart->Instance == nullptr) {
    return HAL_ERROR;
  }
  if (huart->gState != HAL_UART_STATE_READY) {
    return HAL_BUSY;
  }
  if (pData == nullptr || Size == 0U || huart->hdmatx == nullptr) {
    return HAL_ERROR;
  }
  huart->gState = HAL_UART_STATE_BUSY_TX;
  huart->ErrorCode = HAL_UART_ERROR_NONE;

  DMA_HandleTypeDef *hdma = huart->hdmatx;
  hdma->XferCpltCallback = DmaTransmitComplete;
  hdma->XferHalfCpltCallback = nullptr;
  hdma->XferErrorCallback = DmaError;
  if (DmaStart(hdma, DataRegister(huart), reinterpret_cast<uintptr_t>(pData), Size) != HAL_OK) {
    huart->gState = HAL_UART_STATE_READY;
    return HAL_BUSY;
  }
  USART_TypeDef &usart = *huart->Instance;
  // TC is cleared by writing 0 (the route meant for DMA), so the end of this
  // transmission is not mistaken for the end of an earlier one.
  usart.SR = usart::kSrClearable & ~usart::SR_TC;
  bus::WriteBit(usart.CR3, usart::kCr3DmatBit, true);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Receive_DMA(UART_HandleTypeDef *huart, uint8_t *pData, uint16_t Size) {
  if (huart == nullptr || huart->Instance == nullptr) {
    return HAL_ERROR;
  }
  if (huart->RxState != HAL_UART_STATE_READY) {
    return HAL_BUSY;
  }
  if (pData == nullptr || Size == 0U || huart->hdmarx == nullptr) {
    return HAL_ERROR;
  }
  huart->RxState = HAL_UART_STATE_BUSY_RX;
  huart->ErrorCode = HAL_UART_ERROR_NONE;

  USART_TypeDef &usart = *huart->Instance;
  // A byte already waiting is dropped, and an overrun (or any receive error)
  // left from before is cleared: read SR, then DR.
  (void)Load(usart.SR);
  (void)Load(usart.DR);

  DMA_HandleTypeDef *hdma = huart->hdmarx;
  hdma->XferCpltCallback = DmaReceiveComplete;
  hdma->XferHalfCpltCallback = nullptr;
  hdma->XferErrorCallback = DmaError;
  if (DmaStart(hdma, DataRegister(huart), reinterpret_cast<uintptr_t>(pData), Size) != HAL_OK) {
    huart->RxState = HAL_UART_STATE_READY;
    return HAL_BUSY;
  }
  SetReceptionInterrupts(usart, true, (usart.CR1 & usart::CR1_PCE) != 0U);
  bus::WriteBit(usart.CR3, usart::kCr3DmarBit, true);
  return HAL_OK;
}

void HAL_UART_IRQHandler(UART_HandleTypeDef *huart) {
  if (huart == nullptr || huart->Instance == nullptr) {
    return;
  }
  USART_TypeDef &usart = *huart->Instance;
  const uint32_t sr = usart.SR;
  const uint32_t cr1 = usart.CR1;
  const uint32_t cr3 = usart.CR3;

  // A receive error of an armed reception (FE, NE, ORE through EIE; PE through
  // PEIE) ends it. Reading DR after SR clears the flags; the byte is lost.
  const uint32_t errors = sr & kReceiveErrors;
  if (errors != 0U && ((cr3 & usart::CR3_EIE) != 0U || (cr1 & usart::CR1_PEIE) != 0U)) {
    (void)Load(usart.DR);
    huart->ErrorCode = huart->ErrorCode | ErrorCodeOf(errors);
    if (huart->RxState == HAL_UART_STATE_BUSY_RX) {
      EndReception(huart);
    } else {
      SetReceptionInterrupts(usart, false, false);
    }
    HAL_UART_ErrorCallback(huart);
  }

  // The last byte of a DMA transmission has left the line.
  if ((sr & usart::SR_TC) != 0U && (cr1 & usart::CR1_TCIE) != 0U) {
    bus::WriteBit(usart.CR1, usart::kCr1TcieBit, false);
    huart->gState = HAL_UART_STATE_READY;
    HAL_UART_TxCpltCallback(huart);
  }
}

}  // extern "C"
