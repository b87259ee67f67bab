// The core: millisecond tick on SysTick, HAL_Init, NVIC and SCB operations,
// the stack pointer, the debug-port switch.
#include <cstdint>

#include "hal.h"
#include "platform.h"

using namespace stm32f1;

namespace {

// The millisecond count behind HAL_GetTick, advanced by the SysTick handler.
volatile uint32_t tick_count;

// Every exception and line of this board runs at preemption priority 0.
constexpr uint32_t kTickPriority = 0U;
constexpr uint32_t kTickRateHz = 1000U;
constexpr int kExceptionOffset = 16;  // IRQn + 16 = exception number

uint32_t PriorityGrouping() {
  return (Scb().AIRCR & scb::AIRCR_PRIGROUP) >> scb::kAircrPrigroupShift;
}

}  // namespace

namespace stm32f1 {

HAL_StatusTypeDef StartTick() {
  const uint32_t reload = SysTickReload(SystemCoreClock, kTickRateHz);
  if (reload == 0U) {
    return HAL_ERROR;
  }
  SysTick().CTRL = 0U;
  SysTick().LOAD = reload;
  SysTick().VAL = 0U;
  HAL_NVIC_SetPriority(SysTick_IRQn, kTickPriority, 0U);
  SysTick().CTRL = systick::CTRL_CLKSOURCE | systick::CTRL_TICKINT | systick::CTRL_ENABLE;
  return HAL_OK;
}

}  // namespace stm32f1

extern "C" {

HAL_StatusTypeDef HAL_Init(void) {
  // The prefetch buffer may only change while SYSCLK is below 24 MHz: here the
  // core still runs from the 8 MHz HSI.
  Flash().ACR = Flash().ACR | flash::ACR_PRFTBE;
  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  const HAL_StatusTypeDef status = StartTick();
  HAL_MspInit();
  return status;
}

void HAL_IncTick(void) { tick_count = tick_count + 1U; }

uint32_t HAL_GetTick(void) { return tick_count; }

void HAL_Delay(uint32_t Delay) {
  const uint32_t start = HAL_GetTick();
  // One tick more than asked: the first may come at once.
  const uint32_t wait = Delay == HAL_MAX_DELAY ? Delay : Delay + 1U;
  while (HAL_GetTick() - start < wait) {
    bus::Poll();
  }
}

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  const uint32_t aircr = Scb().AIRCR & ~(scb::AIRCR_VECTKEY | scb::AIRCR_PRIGROUP);
  Scb().AIRCR = aircr | scb::kAircrKey | ((PriorityGroup & 0x7U) << scb::kAircrPrigroupShift);
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
  const uint8_t value = NvicPriorityByte(PriorityGrouping(), PreemptPriority, SubPriority);
  const int line = static_cast<int>(IRQn);
  if (line >= 0) {
    Nvic().IPR[static_cast<unsigned>(line)] = value;
  } else {
    const int exception = line + kExceptionOffset;
    if (exception >= static_cast<int>(scb::kFirstShprException)) {
      Scb().SHPR[static_cast<unsigned>(exception) - scb::kFirstShprException] = value;
    }
  }
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
  const int line = static_cast<int>(IRQn);
  if (line < 0) {
    return;
  }
  const auto n = static_cast<unsigned>(line);
  Nvic().ISER[n / nvic::kLinesPerWord] = 1U << (n % nvic::kLinesPerWord);
}

// The queue's removal step relies on the line being off from the next
// instruction on: hence the barriers.
void HAL_NVIC_DisableIRQ(IRQn_Type IRQn) {
  const int line = static_cast<int>(IRQn);
  if (line < 0) {
    return;
  }
  const auto n = static_cast<unsigned>(line);
  Nvic().ICER[n / nvic::kLinesPerWord] = 1U << (n % nvic::kLinesPerWord);
  bus::DataSyncBarrier();
  bus::InstructionSyncBarrier();
}

void HAL_SCB_SetVectorTable(uint32_t address) {
  Scb().VTOR = address & scb::kVtorTbloff;
  bus::DataSyncBarrier();
}

uintptr_t HAL_GetStackPointer(void) { return bus::MainStackPointer(); }

void HAL_Relax(void) { bus::Relax(); }

void HAL_AFIO_SetSwjConfig(uint32_t swj) {
  // SWJ_CFG reads back undefined: the field is always written in full.
  const uint32_t mapr = Afio().MAPR & ~afio::MAPR_SWJ_CFG;
  Afio().MAPR = mapr | (swj & afio::MAPR_SWJ_CFG);
}

}  // extern "C"
