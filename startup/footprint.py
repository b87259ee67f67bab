#!/usr/bin/env python3
"""Flash and static RAM of the image, by origin, from the linker's map file.

Usage: footprint.py bench-board.map [--members N]

Reads the input sections of the allocated output sections and adds up their
sizes per origin: the application (Src), the platform, the start-up code, the
C library's formatted output (printf family with floating-point conversion),
the rest of the C library, the compiler's runtime library and the toolchain's
start files. Initialised data counts twice: its initial values sit in flash,
the data itself in RAM.
"""

import collections
import re
import sys

FLASH_SECTIONS = {".isr_vector", ".text", ".rodata", ".ARM.extab", ".ARM", ".preinit_array", ".init_array",
                  ".fini_array"}
DATA_SECTIONS = {".data"}
BSS_SECTIONS = {".bss"}

# Members of newlib-nano that make up formatted output: the printf family, the
# float conversion and the big-number arithmetic behind it.
FORMATTED_OUTPUT = re.compile(r"lib_a-(nano-)?(v|s|sn|f|sv|fi|)?printf|vfprintf|dtoa|mprec|localeconv|s_frexp")

ORIGINS = [
    ("application", "application (Src/)"),
    ("platform", "platform (platform/stm32f1/)"),
    ("startup", "start-up and vector table (startup/)"),
    ("formatted", "C library: formatted output (printf family, %f)"),
    ("libc", "C library: the rest (stdio, malloc, strings, locale)"),
    ("libgcc", "compiler runtime (soft double arithmetic)"),
    ("crt", "toolchain start files (crt*.o)"),
    ("other", "other"),
]


def origin_of(path):
    if "bench_app.dir" in path:
        return "application"
    if "bench_platform_stm32f1.dir" in path:
        return "platform"
    if "bench_startup.dir" in path:
        return "startup"
    # With -g, nano.specs links libg_nano, newlib's debugging name for the same library.
    if re.search(r"lib(c|g)(_nano)?\.a\(|libm\.a\(|libnosys", path):
        return "formatted" if FORMATTED_OUTPUT.search(path) else "libc"
    if "libgcc.a(" in path:
        return "libgcc"
    if re.search(r"crt\w*\.o$", path):
        return "crt"
    return "other"


def member_of(path):
    match = re.search(r"([\w+-]+\.a)\(([^)]+)\)", path)
    return f"{match.group(1)}({match.group(2)})" if match else path.rsplit("/", 1)[-1]


def input_sections(map_text):
    """Yields (output section, input file, size) for each input section."""
    lines = map_text.split("\n")
    try:
        start = next(i for i, line in enumerate(lines) if line.startswith("Linker script and memory map"))
    except StopIteration:
        raise SystemExit("footprint: no memory map in the map file")
    output = None
    pending = None
    for line in lines[start:]:
        head = re.match(r"^(\.[\w.]+)\b", line)
        if head:
            output = head.group(1)
            pending = None
            continue
        full = re.match(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if full:
            size, path = int(full.group(3), 16), full.group(4)
        else:
            name_only = re.match(r"^ (\S+)$", line)
            if name_only:
                pending = name_only.group(1)
                continue
            rest = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            if not rest or pending is None:
                pending = None
                continue
            size, path = int(rest.group(2), 16), rest.group(3)
        pending = None
        if size and output and not path.startswith("load address"):
            yield output, path.strip(), size


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    members_shown = 10
    if len(argv) >= 4 and argv[2] == "--members":
        members_shown = int(argv[3])
    with open(argv[1], encoding="utf-8", errors="replace") as map_file:
        text = map_file.read()

    flash = collections.Counter()
    ram = collections.Counter()
    members = collections.Counter()
    data = bss = reserved = 0
    for output, path, size in input_sections(text):
        origin = origin_of(path)
        if output in FLASH_SECTIONS or output in DATA_SECTIONS:
            flash[origin] += size
            if origin not in ("application", "platform", "startup"):
                members[member_of(path)] += size
        if output in DATA_SECTIONS:
            ram[origin] += size
            data += size
        elif output in BSS_SECTIONS:
            ram[origin] += size
            bss += size

    # The minimum heap and stack are room, not input: the output section's size.
    room = re.search(r"^\._user_heap_stack\s+0x[0-9a-f]+\s+0x([0-9a-f]+)", text, re.MULTILINE)
    if room:
        reserved = int(room.group(1), 16)

    total_flash = sum(flash.values())
    total_ram = data + bss
    ours = flash["application"] + flash["platform"] + flash["startup"]
    print(f"Footprint: flash {total_flash} B ({total_flash / 1024:.1f} KiB), "
          f"static RAM {total_ram} B ({total_ram / 1024:.1f} KiB: data {data} + bss {bss}), "
          f"minimum heap and stack {reserved} B")
    print(f"  {'flash':>7} {'RAM':>7}  origin")
    for key, label in ORIGINS:
        if flash[key] or ram[key]:
            print(f"  {flash[key]:7d} {ram[key]:7d}  {label}")
    print(f"  ours {ours} B of flash ({100.0 * ours / max(total_flash, 1):.0f} %), "
          f"formatted output {flash['formatted']} B ({100.0 * flash['formatted'] / max(total_flash, 1):.0f} %)")
    if members_shown > 0:
        print("  largest library members in flash:")
        for name, size in members.most_common(members_shown):
            print(f"  {size:7d}  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
