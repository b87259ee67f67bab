#!/usr/bin/env python3
"""Drives gdb-multiarch in batch mode against the runner's GDB server on the emulated board running the board image.

Usage: check_image_gdb.py PATH/TO/bench-board PATH/TO/bench-board.elf [unittest arguments, e.g. a group name]

Each run starts halted at the reset entry (--gdb-wait) and --fast, so that nothing depends on the wall clock: the
checks compare board times, from `monitor time` and from the runner's trace. The only wall-clock figures are
generous time-outs that keep a broken run from hanging the suite.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

from gdb_batch import GDB, TIME, batch, printed, server_port, value

EXE = ""
IMAGE = ""
TIMEOUT = 120
USART1 = 0x40013800


def cycles(output):
    """Every `monitor time` reading in the output, in cycles."""
    return [int(count) for _, _, count in TIME.findall(output)]


class Runner:
    """bench-board on the image with the GDB server on a free port, halted at the reset entry."""

    def __init__(self, directory, *args):
        self.stdout_path = os.path.join(directory, "console.out")
        self.trace_path = os.path.join(directory, "trace.jsonl")
        self.stdout = open(self.stdout_path, "wb")
        command = [EXE, "--image", IMAGE, "--fast", "--gdb", "0", "--gdb-wait", "--trace", self.trace_path, *args]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.stdout,
                                        stderr=subprocess.PIPE, text=True)
        self.port = server_port(self.process, "runner")

    def gdb(self, *commands):
        return batch(IMAGE, self.port, commands, TIMEOUT)

    def finish(self):
        """Waits for the run's end: (exit status, console output, stderr, trace events)."""
        status = self.process.wait(timeout=TIMEOUT)
        errors = self.process.stderr.read()
        self.process.stderr.close()
        self.stdout.close()
        with open(self.stdout_path, "rb") as f:
            console = f.read()
        with open(self.trace_path, encoding="utf-8") as f:
            events = [json.loads(line) for line in f]
        return status, console, errors, events

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=TIMEOUT)
        if not self.stdout.closed:
            self.stdout.close()
        if not self.process.stderr.closed:
            self.process.stderr.close()


@unittest.skipIf(GDB is None, "gdb-multiarch not installed")
class ImageRun(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="bench-board-gdb-")
        self.runners = []

    def tearDown(self):
        for runner in self.runners:
            runner.stop()
        self._dir.cleanup()

    def start(self, *args):
        runner = Runner(self._dir.name, *args)
        self.runners.append(runner)
        return runner


class ReceiveCallback(ImageRun):
    def test_break_in_the_receive_callback_step_out_and_the_byte_is_echoed(self):
        # 'Q' reaches the console line at 0.5 s of board time; the module line's bytes call the same callback.
        runner = self.start("--for", "2", "--send", "console@0.5=Q")
        out = runner.gdb("break HAL_UART_RxCpltCallback if huart == &huart1", "continue",
                         *printed("head", "TerminalQueue.head"), *printed("byte", "TerminalQueue.Buffer[0]"),
                         "monitor time", "info registers", "bt", "shell sleep 0.3", "monitor time",
                         "finish", *printed("after", "TerminalQueue.head"), "delete", "continue")
        self.assertRegex(out, r"Breakpoint 1, HAL_UART_RxCpltCallback \(huart=0x[0-9a-f]+ <huart1>\) at .*uart\.cpp")
        self.assertIn("<signal handler called>", out, "the callback runs in an interrupt handler")
        self.assertEqual(value(out, "head"), 0, "the byte is not yet queued")
        self.assertEqual(value(out, "byte"), ord("Q"), "the DMA has stored it")
        at_break, later = cycles(out)[:2]
        self.assertEqual(at_break, later, "board time stood still while gdb held the board")
        self.assertGreaterEqual(at_break, 32_000_000, "not before the byte's board time")
        # finish: out of the handler, back in the main loop.
        self.assertRegex(out.split("after:")[0].rsplit("board time", 1)[1], r"main \(\) at .*main\.cpp")
        self.assertEqual(value(out, "after"), 1, "the callback queued the byte")
        self.assertIn("Remote connection closed", out, "the board ran on to the end of --for")

        status, console, errors, events = runner.finish()
        self.assertEqual(status, 0, errors)
        self.assertIn(b"ready\r\nQ", console, "echoed on the console")
        echoed = [e for e in events if e.get("line") == "console" and e.get("dir") == "tx" and e["byte"] == ord("Q")]
        self.assertEqual(len(echoed), 1)
        self.assertGreater(echoed[0]["t_us"] * 64, at_break, "the echo left after the stop")
        received = [e for e in events if e.get("line") == "console" and e.get("dir") == "rx"]
        self.assertEqual([e["byte"] for e in received], [ord("Q")])
        self.assertLess(received[0]["t_us"], 500_100, "the input came at its own board time")


class Watchpoint(ImageRun):
    def test_a_watchpoint_on_the_timer_count_stops_after_each_store_a_millisecond_apart(self):
        runner = self.start("--for", "1")
        out = runner.gdb("watch AdcTimerCnt", "continue", "continue", "monitor time", "x/i $pc", "continue",
                         "monitor time", "kill")
        self.assertIn("Hardware watchpoint 1: AdcTimerCnt", out)
        # The start-up code clears it (SRAM holds the stack paint at reset), then each tick counts.
        self.assertRegex(out, r"Old value = 3435973836\nNew value = 0\nReset_Handler \(\)")
        self.assertRegex(out, r"Old value = 0\nNew value = 1\n")
        self.assertRegex(out, r"Old value = 1\nNew value = 2\n")
        self.assertRegex(out, r"in HAL_TIM_PeriodElapsedCallback \(htim=0x[0-9a-f]+ <htim6>\)")
        first, second = cycles(out)
        # TIM6 ticks every millisecond: 64,000 cycles, give or take the interrupt's latency.
        self.assertAlmostEqual(second - first, 64_000, delta=200)
        status, _, errors, _ = runner.finish()
        self.assertEqual(status, 0, errors)


class Peripherals(ImageRun):
    def test_registers_read_through_the_bus_and_unmapped_addresses_refused(self):
        runner = self.start("--for", "1")
        out = runner.gdb("x/wx 0x40013800", "break HAL_TIM_PeriodElapsedCallback if AdcTimerCnt == 50",
                         "continue", "x/wx 0x40013800", "x/wx 0x40013808", "x/wx 0x60000000", "kill")
        # At reset the USART's clock is off: the model refuses the access, as it would the firmware's.
        self.assertIn("Cannot access memory at address 0x40013800", out)
        self.assertIn("Breakpoint 1, HAL_TIM_PeriodElapsedCallback", out)
        # Once the firmware has started the console's USART: TXE and TC (bits 7, 6), nothing received.
        self.assertRegex(out, r"0x40013800:\s+0x000000c0")
        # BRR: 64 MHz / 115200 = 555.6, mantissa 34, fraction 12.
        self.assertRegex(out, r"0x40013808:\s+0x0000022c")
        self.assertIn("Cannot access memory at address 0x60000000", out)


class WaitAndReset(ImageRun):
    def test_the_board_waits_at_the_reset_entry_and_monitor_reset_starts_the_image_over(self):
        runner = self.start("--for", "1")
        out = runner.gdb("monitor time", *printed("pc", "$pc"), *printed("entry", "*(unsigned *)4"),
                         "break HAL_TIM_PeriodElapsedCallback if AdcTimerCnt == 100", "continue", "monitor time",
                         "monitor reset",
                         "maint flush register-cache", *printed("again", "$pc"), "monitor time", "delete",
                         "stepi", "stepi", "monitor time", "monitor exception", "continue")
        times = cycles(out)
        self.assertEqual(times[0], 0, "not a single instruction before gdb")
        self.assertEqual(value(out, "pc"), value(out, "entry") & ~1)
        self.assertIn("Breakpoint 1, HAL_TIM_PeriodElapsedCallback", out)
        self.assertGreater(times[1], 0)
        self.assertIn("board reset: halted at the reset entry", out)
        self.assertEqual(value(out, "again"), value(out, "entry") & ~1)
        self.assertEqual(times[2], times[1], "a reset does not turn board time back")
        self.assertGreater(times[3], times[2], "two instructions take board time")
        self.assertLess(times[3] - times[2], 100)
        self.assertIn("exception 0 (thread mode)", out, "the reset ended the timer's handler")
        status, console, errors, _ = runner.finish()
        self.assertEqual(status, 0, errors)
        self.assertEqual(console.count(b"Uart Start"), 2, "the image started again after the reset")
        self.assertEqual(console.count(b"Crc generate cd4b"), 2)


class ChipRules(ImageRun):
    def test_zero_wait_states_written_at_64_mhz_stop_the_board_with_the_rule_named(self):
        runner = self.start("--for", "1")
        out = runner.gdb("break HAL_TIM_PeriodElapsedCallback if AdcTimerCnt == 5", "continue",
                         *printed("cfgr", "*(unsigned *)0x40021004"), *printed("acr", "*(unsigned *)0x40022000"),
                         "monitor time", "set *(unsigned *)0x40022000 = 0x30", "continue")
        self.assertEqual(value(out, "cfgr") & 0xC, 0x8, "the PLL drives SYSCLK")
        self.assertEqual(value(out, "acr") & 0x7, 2, "the firmware set 2 wait states")
        at_write = cycles(out)[0]
        status, _, errors, _ = runner.finish()
        self.assertEqual(status, 3, errors)
        self.assertIn("emulated core stopped: chip rule broken: flash-latency (", errors)
        self.assertRegex(errors, r"FLASH_ACR = 0x00000030 at board time (\d+) cycles: LATENCY 0 at SYSCLK 64 MHz")
        reported = int(re.search(r"FLASH_ACR = 0x00000030 at board time (\d+)", errors).group(1))
        self.assertEqual(reported, at_write, "at the board time of the debugger's write")
        self.assertRegex(errors, r"pc 0x0800[0-9a-f]{4}", "with the core's registers")


class Options(unittest.TestCase):
    def test_gdb_without_an_image_is_a_bad_option(self):
        for args in (["--gdb", "3333"], ["--gdb-wait"], ["--image", IMAGE, "--gdb-wait"], ["--gdb", "70000"]):
            result = subprocess.run([EXE, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                    timeout=TIMEOUT, check=False)
            self.assertEqual(result.returncode, 2, args)
            self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
            self.assertTrue(result.stderr.startswith("bench-board: --gdb"), result.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    EXE, IMAGE = sys.argv[1], sys.argv[2]
    if GDB is None:
        print("SKIP: gdb-multiarch not found (tools/install-deps installs it)")
        sys.exit(0)
    if not os.path.exists(IMAGE):
        print(f"SKIP: no board image at {IMAGE} (the firmware preset builds it)")
        sys.exit(0)
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
