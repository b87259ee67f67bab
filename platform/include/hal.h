// The platform API the application is written against.
//
// One header for every board: the handle records, set-up records, constants
// (with the encodings the STM32F1 register fields use), the operations and the
// callbacks. The implementation is platform/stm32f1, the same code on the chip
// and on both simulated boards; its "hal_units.h" defines the register-block
// types and the unit names (USART1, TIM6, ...) at the chip's addresses. The
// unit tests put a "hal_units.h" of their own in its place: units that are
// plain objects (tests/app/fake), or register blocks in ordinary memory
// (tests/stm32f1/fake).
//
// The application reads only `Instance` of any handle; every other field
// belongs to the platform.
#ifndef BENCH_PLATFORM_HAL_H
#define BENCH_PLATFORM_HAL_H

#include <cstdint>

// Register-block types and the unit names, per board.
struct GPIO_TypeDef;
struct DMA_Channel_TypeDef;
struct ADC_TypeDef;
struct TIM_TypeDef;
struct USART_TypeDef;
#include "hal_units.h"

extern "C" {

// ---------------------------------------------------------------- results

// One contract for bad arguments across every operation: a null handle, a
// handle without its unit (Instance), a null set-up record or buffer, or a
// zero size gives HAL_ERROR and changes nothing; a unit that is still doing
// what it was last asked (a transmission, an armed reception, a running
// conversion or timer) gives HAL_BUSY. Operations without a result (the
// interrupt dispatchers, the pin operations) do nothing on a null handle.
typedef enum {
  HAL_OK = 0x00U,
  HAL_ERROR = 0x01U,
  HAL_BUSY = 0x02U,
  HAL_TIMEOUT = 0x03U,
} HAL_StatusTypeDef;

typedef enum { DISABLE = 0U, ENABLE = 1U } FunctionalState;

// Life cycle of a handle. RESET is the zero-filled state: an init operation on
// a handle in this state calls the unit's Msp hook first.
typedef enum {
  HAL_STATE_RESET = 0x00U,
  HAL_STATE_READY = 0x01U,
  HAL_STATE_BUSY = 0x02U,
  HAL_STATE_ERROR = 0x04U,
} HAL_StateTypeDef;

// ---------------------------------------------------------------- core

// Exception numbers minus 16, as the core's NVIC numbers them.
typedef enum {
  SysTick_IRQn = -1,
  DMA1_Channel1_IRQn = 11,
  DMA1_Channel2_IRQn = 12,
  DMA1_Channel3_IRQn = 13,
  DMA1_Channel4_IRQn = 14,
  DMA1_Channel5_IRQn = 15,
  DMA1_Channel6_IRQn = 16,
  DMA1_Channel7_IRQn = 17,
  ADC1_2_IRQn = 18,
  USART1_IRQn = 37,
  USART2_IRQn = 38,
  ADC3_IRQn = 47,
  UART4_IRQn = 52,
  TIM6_IRQn = 54,
} IRQn_Type;

// Interrupt lines of the device (IRQ0 to IRQ59).
#define HAL_IRQ_LINE_COUNT 60

// 4 bits of preemption priority, 0 of subpriority (AIRCR.PRIGROUP = 3).
#define NVIC_PRIORITYGROUP_4 0x00000003U

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup);
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority);
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn);
void HAL_NVIC_DisableIRQ(IRQn_Type IRQn);

// Vector table offset register (SCB->VTOR).
void HAL_SCB_SetVectorTable(uint32_t address);

// The stack pointer in use now (MSP on the chip); the heap must stay below it.
uintptr_t HAL_GetStackPointer(void);

// One pass of a busy loop. Empty on the chip; on a simulated board it lets a
// small fixed amount of board time pass, so an idle loop still sees time go by.
void HAL_Relax(void);

// ---------------------------------------------------------------- tick

#define HAL_MAX_DELAY 0xFFFFFFFFU

HAL_StatusTypeDef HAL_Init(void);
void HAL_IncTick(void);
uint32_t HAL_GetTick(void);
// Waits until the tick has advanced Delay + 1 times: more than Delay ms, at
// most Delay + 1. Never from a handler: the tick stands still there.
void HAL_Delay(uint32_t Delay);

// ---------------------------------------------------------------- RCC

// Peripheral clock enables: the enable register in bits 8..9 (0 AHBENR,
// 1 APB2ENR, 2 APB1ENR), the bit number in bits 0..4.
typedef enum {
  RCC_PERIPH_DMA1 = 0x000U,   // AHBENR.DMA1EN
  RCC_PERIPH_AFIO = 0x100U,   // APB2ENR.AFIOEN
  RCC_PERIPH_GPIOA = 0x102U,  // APB2ENR.IOPAEN
  RCC_PERIPH_GPIOB = 0x103U,
  RCC_PERIPH_GPIOC = 0x104U,
  RCC_PERIPH_GPIOD = 0x105U,
  RCC_PERIPH_ADC1 = 0x109U,
  RCC_PERIPH_ADC2 = 0x10AU,
  RCC_PERIPH_USART1 = 0x10EU,
  RCC_PERIPH_ADC3 = 0x10FU,
  RCC_PERIPH_TIM6 = 0x204U,   // APB1ENR.TIM6EN
  RCC_PERIPH_USART2 = 0x211U,
  RCC_PERIPH_UART4 = 0x213U,
  RCC_PERIPH_PWR = 0x21CU,
} RCC_PeriphTypeDef;

// Sets the unit's clock-enable bit, then reads the enable register back so
// that the clock runs before the next access to the unit.
void HAL_RCC_EnablePeriphClock(RCC_PeriphTypeDef periph);

// Brings the clock tree back to its reset state: HSI on, SYSCLK from HSI, all
// prescalers 1 (ADC /2), no MCO, HSE, CSS and PLL off, HSE bypass cleared, PLL
// fields cleared, every clock interrupt disabled and every ready flag cleared.
void HAL_RCC_ResetClockTree(void);

#define RCC_OSCILLATORTYPE_NONE 0x00000000U
#define RCC_OSCILLATORTYPE_HSE 0x00000001U
#define RCC_OSCILLATORTYPE_HSI 0x00000002U
#define RCC_OSCILLATORTYPE_LSE 0x00000004U
#define RCC_OSCILLATORTYPE_LSI 0x00000008U

#define RCC_HSE_OFF 0x00000000U
#define RCC_HSI_OFF 0x00000000U
#define RCC_HSI_ON 0x00000001U
#define RCC_HSICALIBRATION_DEFAULT 0x10U

#define RCC_PLL_NONE 0x00000000U
#define RCC_PLL_OFF 0x00000001U
#define RCC_PLL_ON 0x00000002U

// RCC_CFGR.PLLSRC (bit 16) and PLLMUL (bits 21:18).
#define RCC_PLLSOURCE_HSI_DIV2 0x00000000U
#define RCC_PLLSOURCE_HSE 0x00010000U
#define RCC_PLL_MUL2 0x00000000U
#define RCC_PLL_MUL16 0x00380000U

typedef struct {
  uint32_t PLLState;
  uint32_t PLLSource;
  uint32_t PLLMUL;
} RCC_PLLInitTypeDef;

typedef struct {
  uint32_t OscillatorType;
  uint32_t HSEState;
  uint32_t HSEPredivValue;
  uint32_t LSEState;
  uint32_t HSIState;
  uint32_t HSICalibrationValue;
  uint32_t LSIState;
  RCC_PLLInitTypeDef PLL;
} RCC_OscInitTypeDef;

#define RCC_CLOCKTYPE_SYSCLK 0x00000001U
#define RCC_CLOCKTYPE_HCLK 0x00000002U
#define RCC_CLOCKTYPE_PCLK1 0x00000004U
#define RCC_CLOCKTYPE_PCLK2 0x00000008U

// RCC_CFGR.SW (bits 1:0), HPRE (7:4), PPRE1 (10:8); PPRE2 values are the
// PPRE1 values, shifted by 3 by the platform.
#define RCC_SYSCLKSOURCE_HSI 0x00000000U
#define RCC_SYSCLKSOURCE_HSE 0x00000001U
#define RCC_SYSCLKSOURCE_PLLCLK 0x00000002U
#define RCC_SYSCLK_DIV1 0x00000000U
#define RCC_HCLK_DIV1 0x00000000U
#define RCC_HCLK_DIV2 0x00000400U
#define RCC_HCLK_DIV4 0x00000500U

typedef struct {
  uint32_t ClockType;
  uint32_t SYSCLKSource;
  uint32_t AHBCLKDivider;
  uint32_t APB1CLKDivider;
  uint32_t APB2CLKDivider;
} RCC_ClkInitTypeDef;

// FLASH_ACR.LATENCY.
#define FLASH_LATENCY_0 0x00000000U
#define FLASH_LATENCY_1 0x00000001U
#define FLASH_LATENCY_2 0x00000002U

#define RCC_PERIPHCLK_RTC 0x00000001U
#define RCC_PERIPHCLK_ADC 0x00000002U
// RCC_CFGR.ADCPRE (bits 15:14).
#define RCC_ADCPCLK2_DIV2 0x00000000U
#define RCC_ADCPCLK2_DIV4 0x00004000U
#define RCC_ADCPCLK2_DIV6 0x00008000U
#define RCC_ADCPCLK2_DIV8 0x0000C000U

typedef struct {
  uint32_t PeriphClockSelection;
  uint32_t RTCClockSelection;
  uint32_t AdcClockSelection;
  uint32_t UsbClockSelection;
} RCC_PeriphCLKInitTypeDef;

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef *RCC_OscInitStruct);
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef *RCC_ClkInitStruct, uint32_t FLatency);
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef *PeriphClkInit);

// Core clock in Hz, kept by the system module.
extern uint32_t SystemCoreClock;
extern const uint8_t AHBPrescTable[16];
extern const uint8_t APBPrescTable[8];

// ---------------------------------------------------------------- AFIO

// AFIO_MAPR.SWJ_CFG (bits 26:24).
#define AFIO_SWJ_FULL 0x00000000U
#define AFIO_SWJ_NOJTAG 0x02000000U
#define AFIO_SWJ_DISABLE 0x04000000U  // JTAG-DP and SW-DP both off

// One read-modify-write of AFIO_MAPR's SWJ_CFG field.
void HAL_AFIO_SetSwjConfig(uint32_t swj);

// ---------------------------------------------------------------- GPIO

#define GPIO_PIN_0 0x0001U
#define GPIO_PIN_1 0x0002U
#define GPIO_PIN_2 0x0004U
#define GPIO_PIN_3 0x0008U
#define GPIO_PIN_4 0x0010U
#define GPIO_PIN_5 0x0020U
#define GPIO_PIN_6 0x0040U
#define GPIO_PIN_7 0x0080U
#define GPIO_PIN_8 0x0100U
#define GPIO_PIN_9 0x0200U
#define GPIO_PIN_10 0x0400U
#define GPIO_PIN_11 0x0800U
#define GPIO_PIN_12 0x1000U
#define GPIO_PIN_13 0x2000U
#define GPIO_PIN_14 0x4000U
#define GPIO_PIN_15 0x8000U

#define GPIO_MODE_INPUT 0x00000000U
#define GPIO_MODE_OUTPUT_PP 0x00000001U
#define GPIO_MODE_AF_PP 0x00000002U
#define GPIO_MODE_ANALOG 0x00000003U

#define GPIO_NOPULL 0x00000000U
#define GPIO_PULLUP 0x00000001U
#define GPIO_PULLDOWN 0x00000002U

// The CRL/CRH MODE encodings of an output: 2 MHz, 10 MHz, 50 MHz.
#define GPIO_SPEED_FREQ_LOW 0x00000002U
#define GPIO_SPEED_FREQ_MEDIUM 0x00000001U
#define GPIO_SPEED_FREQ_HIGH 0x00000003U

typedef enum { GPIO_PIN_RESET = 0U, GPIO_PIN_SET = 1U } GPIO_PinState;

typedef struct {
  uint32_t Pin;
  uint32_t Mode;
  uint32_t Pull;
  uint32_t Speed;
} GPIO_InitTypeDef;

void HAL_GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_Init);
void HAL_GPIO_WritePin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState);
void HAL_GPIO_TogglePin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin);
GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin);

// ---------------------------------------------------------------- DMA

// DMA_CCRx fields.
#define DMA_PERIPH_TO_MEMORY 0x00000000U
#define DMA_MEMORY_TO_PERIPH 0x00000010U
#define DMA_CIRCULAR 0x00000020U
#define DMA_NORMAL 0x00000000U
#define DMA_PINC_ENABLE 0x00000040U
#define DMA_PINC_DISABLE 0x00000000U
#define DMA_MINC_ENABLE 0x00000080U
#define DMA_MINC_DISABLE 0x00000000U
#define DMA_PDATAALIGN_BYTE 0x00000000U
#define DMA_PDATAALIGN_HALFWORD 0x00000100U
#define DMA_PDATAALIGN_WORD 0x00000200U
#define DMA_MDATAALIGN_BYTE 0x00000000U
#define DMA_MDATAALIGN_HALFWORD 0x00000400U
#define DMA_MDATAALIGN_WORD 0x00000800U
#define DMA_PRIORITY_LOW 0x00000000U

#define HAL_DMA_ERROR_NONE 0x00000000U
#define HAL_DMA_ERROR_TE 0x00000001U

typedef struct {
  uint32_t Direction;
  uint32_t PeriphInc;
  uint32_t MemInc;
  uint32_t PeriphDataAlignment;
  uint32_t MemDataAlignment;
  uint32_t Mode;
  uint32_t Priority;
} DMA_InitTypeDef;

typedef struct DMA_HandleTypeDef {
  DMA_Channel_TypeDef *Instance;
  DMA_InitTypeDef Init;
  volatile HAL_StateTypeDef State;
  void *Parent;  // the unit's handle
  void (*XferCpltCallback)(struct DMA_HandleTypeDef *hdma);
  void (*XferHalfCpltCallback)(struct DMA_HandleTypeDef *hdma);
  void (*XferErrorCallback)(struct DMA_HandleTypeDef *hdma);
  volatile uint32_t ErrorCode;
} DMA_HandleTypeDef;

HAL_StatusTypeDef HAL_DMA_Init(DMA_HandleTypeDef *hdma);
void HAL_DMA_IRQHandler(DMA_HandleTypeDef *hdma);

// ---------------------------------------------------------------- ADC

#define ADC_DATAALIGN_RIGHT 0x00000000U
#define ADC_SCAN_DISABLE 0x00000000U
#define ADC_SOFTWARE_START 0x000E0000U  // ADC_CR2.EXTSEL = SWSTART

#define ADC_CHANNEL_9 9U
#define ADC_CHANNEL_10 10U
#define ADC_CHANNEL_11 11U
#define ADC_REGULAR_RANK_1 1U

// ADC_SMPRx SMP encodings.
#define ADC_SAMPLETIME_1CYCLE_5 0x00000000U
#define ADC_SAMPLETIME_239CYCLES_5 0x00000007U

#define HAL_ADC_ERROR_NONE 0x00U
#define HAL_ADC_ERROR_INTERNAL 0x01U
#define HAL_ADC_ERROR_DMA 0x04U

// ADC handle state bits.
#define HAL_ADC_STATE_RESET 0x00000000U
#define HAL_ADC_STATE_READY 0x00000001U
#define HAL_ADC_STATE_BUSY_INTERNAL 0x00000002U
#define HAL_ADC_STATE_ERROR_INTERNAL 0x00000010U
#define HAL_ADC_STATE_ERROR_DMA 0x00000040U
#define HAL_ADC_STATE_REG_BUSY 0x00000100U
#define HAL_ADC_STATE_REG_EOC 0x00000200U

typedef struct {
  uint32_t DataAlign;
  uint32_t ScanConvMode;
  FunctionalState ContinuousConvMode;
  uint32_t NbrOfConversion;
  FunctionalState DiscontinuousConvMode;
  uint32_t NbrOfDiscConversion;
  uint32_t ExternalTrigConv;
} ADC_InitTypeDef;

typedef struct {
  uint32_t Channel;
  uint32_t Rank;
  uint32_t SamplingTime;
} ADC_ChannelConfTypeDef;

typedef struct {
  ADC_TypeDef *Instance;
  ADC_InitTypeDef Init;
  DMA_HandleTypeDef *DMA_Handle;
  volatile uint32_t State;
  volatile uint32_t ErrorCode;
} ADC_HandleTypeDef;

HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef *hadc);
HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef *hadc, ADC_ChannelConfTypeDef *sConfig);
HAL_StatusTypeDef HAL_ADC_Start_DMA(ADC_HandleTypeDef *hadc, uint32_t *pData, uint32_t Length);
void HAL_ADC_IRQHandler(ADC_HandleTypeDef *hadc);

// ---------------------------------------------------------------- TIM

#define TIM_COUNTERMODE_UP 0x00000000U
#define TIM_CLOCKDIVISION_DIV1 0x00000000U
#define TIM_AUTORELOAD_PRELOAD_DISABLE 0x00000000U
#define TIM_TRGO_RESET 0x00000000U
#define TIM_MASTERSLAVEMODE_DISABLE 0x00000000U

typedef struct {
  uint32_t Prescaler;
  uint32_t CounterMode;
  uint32_t Period;
  uint32_t ClockDivision;
  uint32_t RepetitionCounter;
  uint32_t AutoReloadPreload;
} TIM_Base_InitTypeDef;

typedef struct {
  uint32_t MasterOutputTrigger;
  uint32_t MasterSlaveMode;
} TIM_MasterConfigTypeDef;

typedef struct {
  TIM_TypeDef *Instance;
  TIM_Base_InitTypeDef Init;
  volatile HAL_StateTypeDef State;
} TIM_HandleTypeDef;

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef *htim);
HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef *htim);
HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef *htim,
                                                        TIM_MasterConfigTypeDef *sMasterConfig);
void HAL_TIM_IRQHandler(TIM_HandleTypeDef *htim);

// ---------------------------------------------------------------- UART

#define UART_WORDLENGTH_8B 0x00000000U
#define UART_STOPBITS_1 0x00000000U
#define UART_PARITY_NONE 0x00000000U
#define UART_MODE_RX 0x00000004U  // USART_CR1.RE
#define UART_MODE_TX 0x00000008U  // USART_CR1.TE
#define UART_MODE_TX_RX 0x0000000CU
#define UART_HWCONTROL_NONE 0x00000000U
#define UART_OVERSAMPLING_16 0x00000000U

#define HAL_UART_ERROR_NONE 0x00000000U
#define HAL_UART_ERROR_PE 0x00000001U
#define HAL_UART_ERROR_NE 0x00000002U
#define HAL_UART_ERROR_FE 0x00000004U
#define HAL_UART_ERROR_ORE 0x00000008U
#define HAL_UART_ERROR_DMA 0x00000010U

// Transmit side (gState) and receive side (RxState) are separate, so that a
// reception can be armed from a handler while the loop transmits on the port.
typedef enum {
  HAL_UART_STATE_RESET = 0x00U,
  HAL_UART_STATE_READY = 0x20U,
  HAL_UART_STATE_BUSY_TX = 0x21U,
  HAL_UART_STATE_BUSY_RX = 0x22U,
} HAL_UART_StateTypeDef;

typedef struct {
  uint32_t BaudRate;
  uint32_t WordLength;
  uint32_t StopBits;
  uint32_t Parity;
  uint32_t Mode;
  uint32_t HwFlowCtl;
  uint32_t OverSampling;
} UART_InitTypeDef;

typedef struct {
  USART_TypeDef *Instance;
  UART_InitTypeDef Init;
  DMA_HandleTypeDef *hdmatx;
  DMA_HandleTypeDef *hdmarx;
  volatile HAL_UART_StateTypeDef gState;
  volatile HAL_UART_StateTypeDef RxState;
  volatile uint32_t ErrorCode;
} UART_HandleTypeDef;

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *huart);
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, const uint8_t *pData, uint16_t Size,
                                    uint32_t Timeout);
HAL_StatusTypeDef HAL_UART_Transmit_DMA(UART_HandleTypeDef *huart, const uint8_t *pData, uint16_t Size);
HAL_StatusTypeDef HAL_UART_Receive_DMA(UART_HandleTypeDef *huart, uint8_t *pData, uint16_t Size);
void HAL_UART_IRQHandler(UART_HandleTypeDef *huart);

// ---------------------------------------------------------------- callbacks
// The platform supplies an empty (weak) default for each; the application
// replaces the ones it needs.

void HAL_MspInit(void);
void HAL_ADC_MspInit(ADC_HandleTypeDef *hadc);
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef *htim_base);
void HAL_UART_MspInit(UART_HandleTypeDef *huart);

void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef *htim);
void HAL_UART_TxCpltCallback(UART_HandleTypeDef *huart);
void HAL_UART_RxCpltCallback(UART_HandleTypeDef *huart);
void HAL_UART_ErrorCallback(UART_HandleTypeDef *huart);
void HAL_ADC_ConvCpltCallback(ADC_HandleTypeDef *hadc);
void HAL_ADC_ConvHalfCpltCallback(ADC_HandleTypeDef *hadc);
void HAL_ADC_ErrorCallback(ADC_HandleTypeDef *hadc);

}  // extern "C"

#endif  // BENCH_PLATFORM_HAL_H
