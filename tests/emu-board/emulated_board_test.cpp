// The image on the emulated board: from the true reset through the starter to
// the console, on the same models as the host board.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "emu/emulated_board.hpp"

namespace {

std::unique_ptr<emu::EmulatedBoard> Board() {
  if (!std::filesystem::exists(BENCH_FIRMWARE_IMAGE)) {
    return nullptr;
  }
  return std::make_unique<emu::EmulatedBoard>(BENCH_FIRMWARE_IMAGE);
}

TEST(EmulatedBoard, TheImageStartsThroughTheStarterAndPrintsItsBanner) {
  const std::unique_ptr<emu::EmulatedBoard> board = Board();
  if (!board) {
    GTEST_SKIP() << "no image at " << BENCH_FIRMWARE_IMAGE << " (cmake --build --preset firmware)";
  }
  std::string console;
  board->observe_lines([&console](const sim::LineByte &b) {
    if (b.line == sim::Line::console && b.dir == sim::Direction::tx) {
      console.push_back(static_cast<char>(b.byte));
    }
  });
  board->run_for(sim::milliseconds(10));
  EXPECT_EQ(console, "Uart Start \r\nCrc generate cd4b \r\n");
  // The starter set VTOR to the image, and the image kept it there.
  EXPECT_EQ(board->peek(0xE000'ED08U, 4), 0x0800'4000U);
}

TEST(EmulatedBoard, PeekReadsTheImagesRamAndFlashThroughTheBus) {
  const std::unique_ptr<emu::EmulatedBoard> board = Board();
  if (!board) {
    GTEST_SKIP() << "no image at " << BENCH_FIRMWARE_IMAGE;
  }
  board->run_for(sim::milliseconds(1));
  const std::optional<std::uint32_t> table = board->symbol("Table_CRC16");
  ASSERT_TRUE(table.has_value());
  // CRC-16/XMODEM's table: entry 1 is the polynomial 0x1021.
  EXPECT_EQ(board->peek(*table + 2, 2), 0x1021U);
  // The stack pointer the starter took from the image's table.
  EXPECT_EQ(board->peek(0x0800'4000U, 4), 0x2000'C000U);
}

TEST(EmulatedBoard, TheBoardsSymbolAddressIsTheImagesSymbol) {
  const std::unique_ptr<emu::EmulatedBoard> board = Board();
  if (!board) {
    GTEST_SKIP() << "no image at " << BENCH_FIRMWARE_IMAGE;
  }
  const sim::Board &any = *board;
  EXPECT_EQ(any.symbol_address("Table_CRC16"), board->symbol("Table_CRC16"));
  // A function's address, as a pointer to it holds it: in the image's flash,
  // with the Thumb bit.
  const std::optional<std::uint32_t> entry = any.symbol_address("main");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(*entry & 1U, 1U);
  EXPECT_GE(*entry, 0x0800'4000U);
  EXPECT_LT(*entry, 0x0808'0000U);
  EXPECT_EQ(any.symbol_address("no_such_symbol"), std::nullopt);
}

}  // namespace
