// The core's test image, tests/emu/images/scenarios.s: where it and the other test images are built, and the
// addresses it works with (its .equ block and its stack).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace emu::test {

// EMU_TEST_IMAGES in the environment names another folder of images, for a build copied away from its tree.
inline std::filesystem::path image(const std::string &name) {
  const char *folder = std::getenv("EMU_TEST_IMAGES");  // NOLINT(concurrency-mt-unsafe): no thread sets it
  return std::filesystem::path(folder != nullptr ? folder : EMU_TEST_IMAGES) / name;
}

constexpr std::uint32_t scenario_register = 0x40010000;  // which scenario reset runs
constexpr std::uint32_t marker = 0x40010004;             // every write recorded with its board time
constexpr std::uint32_t poll_register = 0x40010008;      // a status register a test sets at a board time
constexpr std::uint32_t counter = 0x20000000;            // the thread's pass counter
constexpr std::uint32_t log_base = 0x20000100;           // the handlers' log: a count, then 12 words an entry
constexpr std::uint32_t stack_top = 0x2000C000;

}  // namespace emu::test
