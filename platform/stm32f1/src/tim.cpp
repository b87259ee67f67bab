// The basic timer TIM6: time base, trigger output, update interrupt.
#include <cstdint>

#include "hal.h"
#include "platform.h"

using namespace stm32f1;

extern "C" {

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef *htim) {
  if (htim == nullptr || htim->Instance == nullptr) {
    return HAL_ERROR;
  }
  if (htim->State == HAL_STATE_RESET) {
    HAL_TIM_Base_MspInit(htim);
  }
  htim->State = HAL_STATE_BUSY;
  TIM_TypeDef &tim = *htim->Instance;
  // A basic timer only counts up and has no clock division or repetition.
  const uint32_t cr1 = tim.CR1 & ~tim::CR1_ARPE;
  tim.CR1 = cr1 | (htim->Init.AutoReloadPreload & tim::CR1_ARPE);
  tim.ARR = htim->Init.Period & 0xFFFFU;
  tim.PSC = htim->Init.Prescaler & 0xFFFFU;
  // The prescaler is buffered: an update event loads it now. With URS = 0 this
  // also sets UIF, so the first update interrupt comes as soon as the timer
  // is started with its interrupt.
  tim.EGR = tim::EGR_UG;
  htim->State = HAL_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef *htim,
                                                        TIM_MasterConfigTypeDef *sMasterConfig) {
  if (htim == nullptr || htim->Instance == nullptr || sMasterConfig == nullptr) {
    return HAL_ERROR;
  }
  // TIM6 has no slave mode controller, so MasterSlaveMode has nothing to set.
  TIM_TypeDef &tim = *htim->Instance;
  const uint32_t cr2 = tim.CR2 & ~tim::CR2_MMS;
  tim.CR2 = cr2 | (sMasterConfig->MasterOutputTrigger & tim::CR2_MMS);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef *htim) {
  if (htim == nullptr || htim->Instance == nullptr || htim->State == HAL_STATE_RESET) {
    return HAL_ERROR;
  }
  if (htim->State != HAL_STATE_READY) {
    return HAL_BUSY;
  }
  htim->State = HAL_STATE_BUSY;
  TIM_TypeDef &tim = *htim->Instance;
  tim.DIER = tim.DIER | tim::DIER_UIE;
  tim.CR1 = tim.CR1 | tim::CR1_CEN;
  return HAL_OK;
}

void HAL_TIM_IRQHandler(TIM_HandleTypeDef *htim) {
  if (htim == nullptr || htim->Instance == nullptr) {
    return;
  }
  TIM_TypeDef &tim = *htim->Instance;
  if ((tim.SR & tim::SR_UIF) != 0U && (tim.DIER & tim::DIER_UIE) != 0U) {
    // rc_w0: writing 0 clears UIF, the only flag of a basic timer.
    tim.SR = 0U;
    HAL_TIM_PeriodElapsedCallback(htim);
  }
}

}  // extern "C"
