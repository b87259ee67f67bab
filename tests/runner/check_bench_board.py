#!/usr/bin/env python3
"""Runs bench-board the way a script or a person does and checks what comes out.

Usage: check_bench_board.py PATH/TO/bench-board [unittest arguments, e.g. a group name]

With BENCH_BOARD_IMAGE set to the board image, every run is on the emulated
board (bench-board --image IMAGE), and the Emulated group can run: the same
console as the host board, --stats, a core fault (BENCH_FAULT_IMAGE and
BENCH_FAULT_STARTER: an image whose first access goes to an unclocked unit).
A missing image skips the run (exit 77).

Everything is judged in board time (the trace's t_us) or by exact bytes; the
only wall-clock figures are generous time-outs that keep a broken run from
hanging the suite.
"""
import json
import os
import pty
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

EXE = ""
SANITIZED = False  # the runner built with AddressSanitizer, which reserves more address space than a ceiling allows
# The command that starts a board: bench-board, with --image IMAGE on the emulated board.
BOARD = []
IMAGE = os.environ.get("BENCH_BOARD_IMAGE", "")
BANNER = b"Uart Start \r\nCrc generate cd4b \r\n"
QUIT_NOTE = b"bench-board: console on this terminal; Ctrl-] quits\r\n"
# A character from an outside device at 115200 baud, in board cycles (64 MHz).
CHAR_CYCLES = (10 * 64_000_000 + 115200 // 2) // 115200
TIMEOUT = 60

LINE_EVENT = re.compile(
    r'^\{"t_us": \d+\.\d{3}, "line": "(console|module)", "dir": "(tx|rx)", "byte": \d{1,3}\}$')
PIN_EVENT = re.compile(r'^\{"t_us": \d+\.\d{3}, "pin": "P[A-D]\d{1,2}", "level": [01]\}$')
RULE_EVENT = re.compile(r'^\{"t_us": \d+\.\d{3}, "rule": "[a-z0-9-]+", "kind": "wrong-result", '
                        r'"register": "[A-Z0-9_]+", "value": \d+\}$')


def us(cycles):
    """Board cycles as the trace writes them: microseconds to three decimals."""
    return round(cycles / 64, 3)


def run(*args, stdin_bytes=None):
    return subprocess.run([*BOARD, *args], input=stdin_bytes,
                          stdin=subprocess.DEVNULL if stdin_bytes is None else None,
                          capture_output=True, timeout=TIMEOUT, check=False)


class Scratch(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="bench-board-")
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write(text)
        return self.path(name)

    def read_trace(self, name="trace.jsonl"):
        """The trace's events, after checking each line's exact form and the time order."""
        with open(self.path(name), encoding="utf-8") as f:
            raw = f.read()
        self.assertTrue(raw.endswith("\n"), "the last event is complete")
        events = []
        for number, line in enumerate(raw.splitlines(), 1):
            self.assertTrue(LINE_EVENT.match(line) or PIN_EVENT.match(line) or RULE_EVENT.match(line),
                            f"line {number}: {line!r}")
            events.append(json.loads(line))
        times = [e["t_us"] for e in events]
        self.assertEqual(times, sorted(times), "events in board-time order")
        return events

    def assert_ok(self, result, stdout=None):
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(result.stderr, b"")
        if stdout is not None:
            self.assertEqual(result.stdout, stdout)


def line_bytes(events, line, direction):
    return [e for e in events if e.get("line") == line and e.get("dir") == direction]


class Startup(Scratch):
    def test_a_tenth_of_a_second_shows_exactly_the_start_up_lines(self):
        self.assert_ok(run("--fast", "--for", "0.1"), BANNER)

    def test_no_board_time_shows_nothing(self):
        self.assert_ok(run("--fast", "--for", "0"), b"")


class AnalogReport(Scratch):
    def test_the_report_shows_the_analog_input_given(self):
        steps = self.write("counts.txt", "# seconds count\n0 100\n2.5 4095\n")
        cases = [
            (["--adc", "2048"], b"2048", b"1.650403"),
            (["--adc", "1.65V"], b"2048", b"1.650403"),
            (["--adc", "4095"], b"4095", b"3.300000"),
            (["--adc", "1"], b"1", b"0.000806"),
            (["--adc", "0V"], b"0", b"0.000000"),
            (["--adc", "file:" + steps], b"4095", b"3.300000"),
            ([], b"2048", b"1.650403"),
        ]
        for args, count, volts in cases:
            with self.subTest(args=args):
                expected = (BANNER + b"=================\n" + b"ADC Vale : " + count + b" \r\n" +
                            b"ADC Vale : " + volts + b" \r\n")
                self.assert_ok(run("--fast", "--for", "3.2", "--module", "none", *args), expected)


class BadOptions(Scratch):
    def test_each_mistake_is_one_line_on_stderr_and_exit_2(self):
        bad_script = self.write("bad.txt", '0.5 console "ok"\n0.6 console "unterminated\n')
        cases = [
            (["--bogus"], "--bogus"),
            (["--adc", "5000"], "5000"),
            (["--adc", "4V"], "4V"),
            (["--for", "-1"], "-1"),
            (["--for", "later"], "later"),
            (["--for"], "--for"),
            (["--adc", "sine:1"], "sine"),
            (["--send", "serial@1=x"], "serial"),
            (["--input", self.path("missing.txt")], "missing.txt"),
            (["--input", bad_script], bad_script + ":2: unterminated string"),
            (["--console", "serial"], "serial"),
            (["--console", "tty:"], "tty:"),
            (["--module", "esp32"], "esp32"),
            (["--tcp-port", "70000"], "70000"),
            (["--tcp-port", "4000", "--module", "none"], "--tcp-port"),
            # The host board has no instructions to count.
            (["--stats"], "--image"),
            (["--starter", "starter.elf"], "--image"),
        ]
        for args, mentions in cases:
            with self.subTest(args=args):
                # A run that wrongly started would stop after a tenth of a second.
                result = run("--fast", *args, *([] if "--for" in args else ["--for", "0.1"]))
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"", "the board did not run")
                err = result.stderr.decode()
                self.assertTrue(err.startswith("bench-board: "), err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.endswith("\n"), err)
                self.assertIn(mentions, err)

    def test_help_describes_the_options_and_exits_0(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")
        for word in (b"--for", b"--fast", b"--adc", b"--trace", b"--input", b"--send", b"--console", b"--module",
                     b"--tcp-port", b"--image", b"--starter", b"--stats", b"Ctrl-]"):
            self.assertIn(word, result.stdout)


class Trace(Scratch):
    def test_the_help_shows_trace_events_as_a_run_writes_them(self):
        examples = [json.loads(line) for line in run("--help").stdout.decode().splitlines()
                    if line.strip().startswith('{"t_us"')]
        # A rule event shows only when firmware breaks a chip rule, which this one does not.
        examples = [e for e in examples if "rule" not in e]
        self.assertEqual(len(examples), 2, "a byte and a pin change")
        self.assert_ok(run("--fast", "--for", "1.1", "--trace", self.path("trace.jsonl")))
        events = self.read_trace()
        for example in examples:
            with self.subTest(example=example):
                same = [e for e in events if {k: v for k, v in e.items() if k != "t_us"} ==
                        {k: v for k, v in example.items() if k != "t_us"}]
                self.assertTrue(same)
                # The first such event of the run, in the same unit (the image's costs differ a little).
                self.assertAlmostEqual(same[0]["t_us"], example["t_us"], delta=1000)

    def test_trace_holds_every_byte_on_both_lines_and_the_led(self):
        result = run("--fast", "--for", "1.25", "--trace", self.path("trace.jsonl"))
        self.assert_ok(result)
        events = self.read_trace()

        console = line_bytes(events, "console", "tx")
        self.assertEqual(bytes(e["byte"] for e in console), result.stdout, "the trace and stdout agree")
        self.assertTrue(result.stdout.startswith(BANNER))

        led = [e for e in events if e.get("pin") == "PA1"]
        self.assertGreaterEqual(len(led), 11)
        for before, after in zip(led, led[1:]):
            self.assertNotEqual(before["level"], after["level"], "every event is a change")
            # The heartbeat runs when its 1 ms counter exceeds 100: 101 ticks, later only
            # while the loop drains the module's replies (from 1 s on).
            self.assertGreaterEqual(after["t_us"] - before["t_us"], 100_000)
            if after["t_us"] < 1_000_000:
                self.assertLessEqual(after["t_us"] - before["t_us"], 102_000)

        # The firmware's first command, and the module model's answer coming back.
        module_tx = line_bytes(events, "module", "tx")
        first = b"AT+CWMODE=3\r\n"
        self.assertEqual(bytes(e["byte"] for e in module_tx[:len(first)]), first)
        self.assertGreater(module_tx[0]["t_us"], 1_000_000)
        self.assertLess(module_tx[0]["t_us"], 1_010_000)
        module_rx = bytes(e["byte"] for e in line_bytes(events, "module", "rx")
                          if e["t_us"] > module_tx[len(first) - 1]["t_us"])
        self.assertIn(b"OK\r\n", module_rx)
        self.assertIn(module_rx, result.stdout, "the module's replies are shown on the console")


class ScriptedInput(Scratch):
    def check_echo(self, events, line, sent, at_cycles):
        """Each byte of `sent`, given on `line` at board time `at_cycles`, arrives back to back
        at its exact time and is echoed on the console soon after."""
        rx = [e for e in line_bytes(events, line, "rx") if e["byte"] in sent]
        rx = [e for e in rx if e["t_us"] >= us(at_cycles)][:len(sent)]
        self.assertEqual(bytes(e["byte"] for e in rx), sent)
        for i, e in enumerate(rx):
            self.assertAlmostEqual(e["t_us"], us(at_cycles + (i + 1) * CHAR_CYCLES), delta=0.0011)
            echo = [t for t in line_bytes(events, "console", "tx")
                    if t["byte"] == e["byte"] and t["t_us"] > e["t_us"]]
            self.assertTrue(echo, f"byte {e['byte']} echoed")
            # Each byte drained before it took one console character and a 1 to 2 ms pause.
            self.assertLessEqual(echo[0]["t_us"] - rx[0]["t_us"], (i + 1) * 2_200)

    def test_input_is_echoed_at_its_board_time_and_survives_a_framing_error(self):
        for line in ("console", "module"):
            with self.subTest(line=line):
                script = self.write(f"{line}.txt", "\n".join([
                    "# bytes, a damaged character with a byte right behind it, bytes again",
                    f'0.500 {line} "ab"',
                    f"0.600 {line} error framing",
                    f'0.600 {line} "x"',
                    f"0.700 {line} hex 63 64",
                ]) + "\n")
                result = run("--fast", "--for", "0.9", "--module", "none", "--input", script,
                             "--trace", self.path("trace.jsonl"))
                self.assert_ok(result, BANNER + b"abxcd")
                events = self.read_trace()
                self.check_echo(events, line, b"ab", 32_000_000)
                # The damaged character took the line first, so "x" ends one character later.
                self.check_echo(events, line, b"x", 38_400_000 + CHAR_CYCLES)
                self.check_echo(events, line, b"cd", 44_800_000)

    def test_send_option_and_bytes_the_console_must_not_change(self):
        result = run("--fast", "--for", "0.6", "--module", "none", "--send", r"console@0.4=\x00\r\n\xff",
                     "--send", "console@0.5=ok", "--trace", self.path("trace.jsonl"))
        self.assert_ok(result, BANNER + b"\x00\r\n\xff" + b"ok")
        self.check_echo(self.read_trace(), "console", b"\x00\r\n\xff", 25_600_000)


class PipedInput(Scratch):
    def test_piped_stdin_goes_to_the_console_line_at_line_rate(self):
        # A lone line feed among them: only a terminal's display adds a carriage return.
        sent = b"abc\x00\r\n\xff\n"
        result = run("--fast", "--for", "0.5", "--module", "none", "--trace", self.path("trace.jsonl"),
                     stdin_bytes=sent)
        self.assert_ok(result, BANNER + sent)
        rx = line_bytes(self.read_trace(), "console", "rx")
        self.assertEqual(bytes(e["byte"] for e in rx), sent)
        start = 6_400_000  # board time 0.1 s
        # The emulated core stops between translated blocks, a few cycles past the slice's end, where
        # the runner reads the pipe; a block is far shorter than a microsecond.
        delta = 1.0 if IMAGE else 0.0011
        for i, e in enumerate(rx):
            self.assertAlmostEqual(e["t_us"], us(start + (i + 1) * CHAR_CYCLES), delta=delta)


def read_until(fd, done, deadline, seen=b""):
    """Reads `fd` until done(all read so far); returns all of it."""
    while not done(seen):
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError(f"timed out; got {seen!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError(f"output ended early; got {seen!r}")
            seen += chunk
    return seen


def wait_for(fd, want, deadline, seen=b""):
    """Reads `fd` until `want` is in what was read; returns all of it."""
    return read_until(fd, lambda got: want in got, deadline, seen)


class Terminal(Scratch):
    """On a terminal: raw mode while running, typed keys echoed, settings back however it ends."""

    def run_on_terminal(self, end):
        master, slave = pty.openpty()
        before = termios.tcgetattr(slave)
        proc = subprocess.Popen([*BOARD, "--fast", "--module", "none", "--trace", self.path("trace.jsonl")],
                                stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        try:
            deadline = time.monotonic() + TIMEOUT
            seen = wait_for(master, BANNER, deadline)
            self.assertEqual(seen.count(QUIT_NOTE), 1, seen)
            during = termios.tcgetattr(slave)
            self.assertFalse(during[3] & (termios.ICANON | termios.ECHO | termios.ISIG), "raw while running")
            # The echoed line feed shows as a new line; the one before it (the firmware's CR LF) as it was.
            os.write(master, b"k\n")
            seen = wait_for(master, BANNER + b"k\r\n", deadline, seen)
            end(master, proc)
            status = proc.wait(timeout=TIMEOUT)
            after = termios.tcgetattr(slave)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(master)
            os.close(slave)
        self.assertEqual(after, before, "terminal settings restored")
        self.assertEqual(seen.count(QUIT_NOTE), 1, "the quit key told once")
        console = line_bytes(self.read_trace(), "console", "tx")
        self.assertEqual(bytes(e["byte"] for e in console[len(BANNER):len(BANNER) + 2]), b"k\n",
                         "the line carries the firmware's bytes")
        return status

    def test_quit_keys_end_the_run_with_0(self):
        for key in (b"\x1d", b"\x03"):
            with self.subTest(key=key):
                self.assertEqual(self.run_on_terminal(lambda master, proc, k=key: os.write(master, k)), 0)

    def test_a_stop_signal_restores_the_terminal_too(self):
        self.assertEqual(self.run_on_terminal(lambda master, proc: proc.send_signal(signal.SIGTERM)),
                         128 + signal.SIGTERM)

    def test_a_stop_signal_during_set_up_restores_the_terminal(self):
        # The terminal is raw before the trace is opened; a FIFO's open waits for a reader that never comes.
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        master, slave = pty.openpty()
        before = termios.tcgetattr(slave)
        proc = subprocess.Popen([*BOARD, "--fast", "--module", "none", "--trace", fifo],
                                stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        try:
            wait_in_open(self, proc)
            self.assertFalse(termios.tcgetattr(slave)[3] & termios.ICANON, "raw already")
            proc.send_signal(signal.SIGHUP)
            self.assertEqual(proc.wait(timeout=TIMEOUT), 128 + signal.SIGHUP)
            after = termios.tcgetattr(slave)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            os.close(master)
            os.close(slave)
        self.assertEqual(after, before, "terminal settings restored")


class Signals(Scratch):
    def test_stop_signals_end_the_run_with_a_complete_trace(self):
        for signo in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signo):
                proc = subprocess.Popen([*BOARD, "--fast", "--module", "none", "--trace", self.path("trace.jsonl")],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    wait_for(proc.stdout.fileno(), BANNER, time.monotonic() + TIMEOUT)
                    proc.send_signal(signo)
                    self.assertEqual(proc.wait(timeout=TIMEOUT), 128 + signo)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    proc.stdout.close()
                    self.assertEqual(proc.stderr.read(), b"")
                    proc.stderr.close()
                console = line_bytes(self.read_trace(), "console", "tx")
                self.assertEqual(bytes(e["byte"] for e in console[:len(BANNER)]), BANNER)

    def test_a_closed_stdout_ends_the_run_quietly_as_a_closed_pipe_would(self):
        proc = subprocess.Popen([*BOARD, "--fast", "--module", "none", "--trace", self.path("trace.jsonl")],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            wait_for(proc.stdout.fileno(), BANNER, time.monotonic() + TIMEOUT)
            proc.stdout.close()
            # The board writes the console again within a few seconds of board time.
            self.assertEqual(proc.wait(timeout=TIMEOUT), 128 + signal.SIGPIPE)
            self.assertEqual(proc.stderr.read(), b"")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stderr.close()
        console = line_bytes(self.read_trace(), "console", "tx")
        self.assertEqual(bytes(e["byte"] for e in console[:len(BANNER)]), BANNER)


class Stopping:
    """A bench-board running until told to stop, with its stderr read line by line."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([*BOARD, "--fast", *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.err = b""

    def stderr_match(self, pattern):
        self.err = read_until(self.proc.stderr.fileno(), lambda got: re.search(pattern, got),
                              time.monotonic() + TIMEOUT, self.err)
        return re.search(pattern, self.err)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=TIMEOUT)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.proc.stdout.close()
            self.proc.stderr.close()


class Links(Scratch):
    """The board's lines on real devices and sockets."""

    def test_console_on_a_pseudo_terminal(self):
        runner = Stopping("--console", "pty", "--module", "none")
        try:
            name = runner.stderr_match(rb"console on (/dev/pts/\d+)\n").group(1).decode()
            fd = os.open(name, os.O_RDWR | os.O_NOCTTY)
            try:
                deadline = time.monotonic() + TIMEOUT
                seen = wait_for(fd, BANNER, deadline)
                os.write(fd, b"k")
                wait_for(fd, BANNER + b"k", deadline, seen)
            finally:
                os.close(fd)
        finally:
            self.assertEqual(runner.stop(), 128 + signal.SIGTERM)

    def test_readings_reach_a_tcp_client(self):
        runner = Stopping("--tcp-port", "0", "--adc", "1234")
        try:
            port = int(runner.stderr_match(rb"TCP server on 127\.0\.0\.1:(\d+)\n").group(1))
            with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as client:
                got = b""
                while len(got) < 12:
                    chunk = client.recv(64)
                    self.assertTrue(chunk, f"connection closed after {got!r}")
                    got += chunk
            self.assertEqual(got[:12], b"1234" * 3)
        finally:
            self.assertEqual(runner.stop(), 128 + signal.SIGTERM)

    def test_lines_and_ports_that_cannot_be_had_exit_2(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            busy_port = str(busy.getsockname()[1])
            cases = [
                (["--console", "tty:/nonexistent/tty0", "--for", "1"], "/nonexistent/tty0"),
                (["--module", "tty:/nonexistent/tty1", "--for", "1"], "/nonexistent/tty1"),
                (["--module", "tty:/dev/null", "--for", "1"], "/dev/null"),
                (["--tcp-port", busy_port, "--for", "6"], busy_port, "--tcp-port 0 takes a free port"),
            ]
            if IMAGE:
                # The debugger's port, taken: the hint names the option that frees it.
                cases.append((["--gdb", busy_port, "--for", "1"], busy_port, "--gdb 0 takes a free port"))
            for args, *mentions in cases:
                with self.subTest(args=args):
                    result = run("--fast", *args)
                    self.assertEqual(result.returncode, 2)
                    err = result.stderr.decode()
                    self.assertTrue(err.startswith("bench-board: "), err)
                    self.assertEqual(err.count("\n"), 1, err)
                    for mention in mentions:
                        self.assertIn(mention, err)

HANDLER_ROW = re.compile(r"^  (\S.*?)\s+(\d+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+) us \((\d+) cycles\)$", re.M)
REARM = re.compile(r"receive re-arm, (console|module) \(DMA1 channel \d\): worst ([\d.]+) us \(\d+ cycles\), mean "
                   r"([\d.]+) us over (\d+) bytes, from the byte's DMA store to the next reception armed; margin "
                   r"([\d.-]+) us \(-?\d+ cycles\) of the 86\.8 us character time")


def parse_stats(err):
    """The --stats figures: handlers by name (entries, per second, instructions per entry), share, re-arms."""
    text = err.decode()
    handlers = {m.group(1): (int(m.group(2)), float(m.group(3)), float(m.group(4)))
                for m in HANDLER_ROW.finditer(text)}
    share = float(re.search(r"CPU time in handlers: ([\d.]+) %", text).group(1))
    rearms = {m.group(1): (float(m.group(2)), int(m.group(4)), float(m.group(5))) for m in REARM.finditer(text)}
    return text, handlers, share, rearms


class Emulated(Scratch):
    """What only the emulated board has: the host board's console from the image, --stats, core faults."""

    def setUp(self):
        super().setUp()
        if not IMAGE:
            self.skipTest("BENCH_BOARD_IMAGE not set")

    def test_the_image_shows_the_same_console_as_the_host_board(self):
        script = self.write("glitch.txt", '0.5 console "ab"\n0.55 console error framing\n0.6 console "cd"\n')
        cases = [
            # the module model: its set-up, replies and the first reading; a free port, so that
            # this runs beside other tests
            (["--for", "7", "--tcp-port", "0"], None),
            (["--for", "3.2", "--adc", "1.65V", "--module", "none"], None),
            (["--for", "2", "--module", "none"], b"hello there\r"),  # piped: fed from 0.1 s on
            (["--for", "1", "--module", "none", "--input", script], None),
        ]
        for args, stdin_bytes in cases:
            with self.subTest(args=args):
                host = subprocess.run([EXE, "--fast", *args], input=stdin_bytes, capture_output=True,
                                      stdin=subprocess.DEVNULL if stdin_bytes is None else None,
                                      timeout=TIMEOUT, check=False)
                emulated = run("--fast", *args, stdin_bytes=stdin_bytes)
                self.assertEqual(host.returncode, 0, host.stderr)
                self.assertEqual(emulated.returncode, 0, emulated.stderr)
                self.assertTrue(host.stdout.startswith(BANNER))
                self.assertEqual(emulated.stdout, host.stdout)

    def test_stats_at_rest_give_every_handler_and_the_memory_figures(self):
        result = run("--fast", "--for", "3.2", "--module", "none", "--stats")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith(BANNER), "the console is not disturbed")
        text, handlers, share, rearms = parse_stats(result.stderr)
        self.assertTrue(text.startswith("bench-board: figures of the emulated board over 3.200 s of board time"),
                        text)
        # The converter's DMA: one conversion every 1512 board cycles (42,328 a second). Its
        # one-item block raises half transfer with transfer complete, and the handler serves one
        # event an entry down to the empty callbacks: two entries a conversion.
        entries, per_second, instructions = handlers["DMA1 channel 1 (ADC1 results)"]
        self.assertAlmostEqual(per_second, 2 * 42_328, delta=400)
        self.assertGreater(instructions, 10)
        self.assertAlmostEqual(handlers["TIM6 (1 ms counters)"][1], 1000, delta=1)
        self.assertAlmostEqual(handlers["SysTick (HAL tick)"][1], 1000, delta=1)
        self.assertGreater(share, 0)
        self.assertLess(share, 50)
        self.assertIn("receive re-arm, console (DMA1 channel 5): no byte received", text)
        self.assertRegex(text, r"stack: \d+ B used since reset below the top 0x2000c000 .*; within the 1024 B the "
                               r"link reserves")
        self.assertRegex(text, r"heap: 0x[0-9a-f]{8} to 0x[0-9a-f]{8} \(\d+ B\); \d+ B free between")

    def flood_script(self, flood):
        """The bytes back to back on the console line from 0.1 s, in board time (a pipe's arrival would
        hang on the writer's pace under load)."""
        return self.write("flood.txt", "0.1 console hex " + " ".join(f"{b:02x}" for b in flood) + "\n")

    def test_stats_under_a_console_flood_measure_every_re_arm(self):
        # Back to back at the full line rate, fewer bytes than the queue holds: each is stored and
        # reception armed again within a character time.
        flood = bytes(range(32, 127)) * 9
        result = run("--fast", "--for", "0.3", "--module", "none", "--stats", "--input", self.flood_script(flood))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout[:len(BANNER)], BANNER)
        _, handlers, share, rearms = parse_stats(result.stderr)
        worst, count, margin = rearms["console"]
        self.assertEqual(count, len(flood), "each byte stored and then the next reception armed")
        self.assertEqual(handlers["DMA1 channel 5 (console receive)"][0], len(flood))
        self.assertGreater(worst, 0)
        self.assertAlmostEqual(margin, 86.81 - worst, delta=0.02)
        self.assertGreater(margin, 0, "re-armed within a character time")
        at_rest = parse_stats(run("--fast", "--for", "0.3", "--module", "none", "--stats").stderr)[2]
        self.assertGreater(share, at_rest)

    def test_stats_show_the_late_re_arm_of_the_overflow_path(self):
        # More than the queue holds: once it is full, each byte's producer writes the oldest byte to
        # the console (a character time) before it re-arms, so the next byte is lost.
        flood = bytes(range(32, 127)) * 30
        result = run("--fast", "--for", "0.5", "--module", "none", "--stats", "--input", self.flood_script(flood))
        self.assertEqual(result.returncode, 0, result.stderr)
        _, _, _, rearms = parse_stats(result.stderr)
        worst, count, margin = rearms["console"]
        self.assertGreater(worst, 86.81)
        self.assertLess(margin, 0)
        self.assertGreaterEqual(count, 1023, "everything up to a full queue was stored")
        self.assertLess(count, len(flood), "bytes lost behind the late re-arms")

    def test_a_core_fault_prints_the_report_and_exits_3(self):
        fault_image = os.environ.get("BENCH_FAULT_IMAGE", "")
        starter = os.environ.get("BENCH_FAULT_STARTER", "")
        if not (os.path.exists(fault_image) and os.path.exists(starter)):
            self.skipTest("no fault image")
        result = subprocess.run([EXE, "--image", fault_image, "--starter", starter, "--fast", "--for", "1"],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT, check=False)
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.stdout, b"")
        err = result.stderr.decode()
        self.assertTrue(err.startswith("bench-board: emulated core stopped: access to an unclocked unit"), err)
        for part in ("fault address 0x40010000", "pc 0x0800", "sp 0x2000c000", "last branch targets"):
            self.assertIn(part, err)

    def test_a_broken_chip_rule_is_a_report_line_and_a_trace_event_or_a_fault(self):
        mutants = os.environ.get("BENCH_MUTANT_IMAGES", "")
        if not os.path.exists(os.path.join(mutants, "starter.elf")):
            self.skipTest("no mutant images")
        # The converter started before it settles: a defined but wrong result; the run goes on.
        result = subprocess.run([EXE, "--image", os.path.join(mutants, "ADC_NO_WAIT.elf"), "--fast", "--for", "0.01",
                                 "--trace", self.path("trace.jsonl")],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT, check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        err = result.stderr.decode()
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith("bench-board: chip rule broken, with a wrong result: adc-unsettled ("), err)
        rules = [e for e in self.read_trace() if "rule" in e]
        self.assertEqual(len(rules), 1)
        self.assertEqual((rules[0]["rule"], rules[0]["register"], rules[0]["value"]), ("adc-unsettled", "ADC1_CR2", 1))
        self.assertIn(f"at board time {round(rules[0]['t_us'] * 64)} cycles", err, "the same board time")
        # The wait states raised after the switch: undefined, a fault.
        result = subprocess.run([EXE, "--image", os.path.join(mutants, "LATE_WAIT_STATES.elf"), "--fast", "--for",
                                 "0.01"], stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT, check=False)
        self.assertEqual(result.returncode, 3)
        err = result.stderr.decode()
        self.assertTrue(err.startswith("bench-board: emulated core stopped: chip rule broken: flash-latency ("), err)
        self.assertIn("pc 0x0800", err)

    def test_image_files_that_cannot_be_run_are_one_line_and_exit_2(self):
        text = self.write("notes.txt", "not an image\n")
        alone = self.path("alone.elf")  # an image without a starter beside it
        with open(IMAGE, "rb") as src, open(alone, "wb") as dst:
            dst.write(src.read())
        cases = [
            (["--image", self.path("missing.elf")], "missing.elf"),
            (["--image", text], "notes.txt"),
            (["--image", sys.executable], sys.executable),  # an ELF, but not for this core
            (["--image", alone], "starter.elf"),
            (["--image", IMAGE, "--starter", text], "notes.txt"),
        ]
        for args, mentions in cases:
            with self.subTest(args=args):
                result = subprocess.run([EXE, *args, "--fast", "--for", "0.1"], stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=TIMEOUT, check=False)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                err = result.stderr.decode()
                self.assertTrue(err.startswith("bench-board: "), err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertIn(mentions, err)


def error_line(test, result, mentions=()):
    """A refusal: exit 2, nothing on stdout, one printable line on stderr."""
    test.assertEqual(result.returncode, 2, result.stderr)
    test.assertEqual(result.stdout, b"", "the board did not run")
    err = result.stderr
    test.assertTrue(err.startswith(b"bench-board: "), err)
    test.assertTrue(err.endswith(b"\n"), err)
    test.assertEqual(err.count(b"\n"), 1, err)
    test.assertTrue(all(0x20 <= b < 0x7f for b in err[:-1]), f"raw bytes in {err!r}")
    for text in mentions:
        test.assertIn(text.encode(), err)
    return err.decode()


def shell(command, **kwargs):
    """Runs `command` with sh, $EXE naming the runner (for redirections Python can't spell)."""
    return subprocess.run(["sh", "-c", command], env={**os.environ, "EXE": EXE}, capture_output=True,
                          timeout=TIMEOUT, check=False, **kwargs)


class Hardening(Scratch):
    """Inputs and surroundings a hostile or careless user gives the runner."""

    def test_a_folder_or_an_endless_file_as_input_is_refused_in_one_line(self):
        folder = self.path("folder")
        os.mkdir(folder)
        cases = [
            (["--input", folder], ["--input", "is a folder"]),
            (["--adc", "file:" + folder], ["--adc", "is a folder"]),
            (["--input", "/dev/zero"], ["--input", "/dev/zero", "larger than 64 MiB"]),
            (["--adc", "file:/dev/zero"], ["--adc", "/dev/zero", "larger than 64 MiB"]),
        ]
        for args, mentions in cases:
            with self.subTest(args=args):
                error_line(self, run("--fast", "--for", "0.1", *args), mentions)

    def test_trace_paths_that_cannot_be_written_are_bad_options(self):
        folder = self.path("folder")
        os.mkdir(folder)
        locked = self.path("locked")
        os.mkdir(locked, 0o500)
        # Permissions don't stop root; a kernel setting does.
        unwritable = "/proc/sys/kernel/ostype" if os.geteuid() == 0 else os.path.join(locked, "t.jsonl")
        cases = [
            (self.path("missing/t.jsonl"), "missing"),
            (folder, "folder"),
            (unwritable, unwritable),
            ("", "--trace"),
        ]
        for path, mentions in cases:
            with self.subTest(path=path):
                error_line(self, run("--fast", "--for", "0.1", "--trace", path), ["--trace", mentions])

    def test_a_closed_standard_descriptor_is_not_taken_by_the_trace(self):
        for closed in (">&-", "2>&-", "<&-"):
            with self.subTest(closed=closed):
                trace = self.path("trace.jsonl")
                result = shell(f'"$EXE" --fast --for 5 --tcp-port 0 --trace "{trace}" {closed}')
                self.assertEqual(result.returncode, 0, result.stderr)
                events = self.read_trace()
                console = bytes(e["byte"] for e in line_bytes(events, "console", "tx"))
                self.assertTrue(console.startswith(BANNER))
                if closed == "2>&-":
                    self.assertEqual(result.stdout, console)

    def test_error_lines_quote_what_they_were_given_with_escapes_and_a_bound(self):
        garbage = bytes(range(256)) * 4
        script = self.path("garbage.bin")
        with open(script, "wb") as f:
            f.write(garbage)
        err = error_line(self, run("--fast", "--for", "0.1", "--input", script), ["garbage.bin:1: "])
        self.assertIn("\\x00\\x01\\x02", err)
        self.assertLess(len(err), 200)

        send = error_line(self, run("--fast", "--for", "0.1", "--send", "console\x01\x1b[2J@1=x"), ["--send"])
        self.assertIn("console\\x01\\x1b[2J", send)
        long_word = error_line(self, run("--fast", "--for", "0.1", "--module", "x" * 5000))
        self.assertLess(len(long_word), 200)
        self.assertIn("...", long_word)


# The runner's peak resident memory is judged against a plain run's, so that a check holds under the sanitizers
# too; a run that would take gigabytes stops at a ceiling instead of taking the machine.
MEMORY_CEILING = 4 << 30


def run_measured(args):
    """A run of the runner itself: (exit status, stdout, stderr, peak resident memory in bytes)."""
    def ceiling():
        if not SANITIZED:
            import resource
            resource.setrlimit(resource.RLIMIT_AS, (MEMORY_CEILING, MEMORY_CEILING))
    env = {**os.environ, "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + f":hard_rss_limit_mb={MEMORY_CEILING >> 20}"}
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen([EXE, *args], stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env,
                                preexec_fn=ceiling)
        deadline = time.monotonic() + TIMEOUT
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                proc.kill()
                pid, status, usage = os.wait4(proc.pid, 0)
                break
            time.sleep(0.01)
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return proc.returncode, out.read(), err.read(), usage.ru_maxrss * 1024


class ElfFile:
    """A copy of a linked ELF32 image, with its headers at hand for patching."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = bytearray(f.read())

    def u16(self, at, value=None):
        if value is not None:
            struct.pack_into("<H", self.data, at, value)
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at, value=None):
        if value is not None:
            struct.pack_into("<I", self.data, at, value)
        return struct.unpack_from("<I", self.data, at)[0]

    def ph(self, i, field):
        """Where a program header's field is: type, offset, vaddr, paddr, filesz, memsz."""
        return self.u32(28) + 32 * i + 4 * ["type", "offset", "vaddr", "paddr", "filesz", "memsz"].index(field)

    def sh(self, j, field):
        """Where a section header's field is."""
        names = ["name", "type", "flags", "addr", "offset", "size", "link", "info", "align", "entsize"]
        return self.u32(32) + 40 * j + 4 * names.index(field)

    def section(self, kind):
        """The index of the first section of this type (2 the symbol table, 3 a string table)."""
        return next(j for j in range(self.u16(48)) if self.u32(self.sh(j, "type")) == kind)

    def append(self, data, align=4):
        self.data += b"\0" * (-len(self.data) % align)
        at = len(self.data)
        self.data += data
        return at

    def save(self, path):
        with open(path, "wb") as f:
            f.write(self.data)
        return path


def many_headers(e):
    """60,000 program headers, each naming the first segment's bytes at its place: far more than flash."""
    first = bytes(e.data[e.ph(0, "type"):e.ph(0, "type") + 32])
    e.u32(28, e.append(first * 60_000))
    e.u16(44, 60_000)


def symbols_sharing_a_long_name(e):
    """The image's own symbols and 20,000 more whose names are all one 1 MiB name."""
    symtab, strtab = e.section(2), e.section(3)
    strings_at, strings_size = e.u32(e.sh(strtab, "offset")), e.u32(e.sh(strtab, "size"))
    strings = bytes(e.data[strings_at:strings_at + strings_size]) + b"n" * (1 << 20) + b"\0"
    sym_at, sym_size = e.u32(e.sh(symtab, "offset")), e.u32(e.sh(symtab, "size"))
    symbols = bytes(e.data[sym_at:sym_at + sym_size]) + struct.pack("<IIIBBH", strings_size, 0, 0, 0, 0, 0) * 20_000
    e.u32(e.sh(strtab, "offset"), e.append(strings, 1))
    e.u32(e.sh(strtab, "size"), len(strings))
    e.u32(e.sh(symtab, "offset"), e.append(symbols))
    e.u32(e.sh(symtab, "size"), len(symbols))


def set_byte(at, value):
    def patch(e):
        e.data[at] = value
    return patch


def set_u16(at, value):
    return lambda e: e.u16(at, value)


def set_ph(i, field, value):
    return lambda e: e.u32(e.ph(i, field), value)


def set_sh(kind, field, value):
    return lambda e: e.u32(e.sh(e.section(kind), field), value)


def cut(size):
    def patch(e):
        e.data = e.data[:size(len(e.data))]
    return patch


def last_name_unterminated(e):
    strtab = e.section(3)
    e.data[e.u32(e.sh(strtab, "offset")) + e.u32(e.sh(strtab, "size")) - 1] = ord("x")


def symbol_name_beyond(e):
    symtab = e.section(2)
    e.u32(e.u32(e.sh(symtab, "offset")) + 16, 0x00FFFFFF)  # the name of symbol 1


# Every way a board image is refused: (what, the patch of a copy of the real image, what the line says).
BAD_IMAGES = [
    ("empty", cut(lambda n: 0), "not an ELF file"),
    ("cut inside its header", cut(lambda n: 40), "not an ELF file"),
    ("no ELF magic", set_byte(1, ord("X")), "not an ELF file"),
    ("64-bit", set_byte(4, 2), "not a 32-bit ELF file"),
    ("no class", set_byte(4, 0), "not a 32-bit ELF file"),
    ("big-endian", set_byte(5, 2), "not a little-endian ELF file"),
    ("ELF version 0", set_byte(6, 0), "version 1"),
    ("relocatable", set_u16(16, 1), "not an executable"),
    ("shared object", set_u16(16, 3), "not an executable"),
    ("x86", set_u16(18, 3), "not an ARM executable"),
    ("AArch64", set_u16(18, 183), "not an ARM executable"),
    ("program header entries of 0xffff bytes", set_u16(42, 0xFFFF), "program header entries of 65535 bytes"),
    ("ELF64's program header entries", set_u16(42, 56), "program header entries of 56 bytes"),
    ("no program headers", set_u16(44, 0), "nothing to load"),
    ("program headers beyond the end", lambda e: e.u32(28, len(e.data)), "truncated"),
    ("65534 program headers", set_u16(44, 0xFFFE), "truncated"),
    ("cut in half", cut(lambda n: n // 2), "truncated"),
    ("a segment into SRAM", set_ph(0, "paddr", 0x20000000), "outside flash"),
    ("a segment at the flash alias", set_ph(0, "paddr", 0), "outside flash"),
    ("a segment that wraps the address space", set_ph(0, "paddr", 0xFFFFFFF0), "outside flash"),
    ("a segment running past flash", set_ph(0, "paddr", 0x0807FF00), "outside flash"),
    ("a 2 GiB segment", set_ph(0, "filesz", 0x7FFFFFFF), "outside flash"),
    ("a segment's bytes beyond the end", lambda e: e.u32(e.ph(0, "offset"), len(e.data)), "truncated"),
    ("60,000 headers naming the same bytes", many_headers, "more than the 512 KiB of flash"),
    ("nothing at its vector table", set_ph(0, "paddr", 0x08010000), "nothing loadable at its vector table"),
    ("section header entries of 20 bytes", set_u16(46, 20), "section header entries of 20 bytes"),
    ("section headers beyond the end", lambda e: e.u32(32, len(e.data)), "truncated"),
    ("65534 section headers", set_u16(48, 0xFFFE), "truncated"),
    ("symbol entries of 0 bytes", set_sh(2, "entsize", 0), "symbol entries of 0 bytes"),
    ("symbols naming no string table", set_sh(2, "link", 0), "missing string table"),
    ("symbols naming a section of code", set_sh(2, "link", 1), "missing string table"),
    ("symbols beyond the end", set_sh(2, "offset", 0xFFFFFF00), "truncated"),
    ("a symbol name beyond its table", symbol_name_beyond, "symbol name beyond its string table"),
    ("an unterminated name", last_name_unterminated, "unterminated symbol name"),
]

BAD_STARTERS = [
    ("no program headers", set_u16(44, 0), "nothing to load"),
    ("nothing at the reset vector", set_ph(0, "paddr", 0x08001000), "nothing loadable at the reset vector table"),
    ("ELF64's program header entries", set_u16(42, 56), "program header entries of 56 bytes"),
]


class Images(Scratch):
    """Board images a hostile or careless user gives --image and --starter: each is run whole, or refused in one
    line with exit 2 before anything runs, in memory bounded by a few times its size."""

    def setUp(self):
        super().setUp()
        if not IMAGE:
            self.skipTest("BENCH_BOARD_IMAGE not set")
        self.starter = os.path.join(os.path.dirname(IMAGE), "starter.elf")
        status, out, err, self.plain_memory = run_measured(["--image", IMAGE, "--fast", "--for", "0.1"])
        self.assertEqual(status, 0, err)

    def assert_bounded(self, memory, path, what):
        self.assertLess(memory, self.plain_memory + 4 * os.path.getsize(path) + (16 << 20),
                        f"{what}: {memory >> 20} MiB at its peak against {self.plain_memory >> 20} MiB for the image")

    def test_each_bad_image_is_refused_in_one_line_naming_what_is_wrong(self):
        for option, table, base in (("--image", BAD_IMAGES, IMAGE), ("--starter", BAD_STARTERS, self.starter)):
            for what, patch, says in table:
                with self.subTest(option=option, case=what):
                    e = ElfFile(base)
                    patch(e)
                    path = e.save(self.path("bad.elf"))
                    args = ["--image", path, "--starter", self.starter] if option == "--image" else \
                        ["--image", IMAGE, "--starter", path]
                    status, out, err, memory = run_measured([*args, "--fast", "--for", "1"])
                    error_line(self, subprocess.CompletedProcess(args, status, out, err),
                               [f"{option} {path}: ", says])
                    self.assert_bounded(memory, path, what)

    def test_images_that_are_sound_but_odd_run_in_bounded_memory(self):
        def stripped(e):
            e.u32(32, 0)
            e.u16(48, 0)
        for what, patch in (("symbols sharing one 1 MiB name", symbols_sharing_a_long_name),
                            ("no sections at all", stripped)):
            with self.subTest(case=what):
                e = ElfFile(IMAGE)
                patch(e)
                path = e.save(self.path("odd.elf"))
                status, out, err, memory = run_measured(["--image", path, "--starter", self.starter, "--fast",
                                                         "--for", "0.1"])
                self.assertEqual(status, 0, err)
                self.assertEqual(out, BANNER)
                self.assert_bounded(memory, path, what)


def in_open(pid):
    """Whether the process waits in openat (a FIFO without its other end)."""
    try:
        with open(f"/proc/{pid}/syscall", encoding="ascii") as f:
            return f.read().split()[0] == "257"
    except (OSError, IndexError):
        return False


def wait_in_open(test, proc):
    """Until the runner waits to open a FIFO whose other end never comes."""
    deadline = time.monotonic() + TIMEOUT
    while not in_open(proc.pid) and proc.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    test.assertIsNone(proc.poll(), "waits for the FIFO's other end")


class FileOptions(Scratch):
    """Every option that names a file, against the same table of bad files: one line naming the option and the
    file, exit 2; a FIFO waits for its other end, and a stop signal ends the wait with 128+N."""

    def setUp(self):
        super().setUp()
        if not IMAGE:
            self.skipTest("BENCH_BOARD_IMAGE not set (--starter needs an image)")

    def test_each_file_option_against_each_bad_file(self):
        folder = self.path("folder")
        os.mkdir(folder)
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        root = os.geteuid() == 0
        locked = self.path("locked")
        os.mkdir(locked, 0o500)
        secret = self.write("secret", "0 1\n")
        os.chmod(secret, 0)
        # Permissions don't stop root; what the kernel refuses does.
        unreadable = "/proc/self/mem" if root else secret
        unwritable = "/proc/sys/kernel/ostype" if root else os.path.join(locked, "out")
        options = [
            # (option, how it names a file, read or written)
            ("--input", lambda p: ["--input", p], "read"),
            ("--adc", lambda p: ["--adc", "file:" + p], "read"),
            ("--image", lambda p: ["--image", p], "read"),
            ("--starter", lambda p: ["--image", IMAGE, "--starter", p], "read"),
            ("--trace", lambda p: ["--trace", p], "written"),
            ("--vcd", lambda p: ["--vcd", p], "written"),
            ("--profile", lambda p: ["--image", IMAGE, "--profile", p], "written"),
            ("--coverage", lambda p: ["--image", IMAGE, "--coverage", p], "written"),
            ("--console", lambda p: ["--console", "tty:" + p], "device"),
            ("--module", lambda p: ["--module", "tty:" + p], "device"),
        ]
        cases = [
            # (case, path, {use: what the line says}); no entry: the case does not apply
            ("missing", self.path("missing/file"), {"read": "No such file", "written": "No such file",
                                                    "device": "No such file"}),
            ("folder", folder, {"read": "is a folder", "written": "is a folder", "device": "is a folder"}),
            ("unreadable", unreadable, {"read": "cannot read"}),
            ("unwritable", unwritable, {"written": "cannot open: Permission denied",
                                        "device": "Permission denied"}),
            ("empty name", "", {"read": "needs a file name", "written": "needs a file name",
                                "device": "needs a file name"}),
            ("endless", "/dev/zero", {"read": "larger than 64 MiB", "device": "not a serial device"}),
            ("FIFO", fifo, {"device": "not a serial device"}),
        ]
        for option, args_for, use in options:
            for case, path, says in cases:
                if use not in says:
                    continue
                with self.subTest(option=option, case=case):
                    args = args_for(path)
                    result = subprocess.run([EXE, *args, "--fast", "--for", "0.1"], stdin=subprocess.DEVNULL,
                                            capture_output=True, timeout=TIMEOUT, check=False)
                    error_line(self, result, [option, says[use]])
                    self.assertIn((args[-1] or "''").encode(), result.stderr, "names the file as given")

        # The FIFO's other end never comes: the open waits, and each stop signal ends it.
        stops = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT]
        waiting = [(option, args_for) for option, args_for, use in options if use != "device"]
        for n, (option, args_for) in enumerate(waiting):
            signo = stops[n % len(stops)]
            with self.subTest(option=option, case="FIFO", signal=signo):
                proc = subprocess.Popen([EXE, *args_for(fifo), "--fast", "--for", "1"], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    wait_in_open(self, proc)
                    proc.send_signal(signo)
                    self.assertEqual(proc.wait(timeout=TIMEOUT), 128 + signo)
                    self.assertEqual(proc.stdout.read(), b"")
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    proc.stdout.close()
                    proc.stderr.close()


if __name__ == "__main__":
    EXE = os.path.abspath(sys.argv[1])
    with open(EXE, "rb") as exe:
        SANITIZED = b"__asan_init" in exe.read()
    BOARD = [EXE]
    if IMAGE:
        if not os.path.exists(IMAGE):
            print(f"no image at {IMAGE} (cmake --build --preset firmware): skipped")
            sys.exit(77)
        BOARD = [EXE, "--image", IMAGE]
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)
