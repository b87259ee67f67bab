// A firmware access that the chip would not complete as meant stops the run
// with one message naming the access and the platform operation that made it.
#include <gtest/gtest.h>

#include <string>

#include "board_test.hpp"
#ifdef BENCH_FIRMWARE_IMAGE
#include "emu/emulated_board.hpp"
#else
#include "host/host_board.hpp"
#endif

namespace systest {
namespace {

class Fault : public BoardTest {};

TEST_F(Fault, AnAccessToAUnitWhoseClockIsOffStopsTheRunAndNamesIt) {
  // Half a second before the first report, USART1's clock goes off under the
  // firmware's feet (APB2ENR bit 14), as a wrong enable mask would leave it.
  constexpr std::uint32_t kApb2enr = 0x4002'1018U;
  board().call_at(sim::milliseconds(2500), [] {
    sim::Bus &bus = machine().bus();
    std::uint32_t enables = 0;
    ASSERT_EQ(bus.read(kApb2enr, 4, enables), sim::BusStatus::ok);
    ASSERT_EQ(bus.write(kApb2enr, 4, enables & ~(1U << 14)), sim::BusStatus::ok);
  });
#ifdef BENCH_FIRMWARE_IMAGE
  // The emulated core's report: the kind of fault, the access, and the
  // function of the image that made it (the host board names the platform
  // operation in one line instead).
  try {
    run_until(sim::milliseconds(4000));
    FAIL() << "the run went on";
  } catch (const emu::CoreFault &fault) {
    const emu::FaultReport &r = fault.report();
    EXPECT_EQ(r.kind, emu::FaultKind::unclocked) << fault.what();
    EXPECT_EQ(r.address, 0x4001'3800U) << fault.what();
    EXPECT_NE(r.cause.find("read of unclocked unit at 0x40013800 (4 bytes)"), std::string::npos) << r.cause;
    EXPECT_EQ(emulated_board().image().function_at(r.pc), "HAL_UART_Transmit") << fault.what();
  }
#else
  try {
    run_until(sim::milliseconds(4000));
    FAIL() << "the run went on";
  } catch (const host::FirmwareFault &fault) {
    EXPECT_EQ(std::string(fault.what()),
              "firmware fault: read of 4 bytes at 0x40013800: its unit's clock is off, in HAL_UART_Transmit");
  }
#endif
  // The board stopped at the fault: nothing ran on to the end of the stretch.
  EXPECT_LT(board().now(), sim::milliseconds(3100));
}

}  // namespace
}  // namespace systest
