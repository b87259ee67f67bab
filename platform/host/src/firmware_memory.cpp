/*
 * Gives the simulated bus access to two address ranges of the host process: the executable's image
 * and a stack mapped at construction. The constructor fixes both ranges, holds() tests an access
 * against them, and read() and write() dereference the address once it has passed. An access
 * outside both ranges returns false and touches nothing. Two static helpers work apart from that
 * state: one looks up an exported symbol, the other walks the current call stack for a name to
 * report.
 */
#include "firmware_memory.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/mman.h>

#include <cstdlib>
#include <stdexcept>

// The executable's image, from the linker.
extern "C" char __executable_start[];  // NOLINT(bugprone-reserved-identifier)
extern "C" char _end[];                // NOLINT(bugprone-reserved-identifier)

namespace host {

namespace {

// The first address 32 bits cannot hold. The range ends compared with it are exclusive, so a range
// may finish exactly here.
constexpr std::uintptr_t k4GiB = std::uintptr_t{1} << 32;
constexpr std::uintptr_t kStackWindowBegin = 0x1000'0000U;
constexpr std::uintptr_t kStackWindowEnd = 0x2000'0000U;

std::string demangled(const char *name) {
  int status = 0;
  char *const text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  // A name that is not mangled, such as HAL_Delay, fails to demangle and is returned as it stands.
  std::string out = status == 0 && text != nullptr ? text : name;
  std::free(text);  // NOLINT(cppcoreguidelines-no-malloc): the demangler's buffer
  return out;
}

}  // namespace

FirmwareMemory::FirmwareMemory()
    : image_begin_(reinterpret_cast<std::uintptr_t>(__executable_start)),
      image_end_(reinterpret_cast<std::uintptr_t>(_end)) {
  // The stack below 4 GiB, so that DMA addresses of the firmware's locals
  // fit CMAR, and clear of the chip's peripheral and bit-band windows, which
  // the bus decodes as registers: somewhere in 0x10000000..0x1FFFFFFF.
  void *mapped = MAP_FAILED;
  // Tries slots of kStackSize in turn, 0x10000000, then 0x10800000 and so on: 32 slots in the 256
  // MiB window.
  for (std::uintptr_t at = kStackWindowBegin; at + kStackSize <= kStackWindowEnd && mapped == MAP_FAILED;
       at += kStackSize) {
    // MAP_FIXED_NOREPLACE fails on an occupied range instead of replacing what is mapped there, so
    // the loop can move on to the next slot.
    mapped = mmap(reinterpret_cast<void *>(at), kStackSize, PROT_READ | PROT_WRITE,  // NOLINT(performance-no-int-to-ptr)
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  }
  if (mapped == MAP_FAILED) {
    throw std::runtime_error("no room below 4 GiB for the firmware's stack");
  }
  stack_ = mapped;
  stack_begin_ = reinterpret_cast<std::uintptr_t>(mapped);
  stack_end_ = stack_begin_ + kStackSize;
  // A constructor that throws does not run the destructor, so the stack is unmapped by hand before
  // this throw.
  if (image_end_ > k4GiB || stack_end_ > k4GiB) {
    (void)munmap(stack_, kStackSize);
    throw std::runtime_error("the simulated board needs its firmware below 4 GiB (a non-PIE executable)");
  }
}

FirmwareMemory::~FirmwareMemory() { (void)munmap(stack_, kStackSize); }

bool FirmwareMemory::read(std::uint32_t address, unsigned size, std::uint32_t &value) {
  if (!holds(address, size)) {
    return false;
  }
  // Little-endian, as the chip.
  switch (size) {
    case 1:
      value = *static_cast<const std::uint8_t *>(to_pointer(address));
      break;
    case 2:
      value = *static_cast<const std::uint16_t *>(to_pointer(address));
      break;
    // Sizes other than 1 and 2 are accessed as a full word, so callers pass 1, 2 or 4.
    default:
      value = *static_cast<const std::uint32_t *>(to_pointer(address));
      break;
  }
  return true;
}

bool FirmwareMemory::write(std::uint32_t address, unsigned size, std::uint32_t value) {
  if (!holds(address, size)) {
    return false;
  }
  switch (size) {
    case 1:
      *static_cast<std::uint8_t *>(to_pointer(address)) = static_cast<std::uint8_t>(value);
      break;
    case 2:
      *static_cast<std::uint16_t *>(to_pointer(address)) = static_cast<std::uint16_t>(value);
      break;
    default:
      *static_cast<std::uint32_t *>(to_pointer(address)) = value;
      break;
  }
  return true;
}

bool FirmwareMemory::holds(std::uint32_t address, unsigned size) const {
  // Widened first, so on a 64-bit host the sum cannot wrap: 0xFFFFFFFE with size 4 ends at
  // 0x100000002 and is refused.
  const std::uintptr_t a = address;
  return (a >= image_begin_ && a + size <= image_end_) || (a >= stack_begin_ && a + size <= stack_end_);
}

std::optional<std::uint32_t> FirmwareMemory::symbol(std::string_view name) {
  // dlsym needs a terminated string, which a string_view does not promise.
  const std::string z(name);
  const auto address = reinterpret_cast<std::uintptr_t>(dlsym(RTLD_DEFAULT, z.c_str()));
  // Not found, or beyond what a 32-bit address names (a shared library's
  // symbol, not the firmware's).
  if (address == 0 || address > 0xFFFF'FFFFU) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(address);
}

std::string FirmwareMemory::fault_site() {
  void *frames[64];
  const int n = backtrace(frames, 64);
  std::string fallback;
  // backtrace lists the innermost frame first, so the first HAL_ name met is the deepest one.
  for (int i = 0; i < n; ++i) {
    Dl_info info{};
    if (dladdr(frames[i], &info) == 0 || info.dli_sname == nullptr) {
      continue;
    }
    const std::string name = demangled(info.dli_sname);
    if (name.rfind("HAL_", 0) == 0) {
      return name.substr(0, name.find('('));
    }
    if (fallback.empty() && name.rfind("host::", 0) != 0 && name.rfind("HostRegister", 0) != 0 &&
        name.rfind("sim::", 0) != 0 && name.rfind("stm32f1::bus", 0) != 0) {
      fallback = name.substr(0, name.find('('));
    }
  }
  return fallback.empty() ? "an unknown operation" : fallback;
}

}  // namespace host
