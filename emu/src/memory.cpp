/*
 * Carries out the emulated core's slower memory accesses: bit-band aliases of SRAM, registers
 * behind the buses, and flash reads through the boot alias. An access picks its region, adds wait
 * states, brings the device models up to the present before touching a register, and either
 * succeeds or records a fault and returns false. Along the way it leaves counters and flags
 * (stores, disturbances, clock_written, scb_written) that tell the rest of the emulator what may
 * have changed. A separate path repeats a list of logged reads to see whether they would still
 * give the same values.
 */
#include "emu/memory.hpp"

#include "emu/timing.hpp"

namespace emu {

Memory::Memory(System &system) : system_(system) {}

void Memory::mark_code_page(std::uint32_t address) {
  // The subtraction is unsigned, so an address below SRAM wraps to a huge number and one compare
  // checks both ends. The map has 64 bits, so SRAM may span at most 64 pages.
  if (address - map::sram < map::sram_size) {
    code_pages |= std::uint64_t{1} << ((address - map::sram) >> page_shift);
  }
}

void Memory::clear_code_pages() { code_pages = 0; }

void Memory::code_written(std::uint32_t address, std::size_t n) const {
  if (on_code_written) {
    on_code_written(address, n);
  }
}

// Ends are computed in 64 bits so a range touching the top of the address space does not wrap.
// Until watch_hit is cleared, the lowest overlapping address is kept: a 4-byte access at
// 0x20000002 against a watch at 0x20000004 reports 0x20000004.
void Memory::check_watch(std::uint32_t address, unsigned size) {
  const std::uint64_t end = std::uint64_t{address} + size;
  for (const Watch &w : watches) {
    const std::uint64_t watch_end = std::uint64_t{w.address} + w.length;
    if (address < watch_end && w.address < end) {
      const std::uint32_t first = address > w.address ? address : w.address;
      watch_address = watch_hit && watch_address < first ? watch_address : first;
      watch_hit = true;
    }
  }
}

bool Memory::fail(std::uint32_t address, unsigned size, bool is_write, BusStatus status) {
  fault_ = {address, size, is_write, status};
  return false;
}

namespace {
// The bridge an address in the peripheral region sits behind (its bit-band alias: the aliased register's).
std::uint32_t peripheral_wait(std::uint32_t address) {
  // Each aliased byte takes 32 alias bytes, hence the shift by 5: alias offset 0x420000 becomes
  // peripheral offset 0x21000, which then picks the bridge.
  if (address >= map::peripherals + 0x02000000U) {
    address = map::peripherals + ((address - map::peripherals - 0x02000000U) >> 5U);
  }
  if (address < map::apb2) {
    return timing::apb1_wait;
  }
  return address < map::ahb ? timing::apb2_wait : 0U;
}
bool in_system(std::uint32_t address) {
  return address - map::peripherals < map::peripherals_size || address - map::system < map::system_size;
}
}  // namespace

bool Memory::slow_read(std::uint32_t address, unsigned size, std::uint32_t &value) {
  const bool ok = bus_read(address, size, value);
  if (ok && logging_reads) {
    log_read(address, size, value);
  }
  return ok;
}

// Stops at the first read that differs or cannot be repeated. hosts must be as long as logged; a
// null entry means the address is resolved again here.
bool Memory::reads_again(std::span<const Read> logged, std::span<const std::uint8_t *const> hosts,
                         std::uint64_t t) {
  bool models_at_t = false;
  for (std::size_t i = 0; i < logged.size(); ++i) {
    const Read &r = logged[i];
    std::uint32_t value = 0;
    if (const std::uint8_t *word = hosts[i]) {
      // Most of a polling pass's reads: flash and SRAM, a whole word read, the bytes beyond the read's masked off.
      std::memcpy(&value, word, 4);
      // Size 1 shifts by 24 and leaves 0xFF; size 4 leaves the whole word. Size must not be 0, as
      // a shift by 32 is undefined.
      value &= 0xFFFFFFFFU >> (32U - 8U * r.size);
    } else if (const std::uint8_t *p = host(r.address, r.size)) {
      std::memcpy(&value, p, r.size);
    } else if (r.address - map::sram_bitband < map::sram_bitband_size) {
      const std::uint32_t index = (r.address - map::sram_bitband) >> 5U;
      if (index >= sram.size()) {
        return false;
      }
      value = (sram[index] >> (((r.address - map::sram_bitband) >> 2U) & 7U)) & 1U;
    } else {
      // Asked before the read, because reading a register that is not pollable could itself change
      // the machine.
      if (!in_system(r.address) || !system_.pollable(r.address)) {
        return false;
      }
      if (!models_at_t) {
        system_.advance_to(t);
        models_at_t = true;
      }
      if (system_.read(r.address, r.size, value) != BusStatus::ok) {
        return false;
      }
    }
    if (value != r.value) {
      return false;
    }
  }
  return true;
}

bool Memory::bus_read(std::uint32_t address, unsigned size, std::uint32_t &value) {
  value = 0;
  // The first test keeps the subtraction from wrapping, and the second rejects a read that would
  // run past the end of flash.
  if (address < map::flash_size && size <= map::flash_size - address) {  // flash's boot alias
    std::memcpy(&value, flash.data() + address, size);
    wait += flash_data_wait;
    return true;
  }
  if (address - map::sram_bitband < map::sram_bitband_size) {
    const std::uint32_t offset = address - map::sram_bitband;
    const std::uint32_t index = offset >> 5U;
    if (index >= sram.size()) {
      return fail(address, size, false, BusStatus::unmapped);
    }
    // Offset 0x2C selects byte 1, bit 3 (0x2C >> 2 is 11, and 11 & 7 is 3).
    value = (sram[index] >> ((offset >> 2U) & 7U)) & 1U;
    return true;
  }
  if (!in_system(address)) {
    return fail(address, size, false, BusStatus::unmapped);
  }
  if (address < map::system) {
    wait += peripheral_wait(address);
  }
  system_.advance_to(now);
  const BusStatus status = system_.read(address, size, value);
  if (status != BusStatus::ok) {
    value = 0;
    return fail(address, size, false, status);
  }
  if (!system_.pollable(address)) {
    ++disturbances;
    if (force_check != nullptr) {
      *force_check = 0;
    }
  }
  return true;
}

bool Memory::slow_write(std::uint32_t address, unsigned size, std::uint32_t value) {
  if (address - map::sram_bitband < map::sram_bitband_size) {
    const std::uint32_t offset = address - map::sram_bitband;
    const std::uint32_t index = offset >> 5U;
    if (index >= sram.size()) {
      return fail(address, size, true, BusStatus::unmapped);
    }
    // Only bit 0 of the value counts; the byte's other seven bits are kept.
    const auto mask = static_cast<std::uint8_t>(1U << ((offset >> 2U) & 7U));
    std::uint8_t &byte = sram[index];
    byte = (value & 1U) != 0 ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
    wait += timing::bitband_write_extra;
    ++stores;
    // Code and watch checks get the real SRAM address, since a write through the alias changes
    // that byte.
    if (code_pages != 0 && sram_page_has_code(map::sram + index, 1)) {
      code_written(map::sram + index, 1);
    }
    if (watching) {
      check_watch(map::sram + index, 1);
    }
    return true;
  }
  if (!in_system(address)) {
    return fail(address, size, true, BusStatus::unmapped);  // flash included: read-only to the core
  }
  if (address < map::system) {
    wait += peripheral_wait(address);
    if (address >= map::peripherals + 0x02000000U) {
      wait += timing::bitband_write_extra;
      clock_written = true;  // an alias may reach RCC too: cheap to look again
    } else if (address - map::rcc < 0x1400U) {
      clock_written = true;  // RCC (0x40021000) and the flash interface (0x40022000)
    }
  } else {
    scb_written = true;
  }
  system_.advance_to(now);
  const BusStatus status = system_.write(address, size, value);
  // Counted before the status is looked at, so a write that faults is a disturbance too.
  ++disturbances;
  if (force_check != nullptr) {
    *force_check = 0;
  }
  if (status != BusStatus::ok) {
    return fail(address, size, true, status);
  }
  return true;
}

}  // namespace emu
