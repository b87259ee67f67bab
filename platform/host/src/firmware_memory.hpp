// The firmware's memory on the host board, below 4 GiB so that a 32-bit
// address (a DMA channel's CMAR, peek()) names it: this non-PIE executable's
// image (the firmware's statics and constants) and a stack of the firmware's
// own, mapped here. The bus reaches both through this sim::Memory, little-
// endian as the chip. The executable's exported symbols (-rdynamic) also
// name the firmware's globals and, from a backtrace, the operation at fault.
#ifndef BENCH_PLATFORM_HOST_FIRMWARE_MEMORY_HPP
#define BENCH_PLATFORM_HOST_FIRMWARE_MEMORY_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/bus.hpp"

namespace host {

class FirmwareMemory final : public sim::Memory {
 public:
  // The firmware's stack: generous, since the host's C library formats on it.
  static constexpr std::size_t kStackSize = 8U << 20;

  // Maps the stack; throws where the image or the stack cannot be below 4 GiB.
  FirmwareMemory();
  FirmwareMemory(const FirmwareMemory &) = delete;
  FirmwareMemory &operator=(const FirmwareMemory &) = delete;
  FirmwareMemory(FirmwareMemory &&) = delete;
  FirmwareMemory &operator=(FirmwareMemory &&) = delete;
  ~FirmwareMemory() override;

  [[nodiscard]] void *stack() const { return stack_; }

  bool read(std::uint32_t address, unsigned size, std::uint32_t &value) override;
  bool write(std::uint32_t address, unsigned size, std::uint32_t value) override;
  [[nodiscard]] bool holds(std::uint32_t address, unsigned size) const;

  // The address of the executable's exported symbol `name`, where it is the
  // firmware's (32 bits name it).
  static std::optional<std::uint32_t> symbol(std::string_view name);
  // The platform operation on the calling thread's stack now: the innermost
  // HAL_ function, else the innermost named function outside the board.
  static std::string fault_site();

 private:
  static void *to_pointer(std::uint32_t address) {
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(address));  // NOLINT(performance-no-int-to-ptr)
  }
  void *stack_ = nullptr;
  std::uintptr_t image_begin_;
  std::uintptr_t image_end_;
  std::uintptr_t stack_begin_ = 0;
  std::uintptr_t stack_end_ = 0;
};

}  // namespace host

#endif  // BENCH_PLATFORM_HOST_FIRMWARE_MEMORY_HPP
