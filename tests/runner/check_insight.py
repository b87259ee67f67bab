#!/usr/bin/env python3
"""The emulated board's profile and coverage as a user reads them: bench-board
--image IMAGE --profile FILE --coverage FILE, then valgrind's callgrind_annotate
on the profile and lcov's own tools (lcov --summary, genhtml) on the coverage.

Usage: check_insight.py PATH/TO/bench-board PATH/TO/bench-board.elf
A missing image skips the run (exit 77).
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

EXE = ""
IMAGE = ""
TIMEOUT = 120


def run(*args):
    return subprocess.run([EXE, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT,
                          check=False)


def handler_totals(stats_text):
    """--stats' handler table: name -> (entries, cycles per entry)."""
    out = {}
    for line in stats_text.splitlines():
        m = re.match(r"^  (\S.*?)\s{2,}(\d+)\s+[\d.]+\s+[\d.]+\s+([\d.]+)\s+[\d.]+ us", line)
        if m:
            out[m.group(1)] = (int(m.group(2)), float(m.group(3)))
    return out


def annotate_rows(text):
    """callgrind_annotate's function table: [(cycles, function)], in its order."""
    rows = []
    for line in text.splitlines():
        m = re.match(r"^\s*([\d,]+) \([ \d.]+%\)\s+[\d,]+ .*?\s(\S+?):(.+)$", line)
        if m and "PROGRAM TOTALS" not in line:
            rows.append((int(m.group(1).replace(",", "")), m.group(3).strip()))
    return rows


class ProfileAndCoverage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory(prefix="bench-insight-")
        cls.dir = cls._dir.name
        cls.profile = os.path.join(cls.dir, "run.callgrind")
        cls.coverage = os.path.join(cls.dir, "run.info")
        cls.result = run("--image", IMAGE, "--fast", "--for", "1", "--stats", "--profile", cls.profile,
                         "--coverage", cls.coverage)

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def test_callgrind_annotate_names_the_adc_dma_handlers_path_among_the_top_entries(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr.decode())
        # Run from outside the source tree: callgrind_annotate shortens a function's own file by the current
        # folder but not a callee's, and would list a function twice under the two names.
        shown = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--auto=no", self.profile],
                               capture_output=True, text=True, timeout=TIMEOUT, check=True, cwd=self.dir).stdout
        self.assertIn("Events recorded:  Cycles Instructions FlashWait", shown)
        rows = annotate_rows(shown)
        top = [name for _, name in rows[:6]]
        self.assertIn("DMA1_Channel1_IRQHandler", top, shown)
        self.assertIn("HAL_DMA_IRQHandler", top, shown)
        # The handler's inclusive cycles are --stats' figure of it, to the table's rounding (0.05 a entry).
        entries, per_entry = handler_totals(self.result.stderr.decode())["DMA1 channel 1 (ADC1 results)"]
        cycles = dict((name, c) for c, name in rows)["DMA1_Channel1_IRQHandler"]
        self.assertLessEqual(abs(cycles - entries * per_entry), entries * 0.05 + 1)
        # Every board cycle of the second is in the profile: 64 M, and the last instruction's few past it.
        totals = re.search(r"^([\d,]+) \(100.0%\).*PROGRAM TOTALS", shown, re.M)
        self.assertTrue(64_000_000 <= int(totals.group(1).replace(",", "")) < 64_000_100, shown)

    def test_lcov_reads_the_tracefile_and_genhtml_renders_it(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr.decode())
        summary = subprocess.run(["lcov", "--summary", self.coverage, "--rc", "lcov_branch_coverage=1"],
                                 capture_output=True, text=True, timeout=TIMEOUT, check=True)
        text = summary.stdout + summary.stderr
        lines = re.search(r"lines\.*: ([\d.]+)% \((\d+) of (\d+) lines\)", text)
        branches = re.search(r"branches\.*: ([\d.]+)% \((\d+) of (\d+) branches\)", text)
        self.assertTrue(lines and branches, text)
        self.assertGreater(int(lines.group(2)), 100)
        self.assertLess(int(lines.group(2)), int(lines.group(3)))
        self.assertGreater(int(branches.group(2)), 10)
        # The C library's and libgcc's lines are in the file too; their sources are not on this machine.
        ours = os.path.join(self.dir, "ours.info")
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        subprocess.run(["lcov", "--quiet", "--rc", "lcov_branch_coverage=1", "--extract", self.coverage,
                        os.path.join(root, "Src", "*"), os.path.join(root, "platform", "*"), "-o", ours],
                       capture_output=True, timeout=TIMEOUT, check=True)
        html = os.path.join(self.dir, "html")
        subprocess.run(["genhtml", "--quiet", "--branch-coverage", "-o", html, ours],
                       capture_output=True, timeout=TIMEOUT, check=True)
        self.assertTrue(os.path.exists(os.path.join(html, "index.html")))


class FileOptions(unittest.TestCase):
    def test_a_file_option_that_cant_be_had_is_one_line_and_exit_2(self):
        with tempfile.TemporaryDirectory(prefix="bench-insight-") as d:
            cases = [
                (["--profile", os.path.join(d, "p")], "--profile needs --image"),
                (["--coverage", os.path.join(d, "c")], "--coverage needs --image"),
                (["--image", IMAGE, "--profile", ""], "--profile '': needs a file name"),
                (["--image", IMAGE, "--coverage", os.path.join(d, "no", "such", "c")], "--coverage "),
            ]
            for args, says in cases:
                with self.subTest(args=args):
                    r = run(*args, "--fast", "--for", "0.01")
                    self.assertEqual(r.returncode, 2, r.stderr.decode())
                    err = r.stderr.decode().splitlines()
                    self.assertEqual(len(err), 1, err)
                    self.assertIn(says, err[0])


if __name__ == "__main__":
    EXE, IMAGE = sys.argv[1], sys.argv[2]
    if not os.path.exists(IMAGE):
        print(f"skipped: no board image at {IMAGE}")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
