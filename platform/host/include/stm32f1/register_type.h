// On the host board a register is a placeholder of the register's size whose
// own address is the chip address: the platform's register blocks are never
// backed by host memory (bus.h hands out references at the chip addresses,
// which nothing dereferences), and every read or write of a register becomes
// one access of the simulated bus, at that address and with that size.
#ifndef BENCH_STM32F1_REGISTER_TYPE_H
#define BENCH_STM32F1_REGISTER_TYPE_H

#include <cstdint>

namespace host {
// One access of the firmware to the board's bus (host_board.cpp).
std::uint32_t bus_read(std::uintptr_t address, unsigned size);
void bus_write(std::uintptr_t address, unsigned size, std::uint32_t value);
}  // namespace host

template <typename T>
class HostRegister {
 public:
  HostRegister() = delete;
  HostRegister(const HostRegister &) = delete;
  HostRegister(HostRegister &&) = delete;
  HostRegister &operator=(const HostRegister &) = delete;
  HostRegister &operator=(HostRegister &&) = delete;
  ~HostRegister() = default;

  // NOLINTNEXTLINE(google-explicit-constructor, hicpp-explicit-conversions): reads like a volatile register
  operator T() const { return static_cast<T>(host::bus_read(address(), sizeof(T))); }
  HostRegister &operator=(T value) {
    host::bus_write(address(), sizeof(T), value);
    return *this;
  }

 private:
  [[nodiscard]] std::uintptr_t address() const { return reinterpret_cast<std::uintptr_t>(this); }
  [[maybe_unused]] T size_;  // never accessed: gives the register its size in the block's layout
};

using reg32 = HostRegister<uint32_t>;
using reg8 = HostRegister<uint8_t>;

#endif  // BENCH_STM32F1_REGISTER_TYPE_H
