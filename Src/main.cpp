#include "main.h"

#include <cstdio>

#include "CRC16.h"
#include "esp8266.h"
#include "uart.h"

ADC_HandleTypeDef hadc1;
ADC_HandleTypeDef hadc2;
ADC_HandleTypeDef hadc3;
DMA_HandleTypeDef hdma_adc1;
TIM_HandleTypeDef htim6;
UART_HandleTypeDef huart1;
UART_HandleTypeDef huart2;
UART_HandleTypeDef huart4;
DMA_HandleTypeDef hdma_usart1_tx;
DMA_HandleTypeDef hdma_usart1_rx;
DMA_HandleTypeDef hdma_usart2_rx;
DMA_HandleTypeDef hdma_usart2_tx;

volatile uint32_t LedTimerCnt;
volatile uint32_t InitTimerCnt;
volatile uint32_t AdcTimerCnt;

uint32_t ADCvalue[ADC_VALUE_WORDS];

namespace {

// A task runs when its counter is strictly above its threshold.
constexpr uint32_t kLedThreshold = 100;
constexpr uint32_t kSequencerThreshold = 1000;
constexpr uint32_t kReportThreshold = 3000;

constexpr uint32_t kConsoleTimeoutMs = 10;
constexpr uint32_t kBaudRate = 115200;

// Volts per count of the 12-bit converter at 3.3 V.
constexpr double temp_tmp = 3.3 / 4095;

void MX_GPIO_Init(void);
void MX_DMA_Init(void);
void MX_ADC1_Init(void);
void MX_ADC2_Init(void);
void MX_ADC3_Init(void);
void MX_TIM6_Init(void);
void MX_USART1_UART_Init(void);
void MX_USART2_UART_Init(void);
void MX_UART4_Init(void);
void MX_NVIC_Init(void);
void ADC_Report(void);

}  // namespace

int main(void) {
  uint8_t tempdata[11] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

  (void)HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_DMA_Init();
  MX_ADC1_Init();
  MX_ADC2_Init();
  MX_ADC3_Init();
  MX_TIM6_Init();
  MX_USART1_UART_Init();
  MX_USART2_UART_Init();
  MX_UART4_Init();
  MX_NVIC_Init();

  (void)HAL_TIM_Base_Start_IT(&htim6);
  setbuf(stdout, nullptr);

  (void)puts("Uart Start \r");
  (void)printf("Crc generate %x \r\n", static_cast<unsigned>(CRC16_Generate(tempdata, sizeof tempdata)));

  InitUartQueue(&huart1, &TerminalQueue);
  InitUartQueue(&huart2, &WifiQueue);
  (void)HAL_ADC_Start_DMA(&hadc1, ADCvalue, 1);

  for (;;) {
    if (LedTimerCnt > kLedThreshold) {
      HAL_GPIO_TogglePin(GPIOA, GPIO_PIN_1);
      LedTimerCnt = 0;
    }
    if (InitTimerCnt > kSequencerThreshold) {
      ESP8266_Initialize();
      InitTimerCnt = 0;
    }
    if (AdcTimerCnt > kReportThreshold) {
      ADC_Report();
      AdcTimerCnt = 0;
    }
    while (TerminalQueue.data > 0) {
      GetDataFromUartQueue(&huart1);
    }
    while (WifiQueue.data > 0) {
      GetDataFromUartQueue(&huart2);
    }
    HAL_Relax();
  }
}

void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef *htim) {
  if (htim->Instance != TIM6) {
    return;
  }
  LedTimerCnt = LedTimerCnt + 1U;
  InitTimerCnt = InitTimerCnt + 1U;
  AdcTimerCnt = AdcTimerCnt + 1U;
}

// The DMA engine writes element 0 at any moment: one whole-word read.
uint16_t ADC_Value_RetFunc(void) {
  const volatile uint32_t *const newest = &ADCvalue[0];
  return static_cast<uint16_t>(*newest);
}

void SystemClock_Config(void) {
  RCC_OscInitTypeDef RCC_OscInitStruct = {};
  RCC_ClkInitTypeDef RCC_ClkInitStruct = {};
  RCC_PeriphCLKInitTypeDef PeriphClkInit = {};

  // HSI / 2 x 16 = 64 MHz.
  RCC_OscInitStruct.OscillatorType = RCC_OSCILLATORTYPE_HSI;
  RCC_OscInitStruct.HSIState = RCC_HSI_ON;
  RCC_OscInitStruct.HSICalibrationValue = RCC_HSICALIBRATION_DEFAULT;
  RCC_OscInitStruct.PLL.PLLState = RCC_PLL_ON;
  RCC_OscInitStruct.PLL.PLLSource = RCC_PLLSOURCE_HSI_DIV2;
  RCC_OscInitStruct.PLL.PLLMUL = RCC_PLL_MUL16;
  (void)HAL_RCC_OscConfig(&RCC_OscInitStruct);

  // HCLK 64 MHz, PCLK1 32 MHz (its limit is 36), PCLK2 64 MHz.
  RCC_ClkInitStruct.ClockType = RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
  RCC_ClkInitStruct.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
  RCC_ClkInitStruct.AHBCLKDivider = RCC_SYSCLK_DIV1;
  RCC_ClkInitStruct.APB1CLKDivider = RCC_HCLK_DIV2;
  RCC_ClkInitStruct.APB2CLKDivider = RCC_HCLK_DIV1;
  (void)HAL_RCC_ClockConfig(&RCC_ClkInitStruct, FLASH_LATENCY_2);

  // ADC clock 64 / 6 = 10.67 MHz, under the converter's 14 MHz limit.
  PeriphClkInit.PeriphClockSelection = RCC_PERIPHCLK_ADC;
  PeriphClkInit.AdcClockSelection = RCC_ADCPCLK2_DIV6;
  (void)HAL_RCCEx_PeriphCLKConfig(&PeriphClkInit);
}

void Error_Handler(void) {}

// Standard output ends here, one byte a call: a blocking transmit on the
// console port. Every byte is reported as written, whatever the port says, so
// the C library never fails, retries or repeats output.
int _write(int file, uint8_t *ptr, uint16_t len) {
  (void)file;
  (void)HAL_UART_Transmit(&huart1, ptr, len, kConsoleTimeoutMs);
  return len;
}

namespace {

void ADC_Report(void) {
  // One read, before anything is printed: both lines show the same sample.
  const uint16_t temp_val = ADC_Value_RetFunc();
  (void)puts("=================");
  (void)printf("ADC Vale : %d \r\n", static_cast<int>(temp_val));
  (void)printf("ADC Vale : %f \r\n", static_cast<double>(temp_val) * temp_tmp);
}

// Sets one line to priority 0 and enables it.
void EnableAtPriorityZero(IRQn_Type irq) {
  HAL_NVIC_SetPriority(irq, 0, 0);
  HAL_NVIC_EnableIRQ(irq);
}

void MX_NVIC_Init(void) {
  EnableAtPriorityZero(DMA1_Channel6_IRQn);
  EnableAtPriorityZero(DMA1_Channel5_IRQn);
  EnableAtPriorityZero(DMA1_Channel4_IRQn);
  EnableAtPriorityZero(DMA1_Channel7_IRQn);
  EnableAtPriorityZero(ADC3_IRQn);
  EnableAtPriorityZero(UART4_IRQn);
  EnableAtPriorityZero(TIM6_IRQn);
  EnableAtPriorityZero(ADC1_2_IRQn);
  EnableAtPriorityZero(USART1_IRQn);
  EnableAtPriorityZero(USART2_IRQn);
  EnableAtPriorityZero(DMA1_Channel1_IRQn);
}

// The 17 outputs: written low before they become outputs, so no line ever
// shows a high level during start-up.
struct OutputGroup {
  GPIO_TypeDef *port;
  uint16_t pins;
};

void MX_GPIO_Init(void) {
  GPIO_InitTypeDef GPIO_InitStruct = {};
  const OutputGroup outputs[] = {
      {GPIOC, GPIO_PIN_6 | GPIO_PIN_12 | GPIO_PIN_15},
      {GPIOA, GPIO_PIN_1 | GPIO_PIN_4 | GPIO_PIN_5 | GPIO_PIN_6 | GPIO_PIN_7 | GPIO_PIN_13 | GPIO_PIN_14 | GPIO_PIN_15},
      {GPIOB, GPIO_PIN_3 | GPIO_PIN_4 | GPIO_PIN_6 | GPIO_PIN_7 | GPIO_PIN_15},
      {GPIOD, GPIO_PIN_2},
  };

  HAL_RCC_EnablePeriphClock(RCC_PERIPH_GPIOC);
  HAL_RCC_EnablePeriphClock(RCC_PERIPH_GPIOA);
  HAL_RCC_EnablePeriphClock(RCC_PERIPH_GPIOB);
  HAL_RCC_EnablePeriphClock(RCC_PERIPH_GPIOD);

  for (const OutputGroup &group : outputs) {
    HAL_GPIO_WritePin(group.port, group.pins, GPIO_PIN_RESET);
  }
  for (const OutputGroup &group : outputs) {
    GPIO_InitStruct.Pin = group.pins;
    GPIO_InitStruct.Mode = GPIO_MODE_OUTPUT_PP;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
    HAL_GPIO_Init(group.port, &GPIO_InitStruct);
  }
}

// The channels are set up by the units' hooks; here only the controller clock.
void MX_DMA_Init(void) { HAL_RCC_EnablePeriphClock(RCC_PERIPH_DMA1); }

void InitConverter(ADC_HandleTypeDef *hadc, ADC_TypeDef *unit, FunctionalState continuous, uint32_t channel,
                   uint32_t sampling_time) {
  ADC_ChannelConfTypeDef sConfig = {};

  hadc->Instance = unit;
  hadc->Init.ScanConvMode = ADC_SCAN_DISABLE;
  hadc->Init.ContinuousConvMode = continuous;
  hadc->Init.DiscontinuousConvMode = DISABLE;
  hadc->Init.ExternalTrigConv = ADC_SOFTWARE_START;
  hadc->Init.DataAlign = ADC_DATAALIGN_RIGHT;
  hadc->Init.NbrOfConversion = 1;
  (void)HAL_ADC_Init(hadc);

  sConfig.Channel = channel;
  sConfig.Rank = ADC_REGULAR_RANK_1;
  sConfig.SamplingTime = sampling_time;
  (void)HAL_ADC_ConfigChannel(hadc, &sConfig);
}

// ADC1 converts PB1 without pause; 239.5 + 12.5 cycles make 252 per sample.
void MX_ADC1_Init(void) { InitConverter(&hadc1, ADC1, ENABLE, ADC_CHANNEL_9, ADC_SAMPLETIME_239CYCLES_5); }
void MX_ADC2_Init(void) { InitConverter(&hadc2, ADC2, DISABLE, ADC_CHANNEL_10, ADC_SAMPLETIME_1CYCLE_5); }
void MX_ADC3_Init(void) { InitConverter(&hadc3, ADC3, DISABLE, ADC_CHANNEL_11, ADC_SAMPLETIME_1CYCLE_5); }

// 64 MHz / 6400 / 10: one update per millisecond.
void MX_TIM6_Init(void) {
  TIM_MasterConfigTypeDef sMasterConfig = {};

  htim6.Instance = TIM6;
  htim6.Init.Prescaler = 6399;
  htim6.Init.CounterMode = TIM_COUNTERMODE_UP;
  htim6.Init.Period = 9;
  htim6.Init.AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_DISABLE;
  (void)HAL_TIM_Base_Init(&htim6);

  sMasterConfig.MasterOutputTrigger = TIM_TRGO_RESET;
  sMasterConfig.MasterSlaveMode = TIM_MASTERSLAVEMODE_DISABLE;
  (void)HAL_TIMEx_MasterConfigSynchronization(&htim6, &sMasterConfig);
}

// 115200 8N1, no flow control, on every port.
void InitSerialPort(UART_HandleTypeDef *huart, USART_TypeDef *unit) {
  huart->Instance = unit;
  huart->Init.BaudRate = kBaudRate;
  huart->Init.WordLength = UART_WORDLENGTH_8B;
  huart->Init.StopBits = UART_STOPBITS_1;
  huart->Init.Parity = UART_PARITY_NONE;
  huart->Init.Mode = UART_MODE_TX_RX;
  huart->Init.HwFlowCtl = UART_HWCONTROL_NONE;
  huart->Init.OverSampling = UART_OVERSAMPLING_16;
  (void)HAL_UART_Init(huart);
}

void MX_USART1_UART_Init(void) { InitSerialPort(&huart1, USART1); }
void MX_USART2_UART_Init(void) { InitSerialPort(&huart2, USART2); }
void MX_UART4_Init(void) { InitSerialPort(&huart4, UART4); }

}  // namespace
