#!/usr/bin/env python3
"""Reads the runner's waveform (--vcd) back with the field's own tools.

Usage: check_vcd.py PATH/TO/bench-board SAVE_FILE.gtkw GROUP [BOARD_IMAGE.elf]

GROUP is Decode (sigrok-cli's UART decoder on the four serial pins gives the
bytes of the JSON trace of the same run, at the trace's bit times), Damaged
(received characters with damaged ones among them), Repeatable (two runs,
one file), Exceptions (the emulated board's running exception, from the
board image, read back as sigrok reads the file) or Gtkwave (the save file loads in GTKWave under a virtual X
server and finds every signal). Exits 77, which CTest shows as skipped, when
the group's tool is missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

EXE = ""
SAVE_FILE = ""
IMAGE = ""
TIMEOUT = 120
SKIPPED = 77

# Board cycles (64 MHz) of one character: the board's USART (556 cycles a
# bit) and a device at 115200 baud.
BOARD_CHARACTER = 10 * 556
DEVICE_CHARACTER = (10 * 64_000_000 + 115200 // 2) // 115200
# Serial pin -> (line, direction seen from the board).
PINS = {"PA9": ("console", "tx"), "PA10": ("console", "rx"), "PA2": ("module", "tx"), "PA3": ("module", "rx")}


def steps(cycles):
    """Board cycles in the file's 100 ns steps, rounded to the nearest."""
    return (cycles * 5 + 16) // 32


def cycles_of(t_us):
    return round(t_us * 64)


def read_vcd(path):
    """{signal name: [(step, level)]}, starting with the $dumpvars level at step 0."""
    with open(path, encoding="ascii") as f:
        text = f.read()
    header, body = text.split("$enddefinitions $end\n", 1)
    names = {}
    words = header.split()
    for i, word in enumerate(words):
        if word == "$var":
            ident, name = words[i + 3], words[i + 4]
            if words[i + 5] != "$end":
                name += words[i + 5]
            names[ident] = name
    changes = {name: [] for name in names.values()}
    step = 0
    last_stamp = -1
    for line in body.splitlines():
        if line.startswith("#"):
            step = int(line[1:])
            assert step > last_stamp, f"time stamps go backwards at #{step}"
            last_stamp = step
        elif line and line[0] in "01xz":
            changes[names[line[1:]]].append((step, line[0]))
    return changes


def sigrok(vcd, pin, *outputs, input_format="vcd"):
    """sigrok-cli's UART decoder on `pin`: its binary output, or its annotations."""
    command = ["sigrok-cli", "-i", vcd, "-I", input_format, "-P", f"uart:rx={pin}:baudrate=115200", *outputs]
    result = subprocess.run(command, capture_output=True, timeout=TIMEOUT, check=False)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)}: {result.stderr.decode(errors='replace')}")
    return result.stdout


class Run(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="bench-board-vcd-")
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_board(self, *args, name="run"):
        """Runs the board with a trace and a waveform; returns (trace events, waveform path)."""
        vcd, trace = self.path(name + ".vcd"), self.path(name + ".jsonl")
        # Any free port for the module model's server: tests run side by side.
        port = [] if "none" in args else ["--tcp-port", "0"]
        result = subprocess.run([EXE, "--fast", *port, "--trace", trace, "--vcd", vcd, *args],
                                stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=TIMEOUT, check=False)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        with open(trace, encoding="utf-8") as f:
            events = [json.loads(line) for line in f]
        return events, vcd

    def script(self, text):
        path = self.path("input.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    @staticmethod
    def bytes_on(events, pin):
        line, direction = PINS[pin]
        return [e for e in events if e.get("line") == line and e.get("dir") == direction]

    def assert_bit_times(self, changes, pin, events):
        """Each character's start bit falls where the trace's stop-bit end puts it, one character back."""
        character = BOARD_CHARACTER if PINS[pin][1] == "tx" else DEVICE_CHARACTER
        falling = {step for step, level in changes[pin] if level == "0"}
        for e in events:
            start = steps(cycles_of(e["t_us"]) - character)
            self.assertIn(start, falling, f"{pin}: start bit of byte {e['byte']} ending at {e['t_us']} us")


class Decode(Run):
    def test_the_uart_decoder_gives_back_the_trace_on_all_four_serial_pins(self):
        # The module model answers the firmware's set-up, the console sends a
        # line, the firmware echoes it: traffic on every pin.
        events, vcd = self.run_board("--for", "4.5", "--send", "console@1.2=hello, board\\r\\n")
        changes = read_vcd(vcd)
        for pin in PINS:
            expected = self.bytes_on(events, pin)
            self.assertGreater(len(expected), 10, pin)
            with self.subTest(pin=pin):
                self.assertEqual(sigrok(vcd, pin, "-B", "uart=rx"), bytes(e["byte"] for e in expected))
                # Sampled at 1 MHz instead of 10, for a quicker import of a long run.
                self.assertEqual(sigrok(vcd, pin, "-B", "uart=rx", input_format="vcd:downsample=10"),
                                 bytes(e["byte"] for e in expected))
                self.assert_bit_times(changes, pin, expected)

    def test_the_led_and_the_held_low_outputs_follow_the_pin_changes_of_the_trace(self):
        events, vcd = self.run_board("--for", "1", "--module", "none")
        changes = read_vcd(vcd)
        led = [(steps(cycles_of(e["t_us"])), str(e["level"])) for e in events if e.get("pin") == "PA1"]
        self.assertGreater(len(led), 5)
        self.assertEqual(changes["PA1"], [(0, "0")] + led)
        for pin in ("PA4", "PA13", "PB15", "PC6", "PD2"):
            self.assertEqual(changes[pin], [(0, "0")], pin)

    def test_the_converter_count_is_on_twelve_bits(self):
        _, vcd = self.run_board("--for", "0.2", "--module", "none", "--adc", "1234")
        changes = read_vcd(vcd)
        count = 0
        for bit in range(12):
            levels = changes[f"ADC1[{bit}]"]
            self.assertEqual(levels[0], (0, "x"), "unknown before the first conversion")
            self.assertEqual(len(levels), 2, "a steady input: one change, at the first conversion")
            count |= int(levels[1][1]) << bit
        self.assertEqual(count, 1234)


class Damaged(Run):
    def test_damaged_characters_are_drawn_where_they_arrive(self):
        # Each damaged character is drawn with its data bits high (0xFF);
        # "z" follows the framing error right behind it.
        script = self.script(
            "0.50 console \"ab\"\n"
            "0.55 console error framing\n"
            "0.56 console error noise\n"
            "0.57 console error overrun\n"
            "0.60 console \"cd\"\n"
            "0.70 module \"xy\"\n"
            "0.75 module error framing\n"
            "0.75 module \"z\"\n")
        events, vcd = self.run_board("--for", "1", "--module", "none", "--input", script)
        changes = read_vcd(vcd)
        cases = [("PA10", [0.55, 0.56, 0.57], 1), ("PA3", [0.75], 1)]
        for pin, damaged_at, framing_errors in cases:
            received = self.bytes_on(events, pin)
            # The trace has the good bytes; a damaged one goes where it arrived
            # (a line carries one character at a time, so its start orders it).
            merged = sorted([(e["t_us"], e["byte"]) for e in received] + [(t * 1e6, 0xFF) for t in damaged_at])
            expected = bytes(byte for _, byte in merged)
            with self.subTest(pin=pin):
                self.assertEqual(sigrok(vcd, pin, "-B", "uart=rx"), bytes(expected))
                warnings = sigrok(vcd, pin, "-A", "uart=rx-warnings").decode().splitlines()
                self.assertEqual([w for w in warnings if "Frame error" in w], ["uart-1: Frame error"] * framing_errors)
                self.assert_bit_times(changes, pin, received)


class Repeatable(Run):
    def test_two_runs_write_the_same_file(self):
        args = ("--for", "3", "--adc", "sine:1:7", "--send", "console@0.5=abc")
        _, first = self.run_board(*args, name="first")
        _, second = self.run_board(*args, name="second")
        with open(first, "rb") as a, open(second, "rb") as b:
            self.assertEqual(a.read(), b.read())


def vector(changes, name):
    """A vector split into one-bit wires NAME[n], joined again: [(step, value)] at each step where a bit moves."""
    bits = {int(n[len(name) + 1:-1]): c for n, c in changes.items() if n.startswith(name + "[")}
    moves = sorted((step, bit, level) for bit, c in bits.items() for step, level in c)
    value, joined = 0, []
    for step, bit, level in moves:
        if level == "x":
            continue
        value = value | (1 << bit) if level == "1" else value & ~(1 << bit)
        if joined and joined[-1][0] == step:
            joined[-1] = (step, value)
        else:
            joined.append((step, value))
    return len(bits), joined


class Exceptions(Run):
    def test_the_running_exception_is_a_vector_with_the_adc_transfer_handler_at_its_rate(self):
        _, vcd = self.run_board("--image", IMAGE, "--for", "1")
        width, exceptions = vector(read_vcd(vcd), "exception")
        self.assertEqual(width, 7)
        self.assertEqual(exceptions[0], (0, 0), "thread mode from the start")
        entries = {}
        for (_, before), (step, after) in zip(exceptions, exceptions[1:]):
            if before != after:
                entries.setdefault(after, []).append(step)
        # DMA1 channel 1 (IRQ 11) takes each conversion's count; after the start, about 42,000 a second.
        settled = [s for s in entries[27] if s >= steps(6_400_000)]
        rate = len(settled) / 0.9
        self.assertGreater(rate, 40_000)
        self.assertLess(rate, 44_000)
        # SysTick (15) and TIM6 (70, the 1 ms report tick) once a millisecond each.
        self.assertAlmostEqual(len(entries[15]), 1000, delta=5)
        self.assertAlmostEqual(len(entries[70]), 1000, delta=5)
        # Nothing else runs on a quiet board but the module line's receive channel (DMA1 channel 6, 32).
        self.assertEqual(set(entries), {0, 15, 27, 32, 70})

    def test_sigrok_reads_the_file_with_the_vector_in_it(self):
        events, vcd = self.run_board("--image", IMAGE, "--for", "0.3")
        sent = bytes(e["byte"] for e in self.bytes_on(events, "PA9"))
        self.assertTrue(sent.startswith(b"Uart Start"), sent)
        self.assertEqual(sigrok(vcd, "PA9", "-B", "uart=rx"), sent)


class Gtkwave(Run):
    def test_the_save_file_finds_every_signal(self):
        _, vcd = self.run_board("--for", "1", "--adc", "2500")
        script = self.path("list.tcl")
        with open(script, "w", encoding="utf-8") as f:
            f.write("puts \"window [gtkwave::getWindowStartTime] [gtkwave::getWindowEndTime]\"\n"
                    "gtkwave::setMarker 500000000\n"  # 0.5 s, in GTKWave's nanoseconds
                    "set n [gtkwave::getTotalNumTraces]\n"
                    "for {set i 0} {$i < $n} {incr i} {\n"
                    "  puts \"flags [gtkwave::getTraceNameFromIndex $i]=[gtkwave::getTraceFlagsFromIndex $i]\"\n"
                    "  puts \"trace [gtkwave::getTraceNameFromIndex $i]=[gtkwave::getTraceValueAtMarkerFromIndex $i]\"\n"
                    "}\n"
                    "gtkwave::/File/Quit\n")
        # A copy: GTKWave may write its save file back. The command the docs give.
        save_file = shutil.copy(SAVE_FILE, self.path("bench-board.gtkw"))
        result = subprocess.run(["xvfb-run", "-a", "gtkwave", "--rcvar", "do_initial_zoom_fit yes", "-S", script, vcd,
                                 save_file], capture_output=True, timeout=TIMEOUT, check=False, cwd=self.dir)
        output = result.stdout.decode(errors="replace")
        # The window opens on the whole run (1 s), not on a few nanoseconds.
        window = [line.split()[1:] for line in output.splitlines() if line.startswith("window ")]
        self.assertEqual(len(window), 1, output)
        start, end = (int(t) for t in window[0])
        self.assertEqual(start, 0)
        self.assertGreaterEqual(end, 1_000_000_000)
        self.assertLess(end, 1_100_000_000)
        # Of the groups, only the flat held-low outputs start closed (GTKWave's TR_CLOSED flag).
        closed = {line[len("flags "):].split("=")[0] for line in output.splitlines()
                  if line.startswith("flags ") and int(line.rsplit("=", 1)[1]) & 0x400000}
        self.assertEqual(closed, {"Held-low outputs"})
        traces = [line[len("trace "):] for line in output.splitlines() if line.startswith("trace ")]
        self.assertTrue(traces, output + result.stderr.decode(errors="replace"))
        names = [t.split("=")[0] for t in traces]
        groups = ["Serial lines", "LED", "Held-low outputs", "ADC"]
        for group in groups:
            self.assertEqual(names.count(group), 2, f"group {group} opens and closes")
        held_low = ["PA4", "PA5", "PA6", "PA7", "PA13", "PA14", "PA15", "PB3", "PB4", "PB6", "PB7", "PB15", "PC6",
                    "PC12", "PC15", "PD2"]
        signals = [n for n in names if n not in groups and n != ""]  # "": the analog curve's extra rows
        self.assertEqual(signals, ["PA9", "PA10", "PA2", "PA3", "PA1", *held_low, "ADC1[11:0]", "ADC1[11:0]"])
        values = dict(t.split("=", 1) for t in traces if t.split("=")[0] not in groups)
        self.assertEqual(values["ADC1[11:0]"], "2500", "the count's bits joined into one decimal vector")
        self.assertEqual(values["PA9"], "1", "an idle line")


TOOLS = {"Decode": ["sigrok-cli"], "Damaged": ["sigrok-cli"], "Repeatable": [], "Exceptions": ["sigrok-cli"],
         "Gtkwave": ["gtkwave", "xvfb-run"]}

if __name__ == "__main__":
    EXE, SAVE_FILE, group = sys.argv[1], sys.argv[2], sys.argv[3]
    IMAGE = sys.argv[4] if len(sys.argv) > 4 else ""
    if group == "Exceptions" and not os.path.exists(IMAGE):
        print(f"skipped: no board image at {IMAGE!r} (the firmware preset builds it)")
        sys.exit(SKIPPED)
    missing = [tool for tool in TOOLS[group] if shutil.which(tool) is None]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed (tools/install-deps installs it)")
        sys.exit(SKIPPED)
    unittest.main(argv=[sys.argv[0], group], verbosity=2)
