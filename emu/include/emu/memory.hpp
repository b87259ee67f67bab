// The core's memory map: flash (512 KiB at 0x08000000, aliased at 0) and SRAM (48 KiB at 0x20000000) as plain
// arrays reached by pointer; SRAM's bit-band alias (0x22000000) here too; the peripheral region (0x40000000, its
// alias included) and the system region (0xE0000000) through System, at the board time of the instruction.
// Every access adds the wait cycles of the region it reaches (emu/timing.hpp); a failed one records why.
#pragma once

#include <cstdint>
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "emu/system.hpp"

namespace emu {

namespace map {
constexpr std::uint32_t flash = 0x08000000;
constexpr std::uint32_t flash_size = 512 * 1024;
constexpr std::uint32_t sram = 0x20000000;
constexpr std::uint32_t sram_size = 48 * 1024;
constexpr std::uint32_t sram_bitband = 0x22000000;
constexpr std::uint32_t sram_bitband_size = 0x02000000;
constexpr std::uint32_t peripherals = 0x40000000;
constexpr std::uint32_t peripherals_size = 0x20000000;
constexpr std::uint32_t apb2 = 0x40010000;  // APB2 0x40010000-0x40017FFF; APB1 below it; AHB from 0x40018000
constexpr std::uint32_t ahb = 0x40018000;
constexpr std::uint32_t rcc = 0x40021000;
constexpr std::uint32_t system = 0xE0000000;
constexpr std::uint32_t system_size = 0x00100000;
constexpr std::uint32_t vtor = 0xE000ED08;
constexpr std::uint32_t aircr = 0xE000ED0C;
constexpr std::uint32_t ccr = 0xE000ED14;
constexpr std::uint32_t shcsr = 0xE000ED24;
constexpr bool within(std::uint32_t address, std::uint32_t base, std::uint32_t size) {
  return address >= base && address - base < size;
}
}  // namespace map

struct MemoryFault {
  std::uint32_t address = 0;
  unsigned size = 0;
  bool write = false;
  BusStatus status = BusStatus::unmapped;  // unmapped (or read-only flash written), or unclocked
};

class Memory {
 public:
  explicit Memory(System &system);

  // One access of 1, 2 or 4 bytes, little-endian; unaligned accesses to flash and SRAM are made as the core's
  // bus splits them (the architecture allows them for LDR/STR/LDRH/STRH). False when it failed: fault() says
  // where; a failed read leaves value 0.
  bool read(std::uint32_t address, unsigned size, std::uint32_t &value) {
    if (const std::uint8_t *p = fast(address, size)) {
      value = 0;
      std::memcpy(&value, p, size);
      if (address < map::sram) {
        wait += flash_data_wait;
      }
      if (logging_reads) {
        log_read(address, size, value);
      }
      return true;
    }
    return slow_read(address, size, value);
  }
  bool write(std::uint32_t address, unsigned size, std::uint32_t value) {
    if (address - map::sram < map::sram_size && size <= map::sram_size - (address - map::sram)) {
      std::memcpy(sram.data() + (address - map::sram), &value, size);
      ++stores;
      if (code_pages != 0 && sram_page_has_code(address, size)) {
        code_written(address, size);
      }
      if (watching) {
        check_watch(address, size);
      }
      return true;
    }
    return slow_write(address, size, value);
  }

  // Flash or SRAM bytes by host pointer (flash through its alias at 0 too); null when [address, address + n)
  // is not all in one of them.
  [[nodiscard]] std::uint8_t *host(std::uint32_t address, std::size_t n) {
    return const_cast<std::uint8_t *>(static_cast<const Memory &>(*this).host(address, n));
  }
  [[nodiscard]] const std::uint8_t *host(std::uint32_t address, std::size_t n) const {
    if (address - map::sram < map::sram_size && n <= map::sram_size - (address - map::sram)) {
      return sram.data() + (address - map::sram);
    }
    if (address - map::flash < map::flash_size && n <= map::flash_size - (address - map::flash)) {
      return flash.data() + (address - map::flash);
    }
    if (address < map::flash_size && n <= map::flash_size - address) {
      return flash.data() + address;
    }
    return nullptr;
  }

  [[nodiscard]] const MemoryFault &fault() const { return fault_; }

  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(map::flash_size, 0xFF);
  std::vector<std::uint8_t> sram = std::vector<std::uint8_t>(map::sram_size, 0);

  // Set by the core: the board time of the instruction now executing (bus accesses happen then) and the wait
  // cycles a data read from flash costs (the flash interface's wait states).
  std::uint64_t now = 0;
  std::uint32_t flash_data_wait = 0;
  // Counted for the core: the wait cycles of the accesses since it last took them, the stores to SRAM, and the
  // accesses through System that may change what the code sees next (a write, a read of a register that is
  // not pollable).
  std::uint32_t wait = 0;
  std::uint64_t stores = 0;
  std::uint64_t disturbances = 0;
  bool scb_written = false;    // a write reached the system region: VTOR, AIRCR, CCR may have changed
  bool clock_written = false;  // a write reached RCC or the flash interface: the core clock or FLASH_ACR may change
  // An access through System that may have changed the models' deadlines or pending exceptions (a write, a read
  // with a side effect) sets *force_check to 0: the core looks at the board again before the next instruction.
  std::uint64_t *force_check = nullptr;

  // The instructions' reads, the last read_log_size of them, while logging_reads is set: the polling-loop skip
  // keeps what a polling pass read, to tell later whether the same pass would read the same again.
  struct Read {
    std::uint32_t address;
    std::uint32_t value;
    std::uint8_t size;
  };
  static constexpr std::size_t read_log_size = 64;
  bool logging_reads = false;
  std::uint64_t reads = 0;  // ever logged; the latest is read_log[(reads - 1) % read_log_size]
  std::array<Read, read_log_size> read_log{};
  // Whether reads logged earlier would each give its value again now, at board time `t`, without side effects:
  // flash and SRAM from their bytes, a register only when it is pollable. hosts[i], when not null, is where the
  // i-th read's bytes lie (recheck_host), looked up once when the reads were kept.
  [[nodiscard]] bool reads_again(std::span<const Read> logged, std::span<const std::uint8_t *const> hosts,
                                 std::uint64_t t);
  // A logged read's bytes in flash or SRAM with the whole word from its address readable there, or null: the
  // read is then given again from the word, the bytes beyond its size masked off.
  [[nodiscard]] const std::uint8_t *recheck_host(const Read &r) const { return host(r.address, 4); }

  // SRAM pages (1 KiB) that hold decoded code: a store there tells the core through on_code_written.
  static constexpr std::uint32_t page_shift = 10;
  void mark_code_page(std::uint32_t address);
  // A write to SRAM from outside the core (DMA, a debugger): decoded code there is forgotten too.
  void written_from_outside(std::uint32_t address, std::size_t n) {
    if (code_pages != 0 && n != 0 && address - map::sram < map::sram_size &&
        sram_page_has_code(address, static_cast<unsigned>(std::min<std::size_t>(n, map::sram_size)))) {
      code_written(address, n);
    }
  }
  void clear_code_pages();
  std::function<void(std::uint32_t address, std::size_t n)> on_code_written;

  // A debugger's write watchpoints on SRAM: a store by an instruction into [address, address + length) sets
  // watch_hit to the lowest byte of it in the range.
  struct Watch {
    std::uint32_t address;
    std::uint32_t length;
  };
  std::vector<Watch> watches;
  bool watching = false;  // watches is not empty
  bool watch_hit = false;
  std::uint32_t watch_address = 0;
  // Memory the core reads for itself (stacking, vectors, a debugger) touches no watch, wait or counter.
  bool core_read_word(std::uint32_t address, std::uint32_t &value) const {
    const std::uint8_t *p = host(address, 4);
    if (p == nullptr) {
      return false;
    }
    std::memcpy(&value, p, 4);
    return true;
  }

 private:
  [[nodiscard]] const std::uint8_t *fast(std::uint32_t address, unsigned size) const {
    if (address - map::sram < map::sram_size && size <= map::sram_size - (address - map::sram)) {
      return sram.data() + (address - map::sram);
    }
    if (address - map::flash < map::flash_size && size <= map::flash_size - (address - map::flash)) {
      return flash.data() + (address - map::flash);
    }
    return nullptr;
  }
  void log_read(std::uint32_t address, unsigned size, std::uint32_t value) {
    read_log[reads % read_log_size] = {address, value, static_cast<std::uint8_t>(size)};
    ++reads;
  }
  [[nodiscard]] bool sram_page_has_code(std::uint32_t address, unsigned size) const {
    const std::uint32_t first = (address - map::sram) >> page_shift;
    const std::uint32_t last = (address - map::sram + size - 1U) >> page_shift;
    return ((code_pages >> first) & 1U) != 0 || ((code_pages >> last) & 1U) != 0;
  }
  void code_written(std::uint32_t address, std::size_t n) const;
  void check_watch(std::uint32_t address, unsigned size);
  bool slow_read(std::uint32_t address, unsigned size, std::uint32_t &value);
  bool bus_read(std::uint32_t address, unsigned size, std::uint32_t &value);
  bool slow_write(std::uint32_t address, unsigned size, std::uint32_t value);
  bool fail(std::uint32_t address, unsigned size, bool is_write, BusStatus status);

  System &system_;
  std::uint64_t code_pages = 0;  // bit n: SRAM page n holds decoded code (48 pages)
  MemoryFault fault_;
};

}  // namespace emu
