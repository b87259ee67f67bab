#!/usr/bin/env python3
"""Checks of the built image, read from its ELF file (standard library only).

Usage: check_image.py ELF CHECK

CHECK is one of:
  table_address  the vector table is the first thing at 0x08004000, 121 words
  vector_table   the table word by word: stack top, reset entry, the core
                 handlers, the eleven routed lines and SysTick at their own
                 handlers, every other line at Default_Handler, zero words,
                 BootRAM
  weak_aliases   every line without a handler of its own has a weak alias of
                 the device's name bound to Default_Handler (Infinite_Loop)
  memory_fits    RAM layout: data, bss, then the minimum heap and stack, all
                 below the stack top; the initial values of data last in flash
  barriers       the places that rely on an ordering only DSB/ISB give have
                 them after their last store: the NVIC disable path (the line
                 is off from the next instruction on) and the vector table's
                 move (in force before an exception can be taken)
"""

import struct
import sys

IMAGE_BASE = 0x08004000
STACK_TOP = 0x2000C000
RAM_BASE = 0x20000000
MIN_HEAP = 0x200
MIN_STACK = 0x400
TABLE_WORDS = 121
BOOT_RAM = 0xF1E0F85F

# IRQ0 to IRQ59 of the high-density device, in vector table order.
DEVICE_LINES = """WWDG PVD TAMPER RTC FLASH RCC EXTI0 EXTI1 EXTI2 EXTI3 EXTI4
DMA1_Channel1 DMA1_Channel2 DMA1_Channel3 DMA1_Channel4 DMA1_Channel5 DMA1_Channel6 DMA1_Channel7
ADC1_2 USB_HP_CAN1_TX USB_LP_CAN1_RX0 CAN1_RX1 CAN1_SCE EXTI9_5 TIM1_BRK TIM1_UP TIM1_TRG_COM TIM1_CC
TIM2 TIM3 TIM4 I2C1_EV I2C1_ER I2C2_EV I2C2_ER SPI1 SPI2 USART1 USART2 USART3 EXTI15_10 RTC_Alarm
USBWakeUp TIM8_BRK TIM8_UP TIM8_TRG_COM TIM8_CC ADC3 FSMC SDIO TIM5 SPI3 UART4 UART5 TIM6 TIM7
DMA2_Channel1 DMA2_Channel2 DMA2_Channel3 DMA2_Channel4_5""".split()

# The lines the firmware enables, each with a handler of its own.
ROUTED_LINES = {11: "DMA1_Channel1", 14: "DMA1_Channel4", 15: "DMA1_Channel5", 16: "DMA1_Channel6",
                17: "DMA1_Channel7", 18: "ADC1_2", 37: "USART1", 38: "USART2", 47: "ADC3", 52: "UART4",
                54: "TIM6"}

CORE_ENTRIES = {2: "NMI_Handler", 3: "HardFault_Handler", 4: "MemManage_Handler", 5: "BusFault_Handler",
                6: "UsageFault_Handler", 11: "SVC_Handler", 12: "DebugMon_Handler", 14: "PendSV_Handler",
                15: "SysTick_Handler"}
RESERVED_CORE_WORDS = (7, 8, 9, 10, 13)

STB_GLOBAL, STB_WEAK = 1, 2
STT_FUNC = 2
SHN_UNDEF = 0


class Elf:
    """The sections and symbols of a 32-bit little-endian ELF file."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        if self.data[:4] != b"\x7fELF" or self.data[4] != 1 or self.data[5] != 1:
            raise SystemExit(f"{path}: not a 32-bit little-endian ELF file")
        (self.entry, _, shoff, _, _, _, _, shentsize, shnum, shstrndx) = struct.unpack_from(
            "<IIIIHHHHHH", self.data, 24)
        self.sections = []
        for i in range(shnum):
            name, stype, _, addr, offset, size, link, _, _, entsize = struct.unpack_from(
                "<IIIIIIIIII", self.data, shoff + i * shentsize)
            self.sections.append({"name": name, "type": stype, "addr": addr, "offset": offset, "size": size,
                                  "link": link, "entsize": entsize})
        names = self.sections[shstrndx]
        for section in self.sections:
            section["name"] = self._string(names["offset"], section["name"])
        self.symbols = {}
        for section in self.sections:
            if section["type"] != 2:  # SHT_SYMTAB
                continue
            strings = self.sections[section["link"]]["offset"]
            for j in range(section["size"] // section["entsize"]):
                name, value, size, info, _, shndx = struct.unpack_from(
                    "<IIIBBH", self.data, section["offset"] + j * section["entsize"])
                symbol = {"name": self._string(strings, name), "value": value, "size": size, "bind": info >> 4,
                          "type": info & 0xF, "shndx": shndx}
                if symbol["name"] and shndx != SHN_UNDEF:
                    # A global or weak definition wins over a local one of the same name.
                    previous = self.symbols.get(symbol["name"])
                    if previous is None or previous["bind"] == 0:
                        self.symbols[symbol["name"]] = symbol

    def _string(self, table, index):
        end = self.data.index(b"\0", table + index)
        return self.data[table + index:end].decode()

    def section(self, name):
        return next((s for s in self.sections if s["name"] == name), None)

    def symbol(self, name):
        return self.symbols.get(name)

    def read(self, address, size):
        """Bytes at a run-time address, from the section that holds them."""
        for s in self.sections:
            if s["type"] != 8 and s["addr"] <= address and address + size <= s["addr"] + s["size"] and s["addr"]:
                start = s["offset"] + address - s["addr"]
                return self.data[start:start + size]
        raise KeyError(f"no section holds 0x{address:08x}")


class Checker:
    def __init__(self):
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)

    def finish(self, what):
        for failure in self.failures:
            print(f"FAIL: {failure}")
        if self.failures:
            print(f"{what}: {len(self.failures)} problem(s)")
            return 1
        print(f"{what}: ok")
        return 0


def table_words(elf):
    return list(struct.unpack_from(f"<{TABLE_WORDS}I", elf.read(IMAGE_BASE, 4 * TABLE_WORDS)))


def handler_address(elf, check, name):
    symbol = elf.symbol(name)
    check.expect(symbol is not None, f"no symbol {name}")
    if symbol is None:
        return None
    check.expect(symbol["type"] == STT_FUNC, f"{name} is not a function")
    # Thumb functions carry bit 0 in their ELF value; force it for the comparison.
    return symbol["value"] | 1


def check_table_address(elf):
    check = Checker()
    table = elf.section(".isr_vector")
    check.expect(table is not None, "no .isr_vector section")
    if table is not None:
        check.expect(table["addr"] == IMAGE_BASE, f".isr_vector at 0x{table['addr']:08x}, not 0x{IMAGE_BASE:08x}")
        check.expect(table["size"] == 4 * TABLE_WORDS, f".isr_vector is {table['size']} bytes, not {4 * TABLE_WORDS}")
        lowest = min((s["addr"] for s in elf.sections if s["addr"] >= IMAGE_BASE and s["addr"] < RAM_BASE
                      and s["size"] > 0), default=None)
        check.expect(lowest == IMAGE_BASE, "something in flash lies below the vector table")
    vectors = elf.symbol("g_pfnVectors")
    check.expect(vectors is not None and vectors["value"] == IMAGE_BASE, "g_pfnVectors is not at 0x08004000")
    reset = elf.symbol("Reset_Handler")
    check.expect(reset is not None and elf.entry == reset["value"], "the ELF entry point is not Reset_Handler")
    return check.finish("table_address")


def check_vector_table(elf):
    check = Checker()
    words = table_words(elf)
    default = handler_address(elf, check, "Default_Handler")

    check.expect(words[0] == STACK_TOP, f"word 0 is 0x{words[0]:08x}, not the stack top 0x{STACK_TOP:08x}")
    reset = handler_address(elf, check, "Reset_Handler")
    check.expect(words[1] == reset, f"word 1 is 0x{words[1]:08x}, not Reset_Handler|1")

    for index, name in CORE_ENTRIES.items():
        expected = handler_address(elf, check, name)
        check.expect(words[index] == expected, f"word {index} is 0x{words[index]:08x}, not {name}")
    for index in RESERVED_CORE_WORDS:
        check.expect(words[index] == 0, f"reserved word {index} is 0x{words[index]:08x}, not 0")

    # SysTick and the routed lines reach handlers of their own, strong ones.
    own = {15: "SysTick_Handler"}
    own.update({16 + line: f"{name}_IRQHandler" for line, name in ROUTED_LINES.items()})
    for index, name in own.items():
        expected = handler_address(elf, check, name)
        check.expect(words[index] == expected, f"word {index} is 0x{words[index]:08x}, not {name}")
        check.expect(words[index] != default, f"word {index} ({name}) is Default_Handler")
        symbol = elf.symbol(name)
        check.expect(symbol is not None and symbol["bind"] == STB_GLOBAL, f"{name} is not the firmware's own handler")

    for line in range(len(DEVICE_LINES)):
        if line in ROUTED_LINES:
            continue
        index = 16 + line
        check.expect(words[index] == default,
                     f"word {index} (IRQ{line} {DEVICE_LINES[line]}) is 0x{words[index]:08x}, not Default_Handler")

    for index in range(76, 120):
        check.expect(words[index] == 0, f"word {index} is 0x{words[index]:08x}, not 0")
    check.expect(words[120] == BOOT_RAM, f"word 120 (offset 0x1E0) is 0x{words[120]:08x}, not BootRAM 0x{BOOT_RAM:08X}")

    for index, word in enumerate(words):
        if word not in (0, STACK_TOP, BOOT_RAM):
            check.expect(word & 1 == 1, f"word {index} 0x{word:08x} lacks the Thumb bit")
    return check.finish("vector_table")


def check_weak_aliases(elf):
    check = Checker()
    default = elf.symbol("Default_Handler")
    check.expect(default is not None, "no Default_Handler")
    loop = elf.symbol("Infinite_Loop")
    check.expect(loop is not None and default is not None and (loop["value"] | 1) == (default["value"] | 1),
                 "Default_Handler does not begin with the label Infinite_Loop")
    if default is not None:
        # The endless loop: a branch to itself (Thumb 0xE7FE).
        code = elf.read(default["value"] & ~1, 2)
        check.expect(code == b"\xfe\xe7", f"Default_Handler is not a branch to itself ({code.hex()})")
    bound = 0
    for line, name in enumerate(DEVICE_LINES):
        if line in ROUTED_LINES:
            continue
        handler = f"{name}_IRQHandler"
        symbol = elf.symbol(handler)
        check.expect(symbol is not None, f"no weak alias {handler}")
        if symbol is None or default is None:
            continue
        check.expect(symbol["bind"] == STB_WEAK, f"{handler} is not weak")
        check.expect(symbol["value"] == default["value"], f"{handler} is not bound to Default_Handler")
        bound += 1
    check.expect(bound == len(DEVICE_LINES) - len(ROUTED_LINES),
                 f"{bound} lines bound to Default_Handler, not {len(DEVICE_LINES) - len(ROUTED_LINES)}")
    return check.finish("weak_aliases")


def value(elf, check, name):
    symbol = elf.symbol(name)
    check.expect(symbol is not None, f"no symbol {name}")
    return symbol["value"] if symbol is not None else 0


def check_memory_fits(elf):
    check = Checker()
    estack = value(elf, check, "_estack")
    sdata, edata = value(elf, check, "_sdata"), value(elf, check, "_edata")
    sbss, ebss = value(elf, check, "_sbss"), value(elf, check, "_ebss")
    heap, stack = value(elf, check, "_Min_Heap_Size"), value(elf, check, "_Min_Stack_Size")
    end = value(elf, check, "end")
    sidata = value(elf, check, "_sidata")

    check.expect(estack == STACK_TOP, f"_estack is 0x{estack:08x}, not 0x{STACK_TOP:08x}")
    check.expect(heap == MIN_HEAP and stack == MIN_STACK,
                 f"minimum heap/stack are 0x{heap:x}/0x{stack:x}, not 0x{MIN_HEAP:x}/0x{MIN_STACK:x}")
    check.expect(sdata == RAM_BASE, f"initialised data starts at 0x{sdata:08x}, not at the start of RAM")
    check.expect(sdata <= edata <= sbss <= ebss <= end, "RAM is not data, then bss, then the heap")
    check.expect(sdata % 4 == 0 and edata % 4 == 0 and sbss % 4 == 0 and ebss % 4 == 0,
                 "data or bss bounds are not word aligned (the reset code copies and clears whole words)")
    top = end + heap + stack
    check.expect(top <= STACK_TOP,
                 f"data+bss+heap+stack end at 0x{top:08x}, above 0x{STACK_TOP:08x}")
    print(f"RAM: data {edata - sdata} B, bss {ebss - sbss} B, minimum heap {heap} B, minimum stack {stack} B, "
          f"{STACK_TOP - top} B to spare")

    # The initial values of data come last in flash and hold exactly its bytes.
    data = elf.section(".data")
    check.expect(data is not None, "no .data section")
    flash_ends = [s["addr"] + s["size"] for s in elf.sections
                  if IMAGE_BASE <= s["addr"] < RAM_BASE and s["size"] > 0]
    check.expect(flash_ends and sidata >= max(flash_ends), "the initial values of data are not last in flash")
    check.expect(data is None or data["size"] == edata - sdata, "_sdata.._edata does not cover .data")
    return check.finish("memory_fits")


# Each function's barriers, in order, after its last store.
BARRIERS = {"HAL_NVIC_DisableIRQ": ("dsb", "isb"), "HAL_SCB_SetVectorTable": ("dsb",)}


def thumb_instructions(code):
    """(offset, first halfword, second halfword or None) of each instruction, up to the last return (bx lr or a
    pop of pc): what follows it is the literal pool."""
    out = []
    i = 0
    while i + 2 <= len(code):
        first = struct.unpack_from("<H", code, i)[0]
        if first >> 11 in (0b11101, 0b11110, 0b11111) and i + 4 <= len(code):
            out.append((i, first, struct.unpack_from("<H", code, i + 2)[0]))
            i += 4
        else:
            out.append((i, first, None))
            i += 2
    returns = [n for n, (_, first, second) in enumerate(out)
               if second is None and (first == 0x4770 or first & 0xFF00 == 0xBD00)]
    return out[:returns[-1] + 1] if returns else out


def instruction_kind(first, second):
    if second is None:
        # STR/STRH/STRB immediate and register, STR SP-relative, PUSH, STM.
        if first >> 11 in (0b01100, 0b01110, 0b10000, 0b10010, 0b11000) or first >> 9 in (0b0101000, 0b0101001,
                                                                                           0b0101010):
            return "store"
        return "other"
    if first == 0xF3BF and second & 0xFFF0 == 0x8F40:
        return "dsb"
    if first == 0xF3BF and second & 0xFFF0 == 0x8F60:
        return "isb"
    # STR/STRH/STRB (immediate, register), and STRD/STM.
    if first & 0xFF10 in (0xF800, 0xF880, 0xF820, 0xF8A0, 0xF840, 0xF8C0) or first & 0xFE50 == 0xE840:
        return "store"
    return "other"


def check_barriers(elf):
    check = Checker()
    for name, wanted in BARRIERS.items():
        symbol = elf.symbol(name)
        check.expect(symbol is not None and symbol["size"] > 0, f"no function {name}")
        if symbol is None or symbol["size"] == 0:
            continue
        kinds = [instruction_kind(first, second)
                 for _, first, second in thumb_instructions(elf.read(symbol["value"] & ~1, symbol["size"]))]
        stores = [n for n, kind in enumerate(kinds) if kind == "store"]
        check.expect(bool(stores), f"{name}: no store")
        after = [kind for kind in kinds[stores[-1] + 1:] if kind in ("dsb", "isb")] if stores else []
        check.expect(tuple(after[:len(wanted)]) == wanted,
                     f"{name}: after its last store {' then '.join(w.upper() for w in wanted)} wanted, found "
                     f"{' '.join(after).upper() or 'none'}")
    return check.finish("barriers")


CHECKS = {"table_address": check_table_address, "vector_table": check_vector_table,
          "weak_aliases": check_weak_aliases, "memory_fits": check_memory_fits, "barriers": check_barriers}


def main(argv):
    if len(argv) != 3 or argv[2] not in CHECKS:
        print(__doc__, file=sys.stderr)
        return 2
    return CHECKS[argv[2]](Elf(argv[1]))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
