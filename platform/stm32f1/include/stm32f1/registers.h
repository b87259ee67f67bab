// Register blocks of the STM32F103xE units this board uses, and the bits of
// each register that the platform touches. Field names follow RM0008 (and
// PM0056 for the core); every enumerator is the field's mask in its register.
//
// Plain layout only: no addresses are dereferenced here. A register's type,
// reg32 or reg8, comes from the board's stm32f1/register_type.h: a volatile
// word on the chip, a type that forwards each access to the simulated bus on
// the host board.
#ifndef BENCH_STM32F1_REGISTERS_H
#define BENCH_STM32F1_REGISTERS_H

#include <cstddef>
#include <cstdint>

#include "stm32f1/register_type.h"

// ------------------------------------------------------------------ units
// The five types the platform API names stay in the global namespace.

struct GPIO_TypeDef {
  reg32 CRL;   // 0x00 pins 0..7, one CNF:MODE nibble each
  reg32 CRH;   // 0x04 pins 8..15
  reg32 IDR;   // 0x08 pin levels
  reg32 ODR;   // 0x0C output latch
  reg32 BSRR;  // 0x10 set (15:0) / reset (31:16), write only
  reg32 BRR;   // 0x14 reset (15:0), write only
  reg32 LCKR;  // 0x18
};

struct DMA_Channel_TypeDef {
  reg32 CCR;    // 0x00 configuration
  reg32 CNDTR;  // 0x04 items left
  reg32 CPAR;   // 0x08 peripheral address
  reg32 CMAR;   // 0x0C memory address
  reg32 reserved;
};

struct ADC_TypeDef {
  reg32 SR;      // 0x00
  reg32 CR1;     // 0x04
  reg32 CR2;     // 0x08
  reg32 SMPR1;   // 0x0C channels 10..17
  reg32 SMPR2;   // 0x10 channels 0..9
  reg32 JOFR[4]; // 0x14
  reg32 HTR;     // 0x24
  reg32 LTR;     // 0x28
  reg32 SQR1;    // 0x2C
  reg32 SQR2;    // 0x30
  reg32 SQR3;    // 0x34
  reg32 JSQR;    // 0x38
  reg32 JDR[4];  // 0x3C
  reg32 DR;      // 0x4C
};

// The basic timer (TIM6): no slave-mode, capture or compare registers.
struct TIM_TypeDef {
  reg32 CR1;          // 0x00
  reg32 CR2;          // 0x04
  reg32 reserved0;    // 0x08 (SMCR on the other timers)
  reg32 DIER;         // 0x0C
  reg32 SR;           // 0x10
  reg32 EGR;          // 0x14
  reg32 reserved1[3]; // 0x18..0x20
  reg32 CNT;          // 0x24
  reg32 PSC;          // 0x28
  reg32 ARR;          // 0x2C
};

struct USART_TypeDef {
  reg32 SR;    // 0x00
  reg32 DR;    // 0x04
  reg32 BRR;   // 0x08
  reg32 CR1;   // 0x0C
  reg32 CR2;   // 0x10
  reg32 CR3;   // 0x14
  reg32 GTPR;  // 0x18
};

namespace stm32f1 {

struct RccRegs {
  reg32 CR;        // 0x00
  reg32 CFGR;      // 0x04
  reg32 CIR;       // 0x08
  reg32 APB2RSTR;  // 0x0C
  reg32 APB1RSTR;  // 0x10
  reg32 AHBENR;    // 0x14
  reg32 APB2ENR;   // 0x18
  reg32 APB1ENR;   // 0x1C
  reg32 BDCR;      // 0x20
  reg32 CSR;       // 0x24
};

struct FlashRegs {
  reg32 ACR;  // 0x00
};

struct AfioRegs {
  reg32 EVCR;  // 0x00
  reg32 MAPR;  // 0x04
};

struct DmaRegs {
  reg32 ISR;   // 0x00 flags, read only
  reg32 IFCR;  // 0x04 write 1 to clear
  DMA_Channel_TypeDef channel[7];  // 0x08, 0x14 apart
};

struct SysTickRegs {
  reg32 CTRL;   // 0xE000E010
  reg32 LOAD;   // 0xE000E014
  reg32 VAL;    // 0xE000E018
  reg32 CALIB;  // 0xE000E01C
};

struct NvicRegs {
  reg32 ISER[8];  // 0xE000E100 set-enable
  reg32 reserved0[24];
  reg32 ICER[8];  // 0xE000E180 clear-enable
  reg32 reserved1[24];
  reg32 ISPR[8];  // 0xE000E200 set-pending
  reg32 reserved2[24];
  reg32 ICPR[8];  // 0xE000E280 clear-pending
  reg32 reserved3[24];
  reg32 IABR[8];  // 0xE000E300 active
  reg32 reserved4[56];
  reg8 IPR[240];  // 0xE000E400 one priority byte per line
};

struct ScbRegs {
  reg32 CPUID;  // 0xE000ED00
  reg32 ICSR;   // 0xE000ED04
  reg32 VTOR;   // 0xE000ED08
  reg32 AIRCR;  // 0xE000ED0C
  reg32 SCR;    // 0xE000ED10
  reg32 CCR;    // 0xE000ED14
  reg8 SHPR[12];  // 0xE000ED18 priorities of exceptions 4..15
};

// A read whose value is not used but whose side effect is (SR then DR clears
// a flag; a read-back orders a clock enable): written out, so that it is a
// read whatever the board's register type.
inline uint32_t Load(const reg32 &reg) { return reg; }

// ------------------------------------------------------------------ addresses

namespace address {
inline constexpr uintptr_t kTim6 = 0x40001000U;
inline constexpr uintptr_t kUsart2 = 0x40004400U;
inline constexpr uintptr_t kUart4 = 0x40004C00U;
inline constexpr uintptr_t kAfio = 0x40010000U;
inline constexpr uintptr_t kGpioA = 0x40010800U;
inline constexpr uintptr_t kGpioB = 0x40010C00U;
inline constexpr uintptr_t kGpioC = 0x40011000U;
inline constexpr uintptr_t kGpioD = 0x40011400U;
inline constexpr uintptr_t kAdc1 = 0x40012400U;
inline constexpr uintptr_t kAdc2 = 0x40012800U;
inline constexpr uintptr_t kUsart1 = 0x40013800U;
inline constexpr uintptr_t kAdc3 = 0x40013C00U;
inline constexpr uintptr_t kDma1 = 0x40020000U;
inline constexpr uintptr_t kDma1Channel1 = kDma1 + 0x08U;
inline constexpr uintptr_t kDmaChannelStride = 0x14U;
inline constexpr uintptr_t kRcc = 0x40021000U;
inline constexpr uintptr_t kFlash = 0x40022000U;
inline constexpr uintptr_t kSysTick = 0xE000E010U;
inline constexpr uintptr_t kNvic = 0xE000E100U;
inline constexpr uintptr_t kScb = 0xE000ED00U;
// Bit-band: each bit of the peripheral region has a word of its own here.
inline constexpr uintptr_t kPeripheralBase = 0x40000000U;
inline constexpr uintptr_t kPeripheralBitBand = 0x42000000U;
inline constexpr uintptr_t kPeripheralEnd = 0x40100000U;
}  // namespace address

// ------------------------------------------------------------------ RCC bits

namespace rcc {
enum Cr : uint32_t {
  CR_HSION = 1U << 0,          // HSI oscillator on
  CR_HSIRDY = 1U << 1,         // HSI stable
  CR_HSITRIM = 0x1FU << 3,     // HSI trim, added to HSICAL
  CR_HSICAL = 0xFFU << 8,      // factory calibration, read only
  CR_HSEON = 1U << 16,         // HSE oscillator on
  CR_HSERDY = 1U << 17,        // HSE stable
  CR_HSEBYP = 1U << 18,        // HSE bypassed by an external clock
  CR_CSSON = 1U << 19,         // clock security system on
  CR_PLLON = 1U << 24,         // PLL on
  CR_PLLRDY = 1U << 25,        // PLL locked
};
inline constexpr unsigned kCrHsiTrimShift = 3;

enum Cfgr : uint32_t {
  CFGR_SW = 0x3U << 0,         // system clock switch
  CFGR_SWS = 0x3U << 2,        // system clock switch status
  CFGR_HPRE = 0xFU << 4,       // AHB prescaler
  CFGR_PPRE1 = 0x7U << 8,      // APB1 prescaler
  CFGR_PPRE2 = 0x7U << 11,     // APB2 prescaler
  CFGR_ADCPRE = 0x3U << 14,    // ADC prescaler from PCLK2
  CFGR_PLLSRC = 1U << 16,      // PLL entry: 0 HSI/2, 1 HSE
  CFGR_PLLXTPRE = 1U << 17,    // HSE divided by 2 for the PLL
  CFGR_PLLMULL = 0xFU << 18,   // PLL multiplication factor
  CFGR_USBPRE = 1U << 22,      // USB prescaler
  CFGR_MCO = 0x7U << 24,       // clock output selection
};
inline constexpr unsigned kCfgrSwsShift = 2;
inline constexpr unsigned kCfgrHpreShift = 4;
inline constexpr unsigned kCfgrPpre1Shift = 8;
inline constexpr unsigned kCfgrPpre2Shift = 11;
inline constexpr unsigned kCfgrAdcpreShift = 14;
inline constexpr unsigned kCfgrPllmulShift = 18;
// SW / SWS codes.
inline constexpr uint32_t kSwHsi = 0U;
inline constexpr uint32_t kSwHse = 1U;
inline constexpr uint32_t kSwPll = 2U;

enum Cir : uint32_t {
  CIR_LSIRDYC = 1U << 16,  // clear LSI ready flag
  CIR_LSERDYC = 1U << 17,  // clear LSE ready flag
  CIR_HSIRDYC = 1U << 18,  // clear HSI ready flag
  CIR_HSERDYC = 1U << 19,  // clear HSE ready flag
  CIR_PLLRDYC = 1U << 20,  // clear PLL ready flag
  CIR_CSSC = 1U << 23,     // clear clock security flag
};

enum Csr : uint32_t {
  CSR_LSION = 1U << 0,   // LSI oscillator on
  CSR_LSIRDY = 1U << 1,  // LSI stable
};
}  // namespace rcc

namespace flash {
enum Acr : uint32_t {
  ACR_LATENCY = 0x7U << 0,  // wait states
  ACR_HLFCYA = 1U << 3,     // half-cycle access
  ACR_PRFTBE = 1U << 4,     // prefetch buffer on
  ACR_PRFTBS = 1U << 5,     // prefetch buffer status
};
}  // namespace flash

namespace afio {
enum Mapr : uint32_t {
  MAPR_SWJ_CFG = 0x7U << 24,  // debug port configuration, write only
};
}  // namespace afio

// ------------------------------------------------------------------ GPIO bits

namespace gpio {
// One pin's nibble: CNF[1:0] in bits 3:2, MODE[1:0] in bits 1:0.
enum Nibble : uint32_t {
  MODE_INPUT = 0x0U,       // input
  MODE_OUTPUT_10 = 0x1U,   // output, 10 MHz
  MODE_OUTPUT_2 = 0x2U,    // output, 2 MHz
  MODE_OUTPUT_50 = 0x3U,   // output, 50 MHz
  CNF_IN_ANALOG = 0x0U,    // analog input
  CNF_IN_FLOATING = 0x4U,  // floating input (reset state)
  CNF_IN_PULL = 0x8U,      // input with pull-up / pull-down (picked by ODR)
  CNF_OUT_PP = 0x0U,       // general-purpose push-pull
  CNF_OUT_OD = 0x4U,       // general-purpose open-drain
  CNF_AF_PP = 0x8U,        // alternate function push-pull
  CNF_AF_OD = 0xCU,        // alternate function open-drain
};
inline constexpr unsigned kPinsPerConfigRegister = 8;
inline constexpr unsigned kNibbleBits = 4;
inline constexpr unsigned kBsrrResetShift = 16;
}  // namespace gpio

// ------------------------------------------------------------------ DMA bits

namespace dma {
enum Ccr : uint32_t {
  CCR_EN = 1U << 0,        // channel enable
  CCR_TCIE = 1U << 1,      // transfer-complete interrupt
  CCR_HTIE = 1U << 2,      // half-transfer interrupt
  CCR_TEIE = 1U << 3,      // transfer-error interrupt
  CCR_DIR = 1U << 4,       // read from memory
  CCR_CIRC = 1U << 5,      // circular mode
  CCR_PINC = 1U << 6,      // peripheral address increment
  CCR_MINC = 1U << 7,      // memory address increment
  CCR_PSIZE = 0x3U << 8,   // peripheral size
  CCR_MSIZE = 0x3U << 10,  // memory size
  CCR_PL = 0x3U << 12,     // channel priority
  CCR_MEM2MEM = 1U << 14,  // memory to memory
};
// ISR / IFCR: a group of four per channel, channel x at 4 * (x - 1).
enum Flag : uint32_t {
  GIF = 1U << 0,   // global: any of the three below
  TCIF = 1U << 1,  // transfer complete
  HTIF = 1U << 2,  // half transfer
  TEIF = 1U << 3,  // transfer error
};
inline constexpr uint32_t kAllFlags = 0xFU;
inline constexpr unsigned kFlagGroupBits = 4;
}  // namespace dma

// ------------------------------------------------------------------ ADC bits

namespace adc {
enum Sr : uint32_t {
  SR_AWD = 1U << 0,    // analog watchdog
  SR_EOC = 1U << 1,    // end of conversion
  SR_JEOC = 1U << 2,   // end of injected conversion
  SR_JSTRT = 1U << 3,  // injected conversion started
  SR_STRT = 1U << 4,   // regular conversion started
};
// Every flag of SR, all rc_w0: a clear writes 0 to its flag and 1 to the
// others, and nothing to the reserved bits.
inline constexpr uint32_t kSrFlags = SR_AWD | SR_EOC | SR_JEOC | SR_JSTRT | SR_STRT;
enum Cr1 : uint32_t {
  CR1_EOCIE = 1U << 5,           // EOC interrupt
  CR1_AWDIE = 1U << 6,           // watchdog interrupt
  CR1_JEOCIE = 1U << 7,          // JEOC interrupt
  CR1_SCAN = 1U << 8,            // scan mode
  CR1_DISCEN = 1U << 11,         // discontinuous regular conversions
  CR1_DISCNUM = 0x7U << 13,      // discontinuous count - 1
};
inline constexpr unsigned kCr1DiscnumShift = 13;
enum Cr2 : uint32_t {
  CR2_ADON = 1U << 0,        // converter on; written again: start
  CR2_CONT = 1U << 1,        // continuous conversion
  CR2_CAL = 1U << 2,         // calibration
  CR2_RSTCAL = 1U << 3,      // reset calibration
  CR2_DMA = 1U << 8,         // DMA request per regular conversion
  CR2_ALIGN = 1U << 11,      // left aligned
  CR2_EXTSEL = 0x7U << 17,   // regular trigger; 111 = SWSTART
  CR2_EXTTRIG = 1U << 20,    // regular trigger enable (needed for SWSTART too)
  CR2_SWSTART = 1U << 22,    // software start of the regular group
  CR2_TSVREFE = 1U << 23,    // temperature sensor and VREFINT on
};
inline constexpr uint32_t kSqrL = 0xFU << 20;  // SQR1.L: regular conversions - 1
inline constexpr unsigned kSqrLShift = 20;
inline constexpr unsigned kSqBits = 5;
inline constexpr unsigned kSqPerRegister = 6;
inline constexpr unsigned kSmpBits = 3;
inline constexpr uint32_t kMaxChannel = 17U;
}  // namespace adc

// ------------------------------------------------------------------ TIM bits

namespace tim {
enum Cr1 : uint32_t {
  CR1_CEN = 1U << 0,   // counter enable
  CR1_UDIS = 1U << 1,  // update disable
  CR1_URS = 1U << 2,   // update request source
  CR1_OPM = 1U << 3,   // one-pulse mode
  CR1_ARPE = 1U << 7,  // auto-reload buffered
};
enum Cr2 : uint32_t {
  CR2_MMS = 0x7U << 4,  // master mode: what drives TRGO
};
enum Dier : uint32_t {
  DIER_UIE = 1U << 0,  // update interrupt
  DIER_UDE = 1U << 8,  // update DMA request
};
enum Sr : uint32_t {
  SR_UIF = 1U << 0,  // update flag, rc_w0
};
enum Egr : uint32_t {
  EGR_UG = 1U << 0,  // update generation
};
}  // namespace tim

// ------------------------------------------------------------------ USART bits

namespace usart {
enum Sr : uint32_t {
  SR_PE = 1U << 0,     // parity error
  SR_FE = 1U << 1,     // framing error
  SR_NE = 1U << 2,     // noise
  SR_ORE = 1U << 3,    // overrun
  SR_IDLE = 1U << 4,   // idle line
  SR_RXNE = 1U << 5,   // data received
  SR_TC = 1U << 6,     // transmission complete, rc_w0
  SR_TXE = 1U << 7,    // transmit data register empty
  SR_LBD = 1U << 8,    // LIN break
  SR_CTS = 1U << 9,    // CTS toggled
};
// The flags of SR that software clears by writing 0 (rc_w0); the others are
// read only.
inline constexpr uint32_t kSrClearable = SR_RXNE | SR_TC | SR_LBD | SR_CTS;
enum Cr1 : uint32_t {
  CR1_SBK = 1U << 0,      // send break
  CR1_RWU = 1U << 1,      // receiver mute
  CR1_RE = 1U << 2,       // receiver on
  CR1_TE = 1U << 3,       // transmitter on
  CR1_IDLEIE = 1U << 4,   // IDLE interrupt
  CR1_RXNEIE = 1U << 5,   // RXNE and ORE interrupt
  CR1_TCIE = 1U << 6,     // TC interrupt
  CR1_TXEIE = 1U << 7,    // TXE interrupt
  CR1_PEIE = 1U << 8,     // PE interrupt
  CR1_PS = 1U << 9,       // odd parity
  CR1_PCE = 1U << 10,     // parity on
  CR1_WAKE = 1U << 11,    // wake-up by address mark
  CR1_M = 1U << 12,       // 9 data bits
  CR1_UE = 1U << 13,      // USART on
};
enum Cr2 : uint32_t {
  CR2_STOP = 0x3U << 12,  // stop bits
  CR2_CLKEN = 1U << 11,   // synchronous clock
  CR2_LINEN = 1U << 14,   // LIN mode
};
enum Cr3 : uint32_t {
  CR3_EIE = 1U << 0,     // error interrupt (FE, NE, ORE while DMAR)
  CR3_IREN = 1U << 1,    // IrDA
  CR3_HDSEL = 1U << 3,   // half duplex
  CR3_SCEN = 1U << 5,    // smartcard
  CR3_DMAR = 1U << 6,    // DMA on receive
  CR3_DMAT = 1U << 7,    // DMA on transmit
  CR3_RTSE = 1U << 8,    // RTS flow control
  CR3_CTSE = 1U << 9,    // CTS flow control
};
// Bit numbers of the control bits that both the loop and a handler change,
// written through the bit-band alias (one bus write, no read-modify-write).
inline constexpr unsigned kCr1TcieBit = 6;
inline constexpr unsigned kCr1PeieBit = 8;
inline constexpr unsigned kCr3EieBit = 0;
inline constexpr unsigned kCr3DmarBit = 6;
inline constexpr unsigned kCr3DmatBit = 7;
}  // namespace usart

// ------------------------------------------------------------------ core bits

namespace systick {
enum Ctrl : uint32_t {
  CTRL_ENABLE = 1U << 0,      // counter on
  CTRL_TICKINT = 1U << 1,     // exception on reaching 0
  CTRL_CLKSOURCE = 1U << 2,   // processor clock (else HCLK / 8)
  CTRL_COUNTFLAG = 1U << 16,  // reached 0 since the last read
};
inline constexpr uint32_t kMaxReload = 0x00FFFFFFU;
}  // namespace systick

namespace scb {
enum Aircr : uint32_t {
  AIRCR_VECTKEY = 0xFFFFU << 16,  // write key
  AIRCR_PRIGROUP = 0x7U << 8,     // priority grouping
};
inline constexpr uint32_t kAircrKey = 0x05FAU << 16;
inline constexpr unsigned kAircrPrigroupShift = 8;
inline constexpr uint32_t kVtorTbloff = 0x3FFFFE00U;  // TBLOFF[29:9]: 512-byte steps
// SHPR byte index of exception number n (4..15) is n - 4.
inline constexpr unsigned kFirstShprException = 4;
}  // namespace scb

namespace nvic {
inline constexpr unsigned kPriorityBits = 4;  // IPR bits 7:4
inline constexpr unsigned kLinesPerWord = 32;
}  // namespace nvic

// ------------------------------------------------------------------ layout checks

static_assert(sizeof(reg32) == 4 && sizeof(reg8) == 1);
static_assert(offsetof(GPIO_TypeDef, BSRR) == 0x10 && offsetof(GPIO_TypeDef, LCKR) == 0x18);
static_assert(sizeof(DMA_Channel_TypeDef) == address::kDmaChannelStride);
static_assert(offsetof(DmaRegs, channel) == 0x08);
static_assert(offsetof(ADC_TypeDef, SQR1) == 0x2C && offsetof(ADC_TypeDef, SQR3) == 0x34 &&
              offsetof(ADC_TypeDef, DR) == 0x4C);
static_assert(offsetof(TIM_TypeDef, DIER) == 0x0C && offsetof(TIM_TypeDef, EGR) == 0x14 &&
              offsetof(TIM_TypeDef, CNT) == 0x24 && offsetof(TIM_TypeDef, ARR) == 0x2C);
static_assert(offsetof(USART_TypeDef, BRR) == 0x08 && offsetof(USART_TypeDef, CR3) == 0x14);
static_assert(offsetof(RccRegs, AHBENR) == 0x14 && offsetof(RccRegs, APB1ENR) == 0x1C &&
              offsetof(RccRegs, CSR) == 0x24);
static_assert(offsetof(AfioRegs, MAPR) == 0x04);
static_assert(offsetof(NvicRegs, ICER) == 0x80 && offsetof(NvicRegs, ISPR) == 0x100 &&
              offsetof(NvicRegs, IABR) == 0x200 && offsetof(NvicRegs, IPR) == 0x300);
static_assert(offsetof(ScbRegs, VTOR) == 0x08 && offsetof(ScbRegs, AIRCR) == 0x0C &&
              offsetof(ScbRegs, SHPR) == 0x18);

}  // namespace stm32f1

#endif  // BENCH_STM32F1_REGISTERS_H
