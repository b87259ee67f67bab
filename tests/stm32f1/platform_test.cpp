// The chip platform's operations on the host, against register blocks in
// ordinary memory (tests/stm32f1/fake). A test plays the hardware: it sets the
// flags an operation waits for, or lets the tick advance while it waits, and
// then looks at what the operation wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "hal.h"
#include "stm32f1/arithmetic.h"
#include "stm32f1/registers.h"

namespace fake {
// The one set of register blocks that the bus accessors of the fake bus.h hand out by reference.
// Tests write it as the hardware would and read back what an operation left there.
Chip chip;
// Empty unless a test installs a hook. The bus checks for that before it calls, so a wait without
// a hook just spins on registers that nothing changes.
std::function<void()> poll;
uintptr_t stack_pointer;
}  // namespace fake

namespace {

using namespace stm32f1;

// What the platform called back, in order.
struct Recorder {
  // Names appended by the callbacks below; comparing the whole vector checks the order of the
  // calls and that none was made twice.
  std::vector<std::string> events;
  // Null means that the callbacks record only. The port is compared by address, so callbacks of
  // another port leave reception alone.
  UART_HandleTypeDef *rearm_port = nullptr;  // re-arm this port from its callbacks
  uint8_t *rearm_buffer = nullptr;
  // Starts as HAL_ERROR, so a test that expects HAL_OK also proves that a callback did re-arm.
  HAL_StatusTypeDef rearm_status = HAL_ERROR;
};
Recorder recorder;

// Runs inside the platform's interrupt handler, since the receive callbacks call it. It arms a
// one-byte reception and keeps the status for the test to check after the handler has returned.
void Rearm(UART_HandleTypeDef *huart) {
  if (recorder.rearm_port == huart) {
    recorder.rearm_status = HAL_UART_Receive_DMA(huart, recorder.rearm_buffer, 1);
  }
}

}  // namespace

extern "C" {
// The platform calls these functions by their C names. They note the call and ignore the handle,
// except for the two receive callbacks, which pass theirs on to Rearm.
void HAL_MspInit(void) { recorder.events.emplace_back("MspInit"); }
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef *) { recorder.events.emplace_back("TimMspInit"); }
void HAL_UART_MspInit(UART_HandleTypeDef *) { recorder.events.emplace_back("UartMspInit"); }
void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef *) { recorder.events.emplace_back("PeriodElapsed"); }
void HAL_UART_TxCpltCallback(UART_HandleTypeDef *) { recorder.events.emplace_back("TxCplt"); }
void HAL_UART_RxCpltCallback(UART_HandleTypeDef *huart) {
  recorder.events.emplace_back("RxCplt");
  Rearm(huart);
}
void HAL_UART_ErrorCallback(UART_HandleTypeDef *huart) {
  recorder.events.emplace_back("Error");
  Rearm(huart);
}
}

namespace {

// The DMA address registers are 32 bits wide while a host pointer may have 64, so addresses are
// compared by their low 32 bits.
uint32_t Low32(const volatile void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
uint32_t Low32(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Base of the fixtures here: every test starts with fresh registers, no poll hook and an empty
// recorder. The tick count and SystemCoreClock are not reset, so tests measure ticks from a start
// value and set the clock themselves where it matters.
class Stm32f1Platform : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds a new Chip in the same storage, so addresses of its registers stay the same from test
    // to test while their contents start over.
    new (&fake::chip) fake::Chip{};
    fake::poll = nullptr;
    recorder = Recorder{};
  }
  void TearDown() override { fake::poll = nullptr; }

  // The tick advances once per pass of a busy wait; returns the tick now.
  static void TickWhileWaiting() {
    // Nothing else in the fixture moves the tick, so without this hook a wait for a flag that
    // stays down would not reach its timeout.
    fake::poll = [] { HAL_IncTick(); };
  }

  // RCC as hardware: each ready flag follows its enable, SWS follows SW.
  static void RccFollowsItsEnables() {
    // Each pass recomputes the ready flags from the enables, so switching an oscillator off also
    // drops its flag on the next pass.
    fake::poll = [] {
      // The local name rcc does not hide the namespace in rcc::CR_HSION: a name before :: is
      // looked up among namespaces and types only.
      RccRegs &rcc = fake::chip.rcc;
      uint32_t cr = rcc.CR & ~(rcc::CR_HSIRDY | rcc::CR_HSERDY | rcc::CR_PLLRDY);
      cr |= (rcc.CR & rcc::CR_HSION) != 0U ? rcc::CR_HSIRDY : 0U;
      cr |= (rcc.CR & rcc::CR_HSEON) != 0U ? rcc::CR_HSERDY : 0U;
      cr |= (rcc.CR & rcc::CR_PLLON) != 0U ? rcc::CR_PLLRDY : 0U;
      rcc.CR = cr;
      // The status field lies two bits above the switch field: SW = 2 gives SWS = 8, so the low
      // four bits read 0xA.
      rcc.CFGR = (rcc.CFGR & ~rcc::CFGR_SWS) | ((rcc.CFGR & rcc::CFGR_SW) << 2U);
      // The tick moves here too, so a wait for something this hook does not supply can still time
      // out.
      HAL_IncTick();
    };
  }
};

// ------------------------------------------------------------------ serial ports

class SerialPort : public Stm32f1Platform {
 protected:
  // The base set-up must come first because it wipes the registers. The clock and the bus divider
  // must be in place before HAL_UART_Init, which works out the baud rate from them.
  void SetUp() override {
    Stm32f1Platform::SetUp();
    SystemCoreClock = 64000000U;
    fake::chip.rcc.CFGR = RCC_HCLK_DIV2;  // PCLK1 32 MHz, PCLK2 64 MHz
    InitChannel(&rx_, DMA1_Channel6, DMA_PERIPH_TO_MEMORY);
    InitChannel(&tx_, DMA1_Channel7, DMA_MEMORY_TO_PERIPH);
    port_.Instance = USART2;
    port_.Init.BaudRate = 115200U;
    port_.Init.Mode = UART_MODE_TX_RX;
    port_.hdmarx = &rx_;
    port_.hdmatx = &tx_;
    // The links run both ways: the port reaches its channels through hdmarx and hdmatx, and a
    // channel's interrupt, which is given only the DMA handle, finds the port through Parent.
    rx_.Parent = &port_;
    tx_.Parent = &port_;
    ASSERT_EQ(HAL_UART_Init(&port_), HAL_OK);
    // Drops the UartMspInit of this set-up, so that a test sees only the events it causes itself.
    recorder.events.clear();
  }

  // Returns void because ASSERT_EQ leaves the function with a plain return. Init fields not named
  // here stay zero from the handle's initialisation.
  static void InitChannel(DMA_HandleTypeDef *hdma, DMA_Channel_TypeDef *channel, uint32_t direction) {
    hdma->Instance = channel;
    hdma->Init.Direction = direction;
    hdma->Init.MemInc = DMA_MINC_ENABLE;
    ASSERT_EQ(HAL_DMA_Init(hdma), HAL_OK);
  }

  // The DMA controller reports an event of a channel: its interrupt runs.
  static void DmaEvent(DMA_HandleTypeDef *hdma, uint32_t channel, uint32_t flags) {
    // Each channel has four flag bits in ISR: channel 6 shifts its flags by 20, channel 7 by 24.
    fake::chip.dma1.ISR = fake::chip.dma1.ISR | (flags << (4U * (channel - 1U)));
    HAL_DMA_IRQHandler(hdma);
    // Memory does not react to the handler's write to the clear register, so the flags are taken
    // down by hand; otherwise the next event would find them still raised.
    fake::chip.dma1.ISR = 0U;
  }

  static USART_TypeDef &usart() { return fake::chip.usart2; }
  // The array counts from 0 and the channels from 1: DMA1_Channel6 is channel[5].
  static DMA_Channel_TypeDef &rx_channel() { return fake::chip.dma1.channel[5]; }
  static DMA_Channel_TypeDef &tx_channel() { return fake::chip.dma1.channel[6]; }

  UART_HandleTypeDef port_{};
  DMA_HandleTypeDef rx_{};
  DMA_HandleTypeDef tx_{};
  const uint8_t text_[4] = {'A', 'T', '\r', '\n'};
  // Two slots let a test tell from the channel's memory address which reception is armed, the
  // first or a later one.
  uint8_t slot_[2] = {};
};

TEST_F(SerialPort, BaudRateRegisterComesFromTheBusThePortSitsOn) {
  EXPECT_EQ(usart().BRR, 0x116U);  // USART2 on PCLK1, 32 MHz
  UART_HandleTypeDef console{};
  console.Instance = USART1;
  console.Init = port_.Init;
  ASSERT_EQ(HAL_UART_Init(&console), HAL_OK);
  EXPECT_EQ(fake::chip.usart1.BRR, 0x22CU);  // USART1 on PCLK2, 64 MHz
  EXPECT_EQ(fake::chip.usart1.CR1, usart::CR1_UE | usart::CR1_TE | usart::CR1_RE);
  EXPECT_EQ(console.gState, HAL_UART_STATE_READY);
  EXPECT_EQ(console.RxState, HAL_UART_STATE_READY);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"UartMspInit"});
}

// The two directions keep separate states, gState and RxState. The refused calls come before the
// register checks, so these also show that a refusal leaves the running transfers as they were.
TEST_F(SerialPort, ReceptionIsArmedWhileThePortTransmitsAndTransmissionWhileArmed) {
  ASSERT_EQ(HAL_UART_Transmit_DMA(&port_, text_, sizeof text_), HAL_OK);
  EXPECT_EQ(HAL_UART_Receive_DMA(&port_, &slot_[0], 1), HAL_OK);
  EXPECT_EQ(port_.gState, HAL_UART_STATE_BUSY_TX);
  EXPECT_EQ(port_.RxState, HAL_UART_STATE_BUSY_RX);
  // Each side refuses only itself.
  EXPECT_EQ(HAL_UART_Receive_DMA(&port_, &slot_[1], 1), HAL_BUSY);
  EXPECT_EQ(HAL_UART_Transmit_DMA(&port_, text_, sizeof text_), HAL_BUSY);
  // No hook moves the tick here and no status flag is set, so the blocking call has to refuse
  // before it waits for anything.
  EXPECT_EQ(HAL_UART_Transmit(&port_, text_, sizeof text_, 10U), HAL_BUSY);

  EXPECT_EQ(usart().CR3 & (usart::CR3_DMAR | usart::CR3_DMAT | usart::CR3_EIE),
            usart::CR3_DMAR | usart::CR3_DMAT | usart::CR3_EIE);
  EXPECT_EQ(rx_channel().CNDTR, 1U);
  EXPECT_EQ(rx_channel().CPAR, Low32(&usart().DR));
  EXPECT_EQ(rx_channel().CMAR, Low32(&slot_[0]));
  // HTIE is in the mask but not in the expected value: the half-transfer interrupt must stay off
  // for a reception.
  EXPECT_EQ(rx_channel().CCR & (dma::CCR_EN | dma::CCR_TCIE | dma::CCR_HTIE | dma::CCR_TEIE),
            dma::CCR_EN | dma::CCR_TCIE | dma::CCR_TEIE);
  EXPECT_EQ(tx_channel().CNDTR, sizeof text_);
  EXPECT_EQ(tx_channel().CPAR, Low32(&usart().DR));
  EXPECT_EQ(tx_channel().CMAR, Low32(text_));
  EXPECT_EQ(tx_channel().CCR & dma::CCR_DIR, dma::CCR_DIR);
}

// The end of a transmission has two steps: the channel's completion only stops the DMA request and
// turns on the TC interrupt, and the port's interrupt then sets the state back to ready and calls
// back.
TEST_F(SerialPort, DmaTransmissionStaysBusyUntilTheTransmitCompleteInterrupt) {
  // Flags left by an earlier transmission. If TC stayed up, the TC interrupt enabled later would
  // report the end while the last byte was still being sent.
  usart().SR = usart::SR_TC | usart::SR_TXE;
  ASSERT_EQ(HAL_UART_Transmit_DMA(&port_, text_, sizeof text_), HAL_OK);
  EXPECT_EQ(usart().SR & usart::SR_TC, 0U) << "TC of an earlier transmission is cleared at the start";

  // The channel has handed over the last byte; it is still on the line.
  DmaEvent(&tx_, 7U, dma::TCIF);
  EXPECT_EQ(port_.gState, HAL_UART_STATE_BUSY_TX);
  EXPECT_EQ(HAL_UART_Transmit_DMA(&port_, text_, sizeof text_), HAL_BUSY);
  EXPECT_EQ(usart().CR3 & usart::CR3_DMAT, 0U);
  EXPECT_NE(usart().CR1 & usart::CR1_TCIE, 0U);
  EXPECT_TRUE(recorder.events.empty());

  // The last stop bit has left: the port's interrupt ends the transmission.
  usart().SR = usart::SR_TC | usart::SR_TXE;
  HAL_UART_IRQHandler(&port_);
  EXPECT_EQ(port_.gState, HAL_UART_STATE_READY);
  EXPECT_EQ(usart().CR1 & usart::CR1_TCIE, 0U);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"TxCplt"});
  EXPECT_EQ(HAL_UART_Transmit_DMA(&port_, text_, sizeof text_), HAL_OK);
}

// A zero length and a null buffer are errors, not busy. The state and the channel's enable bit
// show that both were turned down before anything was started.
TEST_F(SerialPort, DmaTransmissionRefusesNothingToSend) {
  EXPECT_EQ(HAL_UART_Transmit_DMA(&port_, text_, 0U), HAL_ERROR);
  EXPECT_EQ(HAL_UART_Transmit_DMA(&port_, nullptr, 4U), HAL_ERROR);
  EXPECT_EQ(port_.gState, HAL_UART_STATE_READY);
  EXPECT_EQ(tx_channel().CCR & dma::CCR_EN, 0U);
}

TEST_F(SerialPort, CompletedReceptionCallsBackWhichReArmsWhileThePortTransmits) {
  ASSERT_EQ(HAL_UART_Receive_DMA(&port_, &slot_[0], 1), HAL_OK);
  ASSERT_EQ(HAL_UART_Transmit_DMA(&port_, text_, sizeof text_), HAL_OK);
  // What the port's status shows then: SR's flags ignore the ones written
  // beside the TC clear, which these registers in memory keep.
  usart().SR = usart::SR_TXE;
  recorder.rearm_port = &port_;
  recorder.rearm_buffer = &slot_[1];

  DmaEvent(&rx_, 6U, dma::TCIF);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"RxCplt"});
  EXPECT_EQ(recorder.rearm_status, HAL_OK);
  // Read after the handler has returned: it must finish its own clean-up before it calls back, or
  // it would undo the reception that the callback has just armed.
  EXPECT_EQ(port_.RxState, HAL_UART_STATE_BUSY_RX);
  EXPECT_EQ(rx_channel().CMAR, Low32(&slot_[1]));
  EXPECT_NE(rx_channel().CCR & dma::CCR_EN, 0U);
  EXPECT_NE(usart().CR3 & usart::CR3_DMAR, 0U);
  EXPECT_NE(usart().CR3 & usart::CR3_DMAT, 0U) << "the transmission keeps its request";
  EXPECT_EQ(port_.gState, HAL_UART_STATE_BUSY_TX);
}

// The status the port shows, and the error code the handle must then hold.
struct ReceiveErrorCase {
  uint32_t sr;
  uint32_t error_code;
};
// The test framework finds this by the argument's type and prints it for a failing case; without
// it the case would appear as raw bytes.
void PrintTo(const ReceiveErrorCase &c, std::ostream *os) { *os << "SR 0x" << std::hex << c.sr; }

class SerialPortErrors : public SerialPort, public ::testing::WithParamInterface<ReceiveErrorCase> {};

// An error ends the reception completely: DMA request, error interrupt and channel are all off and
// RxState is ready, so the next arming is not refused as busy.
TEST_P(SerialPortErrors, EndTheArmedReceptionAndReachTheErrorCallback) {
  ASSERT_EQ(HAL_UART_Receive_DMA(&port_, &slot_[0], 1), HAL_OK);
  usart().SR = GetParam().sr;
  HAL_UART_IRQHandler(&port_);

  EXPECT_EQ(recorder.events, std::vector<std::string>{"Error"});
  EXPECT_EQ(port_.ErrorCode, GetParam().error_code);
  EXPECT_EQ(port_.RxState, HAL_UART_STATE_READY);
  EXPECT_EQ(usart().CR3 & (usart::CR3_DMAR | usart::CR3_EIE), 0U);
  EXPECT_EQ(rx_channel().CCR & dma::CCR_EN, 0U);
  // The port can be armed again at once, as the application does.
  EXPECT_EQ(HAL_UART_Receive_DMA(&port_, &slot_[1], 1), HAL_OK);
}

INSTANTIATE_TEST_SUITE_P(Stm32f1, SerialPortErrors,
                         ::testing::Values(ReceiveErrorCase{usart::SR_FE | usart::SR_RXNE, HAL_UART_ERROR_FE},
                                           ReceiveErrorCase{usart::SR_NE | usart::SR_RXNE, HAL_UART_ERROR_NE},
                                           ReceiveErrorCase{usart::SR_ORE | usart::SR_RXNE, HAL_UART_ERROR_ORE}));

// On the chip the damaged character reaches DR with RXNE, so the DMA stores
// it and its completion (the lower interrupt number) is served first.
// (An overrun is not among them: the stored byte was good, the next was lost.)
class SerialPortDamage : public SerialPortErrors {};

// The DMA completion handler has to look at the port's status before it reports a byte: with FE or
// NE raised it ends the reception as an error, and RxCplt is not called.
TEST_P(SerialPortDamage, ADamagedByteThatTheDmaStoredIsAnErrorNotAByte) {
  ASSERT_EQ(HAL_UART_Receive_DMA(&port_, &slot_[0], 1), HAL_OK);
  usart().SR = GetParam().sr;
  DmaEvent(&rx_, 6U, dma::TCIF);

  EXPECT_EQ(recorder.events, std::vector<std::string>{"Error"});
  // Masked, so other error bits beside the expected one would be accepted; the interrupt test
  // above demands an exact match.
  EXPECT_EQ(port_.ErrorCode & GetParam().error_code, GetParam().error_code);
  EXPECT_EQ(port_.RxState, HAL_UART_STATE_READY);
  // The port's own interrupt, pending for the same character, reports it
  // no second time: its error interrupt is off with the reception.
  HAL_UART_IRQHandler(&port_);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"Error"});
  EXPECT_EQ(HAL_UART_Receive_DMA(&port_, &slot_[1], 1), HAL_OK);
}

INSTANTIATE_TEST_SUITE_P(Stm32f1, SerialPortDamage,
                         ::testing::Values(ReceiveErrorCase{usart::SR_FE | usart::SR_RXNE, HAL_UART_ERROR_FE},
                                           ReceiveErrorCase{usart::SR_NE | usart::SR_RXNE, HAL_UART_ERROR_NE}));

// The clock figures of the board header and the system module's tables, from
// which the platform derives HCLK and the bus clocks at run time, agree.
TEST(ClockTree, PrescalerShiftsMatchTheSystemModuleTables) {
  // Tries every value of the four-bit field, then of the three-bit one. The shifts are not a plain
  // count: there is no division by 64's lower neighbour 32, so HPRE code 11 shifts by 4 and code
  // 12 by 6.
  for (uint32_t code = 0; code < 16U; ++code) {
    EXPECT_EQ(stm32f1::AhbShift(code), AHBPrescTable[code]) << "HPRE " << code;
  }
  for (uint32_t code = 0; code < 8U; ++code) {
    EXPECT_EQ(stm32f1::ApbShift(code), APBPrescTable[code]) << "PPRE " << code;
  }
}

// Error flags alone are not enough for a report; with no reception armed, neither the callback nor
// ErrorCode may show them.
TEST_F(SerialPort, ReceiveErrorWithoutAnArmedReceptionIsNotReported) {
  usart().SR = usart::SR_FE | usart::SR_ORE;
  HAL_UART_IRQHandler(&port_);
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(port_.ErrorCode, HAL_UART_ERROR_NONE);
}

// Both flags are up from the start and memory keeps them, so no wait needs a hook. DR keeps just
// the last write, which is the final byte of the text.
TEST_F(SerialPort, BlockingTransmitEndsWithTheLastByteGone) {
  usart().SR = usart::SR_TXE | usart::SR_TC;
  EXPECT_EQ(HAL_UART_Transmit(&port_, text_, sizeof text_, 10U), HAL_OK);
  EXPECT_EQ(usart().DR, static_cast<uint32_t>('\n'));
  EXPECT_EQ(port_.gState, HAL_UART_STATE_READY);
}

TEST_F(SerialPort, BlockingTransmitGivesUpWhenMoreThanTheTimeoutHasPassed) {
  // With no flag the transmit sticks at the first byte. With TXE alone all four bytes go out at
  // once and it sticks waiting for the last one to leave.
  const struct {
    uint32_t sr;  // what the port shows while the transmit waits
    const char *stuck_on;
  } cases[] = {{0U, "TXE"}, {usart::SR_TXE, "TC"}};
  for (const auto &c : cases) {
    usart().SR = c.sr;
    TickWhileWaiting();
    const uint32_t start = HAL_GetTick();
    EXPECT_EQ(HAL_UART_Transmit(&port_, text_, sizeof text_, 10U), HAL_TIMEOUT) << c.stuck_on;
    // One tick per pass and a limit of 10: at 10 elapsed ticks the wait goes on, at 11 it gives
    // up.
    EXPECT_EQ(HAL_GetTick() - start, 11U) << c.stuck_on;
    // A timeout must release the port, or the second case would get HAL_BUSY.
    EXPECT_EQ(port_.gState, HAL_UART_STATE_READY) << c.stuck_on;
  }
}

// ------------------------------------------------------------------ DMA

struct DmaIrqCase {
  // Also becomes part of the test's name, so it may hold only letters, digits and underscores and
  // must be unique in the list.
  const char *name;
  uint32_t mode;
  // The raw ISR value. Channel 1 has the lowest four bits, so its flags need no shift.
  uint32_t flags;
  // What a single entry of the handler must call, not what would follow if it were entered again.
  std::vector<std::string> events;
  bool still_enabled;
};

void PrintTo(const DmaIrqCase &c, std::ostream *os) { *os << c.name; }

// A global, because the callbacks are lambdas without captures. The fixture does not clear it, so
// the test does.
std::vector<std::string> dma_events;

class DmaInterrupt : public Stm32f1Platform, public ::testing::WithParamInterface<DmaIrqCase> {};

// One event per entry, in the order half, complete, error: an event left
// pending keeps the line up and brings the next entry.
TEST_P(DmaInterrupt, ServesOneEventPerEntryHalfFirstThenCompleteThenError) {
  const DmaIrqCase &c = GetParam();
  dma_events.clear();
  DMA_HandleTypeDef hdma{};
  hdma.Instance = DMA1_Channel1;
  hdma.Init.Mode = c.mode;
  ASSERT_EQ(HAL_DMA_Init(&hdma), HAL_OK);
  // The transfer is not started through the driver: the busy state, the enable bit and the three
  // interrupt enables are set by hand, which puts the half-transfer interrupt on as well.
  hdma.State = HAL_STATE_BUSY;
  hdma.XferHalfCpltCallback = [](DMA_HandleTypeDef *) { dma_events.emplace_back("half"); };
  hdma.XferCpltCallback = [](DMA_HandleTypeDef *) { dma_events.emplace_back("complete"); };
  hdma.XferErrorCallback = [](DMA_HandleTypeDef *) { dma_events.emplace_back("error"); };
  DMA_Channel_TypeDef &ch = fake::chip.dma1.channel[0];
  ch.CCR = ch.CCR | dma::CCR_EN | dma::CCR_TCIE | dma::CCR_HTIE | dma::CCR_TEIE;

  fake::chip.dma1.ISR = c.flags;
  HAL_DMA_IRQHandler(&hdma);
  EXPECT_EQ(dma_events, c.events);
  EXPECT_EQ((ch.CCR & dma::CCR_EN) != 0U, c.still_enabled);
  // Of channel 1's flags, those that were not raised must not be written to the clear register.
  // With only channel 2's flag up, none of channel 1's four may be cleared.
  EXPECT_EQ(fake::chip.dma1.IFCR & ~c.flags & dma::kAllFlags, 0U) << "cleared only channel 1's raised flags";
}

// A normal transfer switches its channel off at completion, a circular one keeps running. In
// all_three the half event is served first, so the channel is still on although TCIF is already
// up.
INSTANTIATE_TEST_SUITE_P(
    Stm32f1, DmaInterrupt,
    ::testing::Values(
        DmaIrqCase{"circular_half_and_complete", DMA_CIRCULAR, dma::HTIF | dma::TCIF | dma::GIF, {"half"}, true},
        DmaIrqCase{"normal_complete", DMA_NORMAL, dma::TCIF | dma::GIF, {"complete"}, false},
        DmaIrqCase{"all_three", DMA_NORMAL, dma::HTIF | dma::TCIF | dma::TEIF | dma::GIF, {"half"}, true},
        DmaIrqCase{"complete_and_error", DMA_NORMAL, dma::TCIF | dma::TEIF | dma::GIF, {"complete"}, false},
        DmaIrqCase{"other_channel_only", DMA_CIRCULAR, dma::TCIF << 4U, {}, true}),
    [](const ::testing::TestParamInfo<DmaIrqCase> &param) { return std::string(param.param.name); });

// ------------------------------------------------------------------ tick and clocks

TEST_F(Stm32f1Platform, DelayWaitsUntilTheTickAdvancedOneMoreTimeThanAsked) {
  TickWhileWaiting();
  for (const uint32_t delay : {0U, 1U, 5U, 100U}) {
    const uint32_t start = HAL_GetTick();
    HAL_Delay(delay);
    // The extra tick guarantees the full time, as the first tick may come right after the start: a
    // delay of 5 takes 6 ticks, and a delay of 0 takes one.
    EXPECT_EQ(HAL_GetTick() - start, delay + 1U) << delay;
  }
}

TEST_F(Stm32f1Platform, InitTurnsPrefetchOnGroupsPrioritiesAndStartsTheProvisionalTick) {
  SystemCoreClock = 16000000U;
  // Preset to a value other than zero, so that the zero expected below proves a write.
  fake::chip.scb.SHPR[11] = 0xF0U;
  ASSERT_EQ(HAL_Init(), HAL_OK);
  EXPECT_NE(fake::chip.flash.ACR & flash::ACR_PRFTBE, 0U);
  EXPECT_EQ(fake::chip.scb.AIRCR, 0x05FA0300U);
  // The counter runs from LOAD down to 0, so a millisecond at 16 MHz is 16000 cycles and LOAD is
  // 15999.
  EXPECT_EQ(fake::chip.systick.LOAD, 15999U);
  EXPECT_EQ(fake::chip.systick.CTRL, systick::CTRL_CLKSOURCE | systick::CTRL_TICKINT | systick::CTRL_ENABLE);
  EXPECT_EQ(fake::chip.scb.SHPR[11], 0U) << "SysTick at priority 0";
  EXPECT_EQ(recorder.events, std::vector<std::string>{"MspInit"});
}

TEST_F(Stm32f1Platform, ResetClockTreeClearsTheClockFieldsAndEveryReadyFlag) {
  // Every bit but HSION is set, so the checks show both that HSION gets switched on and that the
  // others named below are cleared.
  fake::chip.rcc.CR = 0xFFFFFFFEU;
  fake::chip.rcc.CFGR = 0xFFFFFFFFU;
  fake::chip.rcc.CIR = 0x00001F00U;
  HAL_RCC_ResetClockTree();
  const uint32_t cr = fake::chip.rcc.CR;
  EXPECT_NE(cr & rcc::CR_HSION, 0U);
  EXPECT_EQ(cr & (rcc::CR_HSEON | rcc::CR_CSSON | rcc::CR_PLLON | rcc::CR_HSEBYP), 0U);
  // Left: the read-only switch status and the reserved bits.
  EXPECT_EQ(fake::chip.rcc.CFGR, 0xF880000CU);
  // The ready interrupts' enable bits are gone, and the bits written to clear the flags are still
  // visible because memory keeps them.
  EXPECT_EQ(fake::chip.rcc.CIR, 0x009F0000U);
}

// Runs the three steps in the order they depend on: the PLL must be ready before the system clock
// can switch to it, and the hook raises its flag while the platform waits.
TEST_F(Stm32f1Platform, BoardClockSetUpGives64MHzAndReprogramsTheTick) {
  RccFollowsItsEnables();
  fake::chip.rcc.CR = rcc::CR_HSION | rcc::CR_HSIRDY;
  SystemCoreClock = 16000000U;
  fake::chip.scb.AIRCR = 0x05FA0300U;

  RCC_OscInitTypeDef osc{};
  osc.OscillatorType = RCC_OSCILLATORTYPE_HSI;
  osc.HSIState = RCC_HSI_ON;
  osc.HSICalibrationValue = RCC_HSICALIBRATION_DEFAULT;
  osc.PLL.PLLState = RCC_PLL_ON;
  osc.PLL.PLLSource = RCC_PLLSOURCE_HSI_DIV2;
  osc.PLL.PLLMUL = RCC_PLL_MUL16;
  EXPECT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK);

  RCC_ClkInitTypeDef clk{};
  clk.ClockType = RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
  clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
  // The AHB and APB2 dividers stay zero, which means undivided, so HCLK and PCLK2 run at the full
  // 64 MHz.
  clk.APB1CLKDivider = RCC_HCLK_DIV2;
  EXPECT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_2), HAL_OK);

  RCC_PeriphCLKInitTypeDef periph{};
  periph.PeriphClockSelection = RCC_PERIPHCLK_ADC;
  periph.AdcClockSelection = RCC_ADCPCLK2_DIV6;
  EXPECT_EQ(HAL_RCCEx_PeriphCLKConfig(&periph), HAL_OK);

  // By parts: 0x380000 is the multiplier, 0x8000 the ADC divider, 0x400 the APB1 divider, 2 the
  // switch to the PLL, and 8 the status that the poll hook copied from it.
  EXPECT_EQ(fake::chip.rcc.CFGR, 0x0038840AU);  // PLL x16 from HSI/2, APB1 /2, ADC /6, switched to the PLL
  EXPECT_EQ(fake::chip.rcc.CR & rcc::CR_HSITRIM, 16U << 3);
  EXPECT_EQ(fake::chip.flash.ACR & flash::ACR_LATENCY, FLASH_LATENCY_2);
  EXPECT_EQ(SystemCoreClock, 64000000U);
  // The tick must be reloaded after the switch: 64000000 / 1000 - 1 = 63999. With the old value it
  // would run four times too fast.
  EXPECT_EQ(fake::chip.systick.LOAD, 63999U);
  EXPECT_EQ(fake::chip.scb.SHPR[11], 0U);
}

TEST_F(Stm32f1Platform, PllThatNeverLocksTimesOut) {
  // The HSI is ready already, so its wait passes and the time is spent on the PLL, whose flag this
  // hook does not raise.
  fake::chip.rcc.CR = rcc::CR_HSION | rcc::CR_HSIRDY;
  TickWhileWaiting();
  RCC_OscInitTypeDef osc{};
  osc.OscillatorType = RCC_OSCILLATORTYPE_HSI;
  osc.HSIState = RCC_HSI_ON;
  osc.PLL.PLLState = RCC_PLL_ON;
  osc.PLL.PLLMUL = RCC_PLL_MUL16;
  const uint32_t start = HAL_GetTick();
  EXPECT_EQ(HAL_RCC_OscConfig(&osc), HAL_TIMEOUT);
  EXPECT_GT(HAL_GetTick() - start, 2U);
}

TEST_F(Stm32f1Platform, SwitchToAClockThatIsNotReadyIsRefused) {
  fake::chip.rcc.CR = rcc::CR_HSION | rcc::CR_HSIRDY;  // PLL off
  RCC_ClkInitTypeDef clk{};
  clk.ClockType = RCC_CLOCKTYPE_SYSCLK;
  clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
  EXPECT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_2), HAL_ERROR);
  // The switch field is untouched, so the refusal came before the write. On the chip, a switch to
  // a stopped clock would leave the core waiting for it.
  EXPECT_EQ(fake::chip.rcc.CFGR & rcc::CFGR_SW, 0U);
}

// ------------------------------------------------------------------ NVIC, AFIO, GPIO, TIM

TEST_F(Stm32f1Platform, InterruptLinesAreEnabledAndDisabledByTheirBit) {
  const struct {
    IRQn_Type irq;
    // The interrupt number divided by 32 and its remainder: USART1 is number 37, so word 1, bit 5;
    // TIM6 is 54, so word 1, bit 22.
    unsigned word, bit;
  } cases[] = {{DMA1_Channel1_IRQn, 0, 11}, {ADC1_2_IRQn, 0, 18}, {USART1_IRQn, 1, 5}, {USART2_IRQn, 1, 6},
               {ADC3_IRQn, 1, 15},          {UART4_IRQn, 1, 20},  {TIM6_IRQn, 1, 22}};
  for (const auto &c : cases) {
    // Memory keeps the bits of the previous case, which would upset the exact comparisons, so the
    // block starts over for each line.
    new (&fake::chip.nvic) NvicRegs{};
    HAL_NVIC_EnableIRQ(c.irq);
    EXPECT_EQ(fake::chip.nvic.ISER[c.word], 1U << c.bit) << c.irq;
    EXPECT_EQ(fake::chip.nvic.ISER[1U - c.word], 0U) << c.irq;
    HAL_NVIC_DisableIRQ(c.irq);
    // Disabling writes a one to a second register, so the bit goes to ICER while ISER in memory
    // keeps its own.
    EXPECT_EQ(fake::chip.nvic.ICER[c.word], 1U << c.bit) << c.irq;
  }
}

// The chip has four priority bits, held in the upper half of each byte: 5 becomes 0x50, 15 becomes
// 0xF0. SysTick has a negative interrupt number and no byte in IPR; its priority goes to the
// system handler's byte.
TEST_F(Stm32f1Platform, PrioritiesGoToTheLinesByteOrSysTicksHandlerByte) {
  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  HAL_NVIC_SetPriority(USART1_IRQn, 5U, 0U);
  HAL_NVIC_SetPriority(TIM6_IRQn, 15U, 0U);
  HAL_NVIC_SetPriority(SysTick_IRQn, 3U, 0U);
  EXPECT_EQ(fake::chip.nvic.IPR[37], 0x50U);
  EXPECT_EQ(fake::chip.nvic.IPR[54], 0xF0U);
  EXPECT_EQ(fake::chip.scb.SHPR[11], 0x30U);
}

TEST_F(Stm32f1Platform, DebugPortSwitchKeepsTheOtherRemapBits) {
  fake::chip.afio.MAPR = 0x07000006U;  // SWJ_CFG reads back anything
  HAL_AFIO_SetSwjConfig(AFIO_SWJ_DISABLE);
  // The three-bit field must be cleared before the new value goes in: OR-ing 4 into the 7 read
  // back would leave 7. The low bits, 6, are other remaps and stay.
  EXPECT_EQ(fake::chip.afio.MAPR, 0x04000006U);
}

// Two peripherals share APB2ENR and two share APB1ENR, so the sums show that a later enable keeps
// the earlier ones.
TEST_F(Stm32f1Platform, PeripheralClockEnableSetsItsBitInItsRegister) {
  HAL_RCC_EnablePeriphClock(RCC_PERIPH_DMA1);
  HAL_RCC_EnablePeriphClock(RCC_PERIPH_USART1);
  HAL_RCC_EnablePeriphClock(RCC_PERIPH_GPIOD);
  HAL_RCC_EnablePeriphClock(RCC_PERIPH_UART4);
  HAL_RCC_EnablePeriphClock(RCC_PERIPH_PWR);
  EXPECT_EQ(fake::chip.rcc.AHBENR, 1U << 0);
  EXPECT_EQ(fake::chip.rcc.APB2ENR, (1U << 14) | (1U << 5));
  EXPECT_EQ(fake::chip.rcc.APB1ENR, (1U << 19) | (1U << 28));
}

TEST_F(Stm32f1Platform, GpioOutputsAreWrittenLowThenConfigured) {
  GPIO_TypeDef &port = fake::chip.gpio[0];
  port.CRL = 0x44444444U;
  port.CRH = 0x44444444U;
  // The mask 0xE0F2 selects pins 1, 4 to 7 and 13 to 15. Writing low uses the upper half of BSRR,
  // so the mask appears shifted by 16.
  HAL_GPIO_WritePin(GPIOA, 0xE0F2U, GPIO_PIN_RESET);
  EXPECT_EQ(port.BSRR, 0xE0F20000U);
  GPIO_InitTypeDef init{};
  init.Pin = 0xE0F2U;
  init.Mode = GPIO_MODE_OUTPUT_PP;
  init.Speed = GPIO_SPEED_FREQ_LOW;
  HAL_GPIO_Init(GPIOA, &init);
  // Four bits per pin, with pins 0 to 7 in CRL and 8 to 15 in CRH: selected pins change from 4 to
  // 2 and the rest keep their 4.
  EXPECT_EQ(port.CRL, 0x22224424U);
  EXPECT_EQ(port.CRH, 0x22244444U);

  port.ODR = GPIO_PIN_1;
  HAL_GPIO_TogglePin(GPIOA, GPIO_PIN_1);
  // The latch holds pin 1 high, so the toggle writes its reset bit, in the upper half.
  EXPECT_EQ(port.BSRR, static_cast<uint32_t>(GPIO_PIN_1) << 16);
  port.IDR = GPIO_PIN_3;
  EXPECT_EQ(HAL_GPIO_ReadPin(GPIOA, GPIO_PIN_3), GPIO_PIN_SET);
  // Pin 1 is still high in ODR but low in IDR, so a low result shows that the read takes the input
  // register.
  EXPECT_EQ(HAL_GPIO_ReadPin(GPIOA, GPIO_PIN_1), GPIO_PIN_RESET);
}

TEST_F(Stm32f1Platform, PulledInputTakesItsDirectionFromTheOutputLatch) {
  GPIO_InitTypeDef init{};
  init.Pin = GPIO_PIN_8;
  init.Mode = GPIO_MODE_INPUT;
  init.Pull = GPIO_PULLUP;
  HAL_GPIO_Init(GPIOB, &init);
  EXPECT_EQ(fake::chip.gpio[1].BSRR, GPIO_PIN_8);
  // Pin 8 has the lowest four bits of CRH. The code 8 is the same for pull-up and pull-down, so
  // the output latch selects between them: BSRR's lower half sets it for up, the upper half resets
  // it for down.
  EXPECT_EQ(fake::chip.gpio[1].CRH, 0x8U);
  init.Pull = GPIO_PULLDOWN;
  HAL_GPIO_Init(GPIOB, &init);
  EXPECT_EQ(fake::chip.gpio[1].BSRR, static_cast<uint32_t>(GPIO_PIN_8) << 16);
}

TEST_F(Stm32f1Platform, TimerLoadsItsPrescalerAndCallsBackOncePerUpdate) {
  TIM_HandleTypeDef htim{};
  htim.Instance = TIM6;
  // Both registers hold one less than they count: 6399 divides by 6400, and a period of 9 is 10
  // counts.
  htim.Init.Prescaler = 6399U;
  htim.Init.Period = 9U;
  ASSERT_EQ(HAL_TIM_Base_Init(&htim), HAL_OK);
  EXPECT_EQ(fake::chip.tim6.PSC, 6399U);
  EXPECT_EQ(fake::chip.tim6.ARR, 9U);
  // The prescaler takes effect at an update, so one is forced by software to load it before the
  // timer starts.
  EXPECT_EQ(fake::chip.tim6.EGR, tim::EGR_UG);
  ASSERT_EQ(HAL_TIM_Base_Start_IT(&htim), HAL_OK);
  EXPECT_EQ(fake::chip.tim6.DIER, tim::DIER_UIE);
  EXPECT_EQ(fake::chip.tim6.CR1 & tim::CR1_CEN, tim::CR1_CEN);

  // UG has set UIF: the first update is served at once.
  fake::chip.tim6.SR = tim::SR_UIF;
  HAL_TIM_IRQHandler(&htim);
  EXPECT_EQ(fake::chip.tim6.SR & tim::SR_UIF, 0U);
  HAL_TIM_IRQHandler(&htim);  // nothing pending
  // The second handler call added nothing, because the first had cleared the flag. The extra
  // parentheses keep the macro from splitting its argument at the comma in the braces.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"TimMspInit", "PeriodElapsed"}));
}

TEST_F(Stm32f1Platform, ConverterStartsContinuousConversionIntoMemoryByDma) {
  DMA_HandleTypeDef hdma{};
  hdma.Instance = DMA1_Channel1;
  hdma.Init.PeriphDataAlignment = DMA_PDATAALIGN_WORD;
  hdma.Init.MemDataAlignment = DMA_MDATAALIGN_WORD;
  hdma.Init.MemInc = DMA_MINC_ENABLE;
  hdma.Init.Mode = DMA_CIRCULAR;
  ASSERT_EQ(HAL_DMA_Init(&hdma), HAL_OK);

  ADC_HandleTypeDef hadc{};
  hadc.Instance = ADC1;
  hadc.Init.ContinuousConvMode = ENABLE;
  hadc.Init.ExternalTrigConv = ADC_SOFTWARE_START;
  hadc.Init.NbrOfConversion = 1U;
  hadc.DMA_Handle = &hdma;
  // The converter's start needs the channel, and the channel's interrupt needs the converter, so
  // the handles point at each other.
  hdma.Parent = &hadc;
  ASSERT_EQ(HAL_ADC_Init(&hadc), HAL_OK);
  ADC_ChannelConfTypeDef channel{};
  channel.Channel = ADC_CHANNEL_9;
  channel.Rank = ADC_REGULAR_RANK_1;
  channel.SamplingTime = ADC_SAMPLETIME_239CYCLES_5;
  ASSERT_EQ(HAL_ADC_ConfigChannel(&hadc, &channel), HAL_OK);

  const ADC_TypeDef &adc = fake::chip.adc[0];
  EXPECT_EQ(adc.SQR3, 9U);
  // Three bits per channel: channel 9 starts at bit 27, and the longest sampling time, 7, shifted
  // there gives 0x38000000.
  EXPECT_EQ(adc.SMPR2, 0x38000000U);
  // The sequence length is stored less one, so a single conversion leaves the register at zero.
  EXPECT_EQ(adc.SQR1, 0U);
  EXPECT_EQ(adc.CR2, adc::CR2_CONT | ADC_SOFTWARE_START) << "configured powered down";

  // The start below asks for one item in circular mode, so the channel keeps refilling the first
  // word and the other words are not used.
  uint32_t samples[14] = {};
  ASSERT_EQ(HAL_ADC_Start_DMA(&hadc, samples, 1U), HAL_OK);
  EXPECT_EQ(adc.CR2, adc::CR2_ADON | adc::CR2_CONT | adc::CR2_DMA | ADC_SOFTWARE_START | adc::CR2_EXTTRIG |
                         adc::CR2_SWSTART);
  EXPECT_EQ(adc.CR2 & adc::CR2_CAL, 0U) << "no calibration";
  const DMA_Channel_TypeDef &ch = fake::chip.dma1.channel[0];
  EXPECT_EQ(ch.CPAR, Low32(&adc.DR));
  EXPECT_EQ(ch.CMAR, Low32(samples));
  EXPECT_EQ(ch.CNDTR, 1U);
  EXPECT_EQ(ch.CCR & (dma::CCR_EN | dma::CCR_CIRC | dma::CCR_PSIZE | dma::CCR_MSIZE),
            dma::CCR_EN | dma::CCR_CIRC | DMA_PDATAALIGN_WORD | DMA_MDATAALIGN_WORD);
  // Circular conversion does not end by itself, so a second start finds the converter busy and is
  // refused.
  EXPECT_EQ(HAL_ADC_Start_DMA(&hadc, samples, 1U), HAL_BUSY);
}

}  // namespace
