// The board image reader on any bytes: either an image whose loadable bytes all lie in flash, no more than
// flash holds, or one line saying what is wrong. Never a crash or a hang; the test's memory limits (libFuzzer's
// -malloc_limit_mb and -rss_limit_mb) catch an allocation out of proportion to the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "emu/elf.hpp"
#include "emu/memory.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  try {
    const emu::Elf elf = emu::Elf::parse(std::span(data, size), "input");
    std::uint64_t loaded = 0;
    for (const emu::Segment &segment : elf.segments()) {
      const std::uint32_t offset = segment.address - emu::map::flash;
      if (segment.address < emu::map::flash || offset >= emu::map::flash_size ||
          segment.bytes.size() > emu::map::flash_size - offset || segment.bytes.empty()) {
        __builtin_trap();
      }
      loaded += segment.bytes.size();
      // The bytes are readable (a view into the file the image holds).
      volatile std::uint8_t last = segment.bytes.back();
      (void)last;
    }
    if (elf.segments().empty() || loaded > emu::map::flash_size || loaded > size) {
      __builtin_trap();
    }
    (void)elf.symbol("Default_Handler");
    (void)elf.function_at(elf.entry() & ~1U);
  } catch (const emu::ElfError &e) {
    const std::string_view what = e.what();
    if (!what.starts_with("input: ") || what.find('\n') != std::string_view::npos) {
      __builtin_trap();
    }
  }
  return 0;
}
