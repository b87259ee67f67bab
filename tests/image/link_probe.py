#!/usr/bin/env python3
"""The link layout refuses static data that leaves no room for the minimum
heap and stack.

Usage: link_probe.py C_COMPILER LINKER_SCRIPT WORK_DIR

Links a probe with the image's linker script twice: with the largest static
data that still fits below the stack top together with the minimum heap (512
bytes) and stack (1024 bytes), which must link, and with four bytes more,
which must not.
"""

import os
import subprocess
import sys

RAM_BYTES = 48 * 1024
ROOM = 0x200 + 0x400
LARGEST = RAM_BYTES - ROOM

PROBE = """
char filler[FILLER_BYTES];
void Reset_Handler(void) {
  filler[0] = 1;
  for (;;) {
  }
}
"""


def link(compiler, script, work_dir, filler_bytes):
    source = os.path.join(work_dir, "probe.c")
    with open(source, "w", encoding="utf-8") as f:
        f.write(PROBE)
    output = os.path.join(work_dir, f"probe-{filler_bytes}.elf")
    command = [compiler, "-mcpu=cortex-m3", "-mthumb", "-nostdlib", "-nostartfiles", f"-DFILLER_BYTES={filler_bytes}",
               f"-T{script}", source, "-o", output]
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    return result.returncode, result.stdout + result.stderr


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    compiler, script, work_dir = argv[1:]
    os.makedirs(work_dir, exist_ok=True)
    failures = 0

    code, text = link(compiler, script, work_dir, LARGEST)
    if code != 0:
        print(f"FAIL: {LARGEST} bytes of static data should fit, the link failed:\n{text}")
        failures += 1

    code, text = link(compiler, script, work_dir, LARGEST + 4)
    if code == 0:
        print(f"FAIL: {LARGEST + 4} bytes of static data leave no room for heap and stack, yet the link succeeded")
        failures += 1
    elif "overflowed" not in text and "do not fit" not in text:
        print(f"FAIL: the link failed for another reason than the RAM layout:\n{text}")
        failures += 1

    print("link_probe: " + ("ok" if failures == 0 else f"{failures} problem(s)"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
