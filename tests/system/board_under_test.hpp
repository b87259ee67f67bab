#pragma once
// The process's board for the tests written on sim::Board alone: the host
// board, or the emulated board running the image when BENCH_FIRMWARE_IMAGE
// names it (one board a process, made at the first call). Without the image
// the process says so and exits 77, which CTest counts as skipped.

#include "sim/board.hpp"

namespace systest {

inline constexpr int kSkippedExit = 77;

sim::Board &board_under_test();

}  // namespace systest
