// What a debugger reaches: breakpoints and watchpoints (the run loop's debug variant checks them, so setting one
// changes no decoded code), the registers in gdb's numbering, and memory with the bus's side effects.
#include <algorithm>
#include <cstring>

#include "core_impl.hpp"

namespace emu {

// Bit 0 is dropped, so a Thumb function address such as 0x08000101 names the instruction at
// 0x08000100. An address already in the list isn't added twice.
void Core::add_breakpoint(std::uint32_t address) {
  Impl &m = *impl_;
  address &= ~1U;
  if (std::find(m.breakpoints.begin(), m.breakpoints.end(), address) == m.breakpoints.end()) {
    m.breakpoints.push_back(address);
  }
}

void Core::remove_breakpoint(std::uint32_t address) {
  Impl &m = *impl_;
  address &= ~1U;
  m.breakpoints.erase(std::remove(m.breakpoints.begin(), m.breakpoints.end(), address), m.breakpoints.end());
}

void Core::add_watchpoint(std::uint32_t address, std::uint32_t length) {
  Memory &mem = impl_->mem;
  if (length == 0 || std::any_of(mem.watches.begin(), mem.watches.end(), [&](const Memory::Watch &w) {
        return w.address == address && w.length == length;
      })) {
    return;
  }
  mem.watches.push_back({address, length});
  mem.watching = true;
}

// Only an exact match of address and length goes: removing 4 bytes at 0x20000000 leaves a watch of
// 8 bytes there in place.
void Core::remove_watchpoint(std::uint32_t address, std::uint32_t length) {
  Memory &mem = impl_->mem;
  mem.watches.erase(std::remove_if(mem.watches.begin(), mem.watches.end(),
                                   [&](const Memory::Watch &w) { return w.address == address && w.length == length; }),
                    mem.watches.end());
  // The flag follows the list, so it drops only when the last watch is gone.
  mem.watching = !mem.watches.empty();
}

std::uint32_t Core::watch_address() const { return impl_->watch_address; }

std::uint32_t Core::read_register(CoreRegister reg) const {
  const Impl &m = *impl_;
  const auto n = static_cast<int>(reg);
  // Numbers 0 to 14 index cpu.r directly; the program counter lives in m.pc, so it takes the
  // switch below.
  if (n <= 14) {
    return m.cpu.r[static_cast<std::size_t>(n)];
  }
  switch (reg) {
    case CoreRegister::pc:
      return m.pc;
    case CoreRegister::xpsr:
      // The low nine bits hold the running exception's number, which comes from the active stack:
      // flags of 0x61000000 with exception 15 running read as 0x6100000F.
      return (m.cpu.xpsr() & ~0x1FFU) | static_cast<std::uint32_t>(m.current_exception());
    case CoreRegister::msp:
      return m.cpu.read_msp();
    case CoreRegister::psp:
      return m.cpu.read_psp();
    case CoreRegister::primask:
      return m.cpu.primask;
    case CoreRegister::basepri:
      return m.cpu.basepri;
    case CoreRegister::faultmask:
      return m.cpu.faultmask;
    case CoreRegister::control:
      return m.cpu.control;
    default:
      return 0;
  }
}

void Core::write_register(CoreRegister reg, std::uint32_t value) {
  Impl &m = *impl_;
  const auto n = static_cast<int>(reg);
  // This stops at 12 where reading stops at 14, because a written sp must lose its low two bits:
  // 0x20001003 becomes 0x20001000.
  if (n <= 12) {
    m.cpu.r[static_cast<std::size_t>(n)] = value;
  } else {
    switch (reg) {
      case CoreRegister::sp:
        m.cpu.r[13] = value & ~3U;
        break;
      case CoreRegister::lr:
        m.cpu.r[14] = value;
        break;
      case CoreRegister::pc:
        m.pc = value & ~1U;
        // The next instruction no longer follows the last one run, so its cost must not depend on
        // that one's pipelining or on a row of wide instructions.
        m.prev_pipe = 0;
        m.prev_dest = 0;
        m.wide_run = 0;
        break;
      case CoreRegister::xpsr:
        // The exception number in value is not taken over: the active stack decides it, and a
        // write here leaves that stack alone.
        m.cpu.set_apsr(value);
        m.cpu.itstate = Cpu::itstate_of(value);
        break;
      case CoreRegister::msp:
        m.cpu.write_msp(value);
        break;
      case CoreRegister::psp:
        m.cpu.write_psp(value);
        break;
      case CoreRegister::primask:
        m.cpu.primask = value & 1U;
        break;
      case CoreRegister::basepri:
        m.cpu.basepri = value & 0xFFU;
        break;
      case CoreRegister::faultmask:
        m.cpu.faultmask = value & 1U;
        break;
      case CoreRegister::control:
        m.cpu.set_control(value);
        break;
      default:
        break;
    }
  }
  // A changed register may change what a polling pass sees, or unmask a pending exception.
  ++m.disturbances;
  m.check_pending = true;
  m.check_at = 0;
}

namespace {
// The size is tested first, which also keeps an empty range from dividing by zero. Address
// 0x40000002 passes with size 2 and fails with size 4.
bool bus_access_size(std::uint32_t address, std::size_t size) {
  return (size == 1 || size == 2 || size == 4) && address % size == 0;
}
}  // namespace

// What read_memory can't supply is read over the bus, in one access where size and alignment
// allow, since a peripheral may react to each access. If a later byte fails, out keeps the bytes
// already read.
bool Core::debug_read(std::uint32_t address, std::span<std::uint8_t> out) {
  Impl &m = *impl_;
  if (read_memory(address, out)) {
    return true;
  }
  const auto one = [&m](std::uint32_t a, unsigned size, std::uint32_t &v) {
    // The wait count is put back afterwards, so a debugger's access adds nothing to the program's
    // timing.
    const std::uint32_t wait = m.mem.wait;
    m.mem.now = m.time;
    const bool ok = m.mem.read(a, size, v);
    m.mem.wait = wait;
    return ok;
  };
  if (bus_access_size(address, out.size())) {
    std::uint32_t v = 0;
    if (!one(address, static_cast<unsigned>(out.size()), v)) {
      return false;
    }
    // The lowest byte comes first: 0x11223344 fills out with 44 33 22 11.
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = static_cast<std::uint8_t>(v >> (8U * i));
    }
    return true;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t v = 0;
    if (!one(static_cast<std::uint32_t>(address + i), 1, v)) {
      return false;
    }
    out[i] = static_cast<std::uint8_t>(v);
  }
  return true;
}

bool Core::debug_write(std::uint32_t address, std::span<const std::uint8_t> in) {
  Impl &m = *impl_;
  if (std::uint8_t *p = m.mem.host(address, in.size())) {
    std::memcpy(p, in.data(), in.size());
    m.code.forget(address, in.size());  // code may lie there, in flash or SRAM
    // The copy bypasses mem.write, so this count is what moves quiet_mark() and keeps a polling
    // pass that spans the write from passing as quiet.
    ++m.disturbances;
    m.check_at = 0;
    return true;
  }
  const auto one = [&m](std::uint32_t a, unsigned size, std::uint32_t v) {
    const std::uint32_t wait = m.mem.wait;
    // The old value is kept because there may be no watchpoints, in which case the flag must stay
    // off.
    const bool watching = m.mem.watching;
    m.mem.now = m.time;
    m.mem.watching = false;  // a debugger's own write hits no watchpoint
    const bool ok = m.mem.write(a, size, v);
    m.mem.watching = watching;
    m.mem.wait = wait;
    // The list normally waits for the running instruction to complete; none is running here, so
    // stale decoded code is dropped at once.
    if (!m.code_to_forget.empty()) {
      m.forget_written_code();
    }
    m.check_at = 0;
    return ok;
  };
  if (bus_access_size(address, in.size())) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
      v |= static_cast<std::uint32_t>(in[i]) << (8U * i);
    }
    return one(address, static_cast<unsigned>(in.size()), v);
  }
  // Other sizes and misaligned ranges go out as single bytes. A refused byte ends the write, and
  // those before it stay written.
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (!one(static_cast<std::uint32_t>(address + i), 1, in[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace emu
