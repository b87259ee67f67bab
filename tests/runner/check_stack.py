#!/usr/bin/env python3
"""The static stack bound against what a long run uses: the high-water mark --stats measures on the emulated
board (25 s of board time with the module model and console input, longer than the system suite's longest
scenario, a 20 s console flood) <= tools/stack-report's bound <= what the link leaves the stack (its 1 KiB reserve
and the free RAM above the reserved heap).

Usage: check_stack.py PATH/TO/bench-board PATH/TO/bench-board.elf PATH/TO/stack-report
A missing image skips the run (exit 77).
"""
import json
import re
import subprocess
import sys
import os
import unittest

EXE = IMAGE = REPORT = ""


class StackBound(unittest.TestCase):
    def test_measured_high_water_lies_within_the_static_bound_and_the_bound_within_the_room(self):
        report = subprocess.run([REPORT, "--image", IMAGE, "--json"], capture_output=True, text=True, timeout=120,
                                check=False)
        self.assertEqual(report.returncode, 0, report.stderr)
        figures = json.loads(report.stdout)
        self.assertEqual(figures["problems"], [])
        sends = [f"console@{t}=help\\r" for t in (2, 6, 10, 14, 18, 22)]
        run = subprocess.run([EXE, "--image", IMAGE, "--fast", "--for", "25", "--stats", "--tcp-port", "0",
                              *[a for s in sends for a in ("--send", s)]],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300, check=False)
        self.assertEqual(run.returncode, 0, run.stderr)
        used = re.search(r"stack: (\d+) B used since reset", run.stderr)
        self.assertIsNotNone(used, run.stderr)
        high_water = int(used.group(1))
        self.assertGreater(high_water, 0)
        self.assertLessEqual(high_water, figures["bound"], figures["reset"]["path"])
        self.assertLessEqual(figures["bound"], figures["room"])
        # The deepest path is named function by function, from the reset entry.
        self.assertEqual(figures["reset"]["path"][0]["function"], "Reset_Handler")
        self.assertEqual(sum(step["frame"] for step in figures["reset"]["path"]), figures["reset"]["depth"])
        print(f"high-water {high_water} B <= bound {figures['bound']} B <= room {figures['room']} B")


if __name__ == "__main__":
    EXE, IMAGE, REPORT = sys.argv[1:4]
    if not os.path.exists(IMAGE):
        print(f"skipped: no board image at {IMAGE}")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]], verbosity=2)
