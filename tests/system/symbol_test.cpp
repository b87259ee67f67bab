// The board names the firmware's globals: the address of a symbol is where
// peek() and the DMA reach it, on either board.
#include <cstdint>
#include <optional>

#include "board_test.hpp"
#include "main.h"

#ifdef BENCH_FIRMWARE_IMAGE
#include "emu/emulated_board.hpp"
#endif

namespace systest {
namespace {

class Symbols : public BoardTest {};

TEST_F(Symbols, AGlobalsAddressReadsItsContents) {
  run_until(sim::milliseconds(5));
  // CRC-16/XMODEM's table: entry 1 is the polynomial, entry 255 0x1EF0.
  EXPECT_EQ(peek_symbol("Table_CRC16", 2, 2), 0x1021U);
  EXPECT_EQ(peek_symbol("Table_CRC16", 2 * 255, 2), 0x1EF0U);
  // The clock figure before and after the clock configuration differs; at
  // 5 ms it is the running one.
  EXPECT_EQ(peek_symbol("SystemCoreClock"), 64'000'000U);
}

TEST_F(Symbols, AnUnknownNameHasNoAddress) {
  EXPECT_EQ(board().symbol_address("NoSuchSymbolInTheFirmware"), std::nullopt);
  EXPECT_EQ(board().symbol_address(""), std::nullopt);
}

TEST_F(Symbols, TheAddressIsTheFirmwaresOwn) {
  const std::uint32_t samples = symbol("ADCvalue");
#ifdef BENCH_FIRMWARE_IMAGE
  // The image's symbol table, in the chip's SRAM.
  EXPECT_EQ(samples, emulated_board().symbol("ADCvalue"));
  EXPECT_GE(samples, 0x2000'0000U);
  EXPECT_LT(samples + 4 * ADC_VALUE_WORDS, 0x2000'C000U);
#else
  // The very object linked into this process, below 4 GiB.
  EXPECT_EQ(samples, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&ADCvalue[0])));
  EXPECT_LE(reinterpret_cast<std::uintptr_t>(&ADCvalue[0]), 0xFFFF'FFFFU);
  // A function's, as a pointer to it holds it.
  EXPECT_EQ(symbol("HAL_GetTick"), static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&HAL_GetTick)));
  // A symbol of a shared library is beyond what the bus names.
  EXPECT_EQ(board().symbol_address("malloc"), std::nullopt);
#endif
}

}  // namespace
}  // namespace systest
