// The converters: set-up, regular channel, continuous conversion into memory
// by DMA, and the converter interrupt. No calibration is run.
#include <cstdint>

#include "hal.h"
#include "platform.h"

using namespace stm32f1;

namespace {

// tSTAB after power-up: 1 us in the datasheets; three, to be safe, counted in
// core cycles (a loop pass takes at least one).
constexpr uint32_t kStabilisationUs = 3U;

ADC_HandleTypeDef *ConverterOf(DMA_HandleTypeDef *hdma) { return static_cast<ADC_HandleTypeDef *>(hdma->Parent); }

void DmaConversionComplete(DMA_HandleTypeDef *hdma) {
  ADC_HandleTypeDef *hadc = ConverterOf(hdma);
  hadc->State = hadc->State | HAL_ADC_STATE_REG_EOC;
  HAL_ADC_ConvCpltCallback(hadc);
}

void DmaHalfConversion(DMA_HandleTypeDef *hdma) { HAL_ADC_ConvHalfCpltCallback(ConverterOf(hdma)); }

void DmaError(DMA_HandleTypeDef *hdma) {
  ADC_HandleTypeDef *hadc = ConverterOf(hdma);
  hadc->State = (hadc->State & ~HAL_ADC_STATE_REG_BUSY) | HAL_ADC_STATE_ERROR_DMA;
  hadc->ErrorCode = hadc->ErrorCode | HAL_ADC_ERROR_DMA;
  HAL_ADC_ErrorCallback(hadc);
}

// ADON 0 -> 1 wakes the converter and does not convert; it needs tSTAB
// before its first conversion. Writing ADON = 1 again would start one, so
// this is done only while it is off.
void PowerUp(ADC_TypeDef &adc) {
  if ((adc.CR2 & adc::CR2_ADON) != 0U) {
    return;
  }
  adc.CR2 = adc.CR2 | adc::CR2_ADON;
  bus::SpendCycles(SystemCoreClock / 1000000U * kStabilisationUs);
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef *hadc) {
  if (hadc == nullptr || hadc->Instance == nullptr) {
    return HAL_ERROR;
  }
  if (hadc->State == HAL_ADC_STATE_RESET) {
    hadc->ErrorCode = HAL_ADC_ERROR_NONE;
    HAL_ADC_MspInit(hadc);
  }
  ADC_TypeDef &adc = *hadc->Instance;
  const ADC_InitTypeDef &init = hadc->Init;

  // Configured while powered down, so no write here can start a conversion.
  adc.CR2 = adc.CR2 & ~adc::CR2_ADON;

  uint32_t cr1 = adc.CR1 & ~(adc::CR1_SCAN | adc::CR1_DISCEN | adc::CR1_DISCNUM);
  if (init.ScanConvMode != ADC_SCAN_DISABLE) {
    cr1 |= adc::CR1_SCAN;
  }
  if (init.DiscontinuousConvMode == ENABLE && init.ContinuousConvMode == DISABLE && init.NbrOfDiscConversion >= 1U) {
    cr1 |= adc::CR1_DISCEN | (((init.NbrOfDiscConversion - 1U) << adc::kCr1DiscnumShift) & adc::CR1_DISCNUM);
  }
  adc.CR1 = cr1;

  uint32_t cr2 = adc.CR2 & ~(adc::CR2_ALIGN | adc::CR2_EXTSEL | adc::CR2_EXTTRIG | adc::CR2_CONT | adc::CR2_DMA);
  cr2 |= (init.DataAlign & adc::CR2_ALIGN) | (init.ExternalTrigConv & adc::CR2_EXTSEL);
  if (init.ContinuousConvMode == ENABLE) {
    cr2 |= adc::CR2_CONT;
  }
  adc.CR2 = cr2;

  const uint32_t conversions = init.ScanConvMode != ADC_SCAN_DISABLE && init.NbrOfConversion >= 1U ? init.NbrOfConversion : 1U;
  const uint32_t sqr1 = adc.SQR1 & ~adc::kSqrL;
  adc.SQR1 = sqr1 | (((conversions - 1U) << adc::kSqrLShift) & adc::kSqrL);

  hadc->State = HAL_ADC_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef *hadc, ADC_ChannelConfTypeDef *sConfig) {
  if (hadc == nullptr || hadc->Instance == nullptr || sConfig == nullptr || sConfig->Channel > adc::kMaxChannel ||
      sConfig->Rank < 1U || sConfig->Rank > 16U) {
    return HAL_ERROR;
  }
  ADC_TypeDef &adc = *hadc->Instance;
  const uint32_t rank = sConfig->Rank;
  if (rank <= 6U) {
    adc.SQR3 = AdcSqrWithRank(adc.SQR3, rank, sConfig->Channel);
  } else if (rank <= 12U) {
    adc.SQR2 = AdcSqrWithRank(adc.SQR2, rank, sConfig->Channel);
  } else {
    adc.SQR1 = AdcSqrWithRank(adc.SQR1, rank, sConfig->Channel);
  }
  if (sConfig->Channel >= 10U) {
    adc.SMPR1 = AdcSmprWithChannel(adc.SMPR1, sConfig->Channel, sConfig->SamplingTime);
  } else {
    adc.SMPR2 = AdcSmprWithChannel(adc.SMPR2, sConfig->Channel, sConfig->SamplingTime);
  }
  return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_Start_DMA(ADC_HandleTypeDef *hadc, uint32_t *pData, uint32_t Length) {
  if (hadc == nullptr || hadc->Instance == nullptr || hadc->DMA_Handle == nullptr || pData == nullptr ||
      Length == 0U) {
    return HAL_ERROR;
  }
  if ((hadc->State & HAL_ADC_STATE_REG_BUSY) != 0U) {
    return HAL_BUSY;
  }
  ADC_TypeDef &adc = *hadc->Instance;
  PowerUp(adc);

  hadc->State = (hadc->State & ~(HAL_ADC_STATE_READY | HAL_ADC_STATE_REG_EOC)) | HAL_ADC_STATE_REG_BUSY;
  hadc->ErrorCode = HAL_ADC_ERROR_NONE;

  DMA_HandleTypeDef *hdma = hadc->DMA_Handle;
  hdma->XferCpltCallback = DmaConversionComplete;
  hdma->XferHalfCpltCallback = DmaHalfConversion;
  hdma->XferErrorCallback = DmaError;
  adc.SR = adc::kSrFlags & ~adc::SR_EOC;
  const HAL_StatusTypeDef status =
      DmaStart(hdma, reinterpret_cast<uintptr_t>(&adc.DR), reinterpret_cast<uintptr_t>(pData), Length);
  if (status != HAL_OK) {
    hadc->State = (hadc->State & ~HAL_ADC_STATE_REG_BUSY) | HAL_ADC_STATE_ERROR_INTERNAL;
    hadc->ErrorCode = hadc->ErrorCode | HAL_ADC_ERROR_INTERNAL;
    return status;
  }

  // With ADON already 1, a write that changes another bit does not start a
  // conversion: DMA and the trigger enable go in first, then SWSTART starts.
  adc.CR2 = adc.CR2 | adc::CR2_DMA | adc::CR2_EXTTRIG;
  if ((adc.CR2 & adc::CR2_EXTSEL) == ADC_SOFTWARE_START) {
    adc.CR2 = adc.CR2 | adc::CR2_SWSTART;
  }
  return HAL_OK;
}

// Conversion results come by DMA; the converter's own interrupts are on only
// if someone turned them on. Each pending source is cleared so that the line
// never stays asserted.
void HAL_ADC_IRQHandler(ADC_HandleTypeDef *hadc) {
  if (hadc == nullptr || hadc->Instance == nullptr) {
    return;
  }
  ADC_TypeDef &adc = *hadc->Instance;
  const uint32_t sr = adc.SR;
  const uint32_t cr1 = adc.CR1;
  if ((sr & adc::SR_EOC) != 0U && (cr1 & adc::CR1_EOCIE) != 0U) {
    adc.SR = adc::kSrFlags & ~(adc::SR_EOC | adc::SR_STRT);
    hadc->State = hadc->State | HAL_ADC_STATE_REG_EOC;
    HAL_ADC_ConvCpltCallback(hadc);
  }
  if ((sr & adc::SR_JEOC) != 0U && (cr1 & adc::CR1_JEOCIE) != 0U) {
    adc.SR = adc::kSrFlags & ~(adc::SR_JEOC | adc::SR_JSTRT);
  }
  if ((sr & adc::SR_AWD) != 0U && (cr1 & adc::CR1_AWDIE) != 0U) {
    adc.SR = adc::kSrFlags & ~adc::SR_AWD;
  }
}

}  // extern "C"
