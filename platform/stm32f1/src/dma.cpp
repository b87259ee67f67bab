// DMA1 channels: set-up, start and stop for the units that use them, and the
// channel interrupt.
#include <cstdint>

#include "hal.h"
#include "platform.h"

using namespace stm32f1;

namespace {

constexpr uint32_t kConfigBits = dma::CCR_DIR | dma::CCR_CIRC | dma::CCR_PINC | dma::CCR_MINC | dma::CCR_PSIZE |
                                 dma::CCR_MSIZE | dma::CCR_PL | dma::CCR_MEM2MEM;
constexpr uint32_t kInterruptBits = dma::CCR_TCIE | dma::CCR_HTIE | dma::CCR_TEIE;

uint32_t ChannelOf(const DMA_HandleTypeDef *hdma) {
  return DmaChannelNumber(reinterpret_cast<uintptr_t>(hdma->Instance), reinterpret_cast<uintptr_t>(&Dma1().channel[0]));
}

void ClearFlags(uint32_t channel, uint32_t flags) { Dma1().IFCR = DmaFlags(channel, flags); }

}  // namespace

namespace stm32f1 {

HAL_StatusTypeDef DmaStart(DMA_HandleTypeDef *hdma, uintptr_t peripheral, uintptr_t memory, uint32_t count) {
  const uint32_t channel = ChannelOf(hdma);
  if (channel == 0U) {
    return HAL_ERROR;
  }
  if (hdma->State != HAL_STATE_READY) {
    return HAL_BUSY;
  }
  hdma->State = HAL_STATE_BUSY;
  hdma->ErrorCode = HAL_DMA_ERROR_NONE;

  DMA_Channel_TypeDef &ch = *hdma->Instance;
  // Count and addresses may only be written while the channel is off.
  ch.CCR = ch.CCR & ~(dma::CCR_EN | kInterruptBits);
  ClearFlags(channel, dma::kAllFlags);
  ch.CNDTR = count & 0xFFFFU;
  ch.CPAR = static_cast<uint32_t>(peripheral);
  ch.CMAR = static_cast<uint32_t>(memory);
  uint32_t interrupts = dma::CCR_TCIE | dma::CCR_TEIE;
  if (hdma->XferHalfCpltCallback != nullptr) {
    interrupts |= dma::CCR_HTIE;
  }
  ch.CCR = ch.CCR | interrupts | dma::CCR_EN;
  return HAL_OK;
}

void DmaStop(DMA_HandleTypeDef *hdma) {
  const uint32_t channel = ChannelOf(hdma);
  if (channel == 0U) {
    return;
  }
  DMA_Channel_TypeDef &ch = *hdma->Instance;
  ch.CCR = ch.CCR & ~(dma::CCR_EN | kInterruptBits);
  ClearFlags(channel, dma::kAllFlags);
  hdma->State = HAL_STATE_READY;
}

}  // namespace stm32f1

extern "C" {

HAL_StatusTypeDef HAL_DMA_Init(DMA_HandleTypeDef *hdma) {
  if (hdma == nullptr || ChannelOf(hdma) == 0U) {
    return HAL_ERROR;
  }
  const DMA_InitTypeDef &init = hdma->Init;
  const uint32_t config = init.Direction | init.PeriphInc | init.MemInc | init.PeriphDataAlignment |
                          init.MemDataAlignment | init.Mode | init.Priority;
  DMA_Channel_TypeDef &ch = *hdma->Instance;
  const uint32_t ccr = ch.CCR & ~(kConfigBits | kInterruptBits | dma::CCR_EN);
  ch.CCR = ccr | (config & kConfigBits);
  hdma->ErrorCode = HAL_DMA_ERROR_NONE;
  hdma->State = HAL_STATE_READY;
  return HAL_OK;
}

// One event per entry: half transfer, else transfer complete, else transfer
// error, each only when its interrupt is on. An event left pending keeps the
// channel's line up, so the handler is entered again for it. In circular mode
// the hardware reloads the count and the channel keeps running; in normal
// mode it is done after TC.
void HAL_DMA_IRQHandler(DMA_HandleTypeDef *hdma) {
  if (hdma == nullptr) {
    return;
  }
  const uint32_t channel = ChannelOf(hdma);
  if (channel == 0U) {
    return;
  }
  DMA_Channel_TypeDef &ch = *hdma->Instance;
  const uint32_t flags = Dma1().ISR >> (dma::kFlagGroupBits * (channel - 1U));
  const uint32_t ccr = ch.CCR;
  const bool circular = (ccr & dma::CCR_CIRC) != 0U;

  if ((flags & dma::HTIF) != 0U && (ccr & dma::CCR_HTIE) != 0U) {
    if (!circular) {
      ch.CCR = ccr & ~dma::CCR_HTIE;
    }
    ClearFlags(channel, dma::HTIF);
    if (hdma->XferHalfCpltCallback != nullptr) {
      hdma->XferHalfCpltCallback(hdma);
    }
  } else if ((flags & dma::TCIF) != 0U && (ccr & dma::CCR_TCIE) != 0U) {
    if (!circular) {
      ch.CCR = ccr & ~(dma::CCR_TCIE | dma::CCR_HTIE | dma::CCR_TEIE | dma::CCR_EN);
      hdma->State = HAL_STATE_READY;
    }
    ClearFlags(channel, dma::TCIF);
    if (hdma->XferCpltCallback != nullptr) {
      hdma->XferCpltCallback(hdma);
    }
  } else if ((flags & dma::TEIF) != 0U && (ccr & dma::CCR_TEIE) != 0U) {
    // The hardware has already switched the channel off.
    ch.CCR = ccr & ~(kInterruptBits | dma::CCR_EN);
    ClearFlags(channel, dma::kAllFlags);
    hdma->ErrorCode = hdma->ErrorCode | HAL_DMA_ERROR_TE;
    hdma->State = HAL_STATE_READY;
    if (hdma->XferErrorCallback != nullptr) {
      hdma->XferErrorCallback(hdma);
    }
  }
}

}  // extern "C"
