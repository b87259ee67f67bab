#!/usr/bin/env python3
"""Drives gdb-multiarch in batch mode against the GDB server on the demo board.

Usage: check_gdb.py PATH/TO/gdb_demo_board PATH/TO/gdb-demo.elf [unittest arguments, e.g. a group name]

The demo board runs one instruction a cycle, so board time is exact: checks
compare cycle counts, never the wall clock. The only wall-clock figures are
generous time-outs that keep a broken run from hanging the suite.
"""
import re
import signal
import socket
import subprocess
import sys
import threading
import unittest

from gdb_batch import GDB, TIME, batch, gdb_args, printed, server_port, value

BOARD = ""
ELF = ""
TIMEOUT = 60
REGISTERS = ["r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12",
             "sp", "lr", "pc", "xpsr", "msp", "psp", "primask", "basepri", "faultmask", "control"]


class Board:
    """The demo board process, listening on a free port."""

    def __init__(self, wait):
        args = [BOARD, ELF] + (["--wait"] if wait else [])
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.port = server_port(self.process, "board")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=TIMEOUT)
        self.process.stderr.close()


def cycles(output):
    """Every `monitor time` reading in the output, in cycles."""
    found = []
    for seconds, nanos, count in TIME.findall(output):
        count = int(count)
        # The seconds and the cycle count agree.
        assert int(seconds) * 1_000_000_000 + int(nanos) == count * 1_000_000_000 // 64_000_000, output
        found.append(count)
    return found



@unittest.skipIf(GDB is None, "gdb-multiarch not installed")
class DemoBoard(unittest.TestCase):
    wait = True

    def setUp(self):
        self.board = Board(self.wait)

    def tearDown(self):
        self.board.stop()

    def gdb(self, *commands):
        return batch(ELF, self.board.port, commands, TIMEOUT)


class Connect(DemoBoard):
    wait = False

    def test_attaching_halts_the_running_board_and_it_stands_still_while_held(self):
        out = self.gdb("monitor time", "info registers", "x/8wx 0x20000000", "bt", "monitor time")
        readings = cycles(out)
        self.assertEqual(len(readings), 2, out)
        self.assertGreater(readings[0], 0, "the board ran before gdb came")
        self.assertEqual(readings[0], readings[1], "board time moved while gdb held the board")
        self.assertIn("spin ()", out)

    def test_every_register_has_its_number_and_place_in_the_g_packet(self):
        out = self.gdb("maint print remote-registers")
        for number, name in enumerate(REGISTERS):
            # Name, gdb's numbers, offset, size 4, type, remote number, g/G offset.
            self.assertRegex(out, rf"\n {name} +\d+ +\d+ +\d+ +4 +\S+ +{number} +{4 * number}\n", name)


class Registers(DemoBoard):
    def test_info_registers_names_the_m_profile_and_m_system_registers_in_order(self):
        out = self.gdb("info registers")
        names = re.findall(r"^(\w+) +0x[0-9a-f]+", out, re.MULTILINE)
        self.assertEqual(names, REGISTERS, out)

    def test_the_reset_state_and_register_writes(self):
        out = self.gdb(*printed("pc", "$pc"), *printed("entry", "&Reset_Handler"),
                       *printed("sp", "$sp"), *printed("msp", "$msp"), *printed("xpsr", "$xpsr"),
                       "set $r4 = 0x1234abcd", "set $basepri = 0x20", "maint flush register-cache",
                       *printed("r4", "$r4"), *printed("basepri", "$basepri"))
        self.assertEqual(value(out, "pc"), value(out, "entry"))
        self.assertEqual(value(out, "sp"), 0x20005000)
        self.assertEqual(value(out, "msp"), 0x20005000)
        self.assertEqual(value(out, "xpsr"), 0x01000000)
        self.assertEqual(value(out, "r4"), 0x1234abcd, "read back from the core, not gdb's cache")
        self.assertEqual(value(out, "basepri"), 0x20)


class BreakAndFinish(DemoBoard):
    def test_break_at_a_function_print_a_global_and_step_out(self):
        out = self.gdb("break push", "continue", "print queue", "finish", *printed("head", "queue.head"),
                       "continue", "delete 1", "hbreak spin", "continue", *printed("flag", "flag"))
        self.assertIn("Breakpoint 1, push (byte=byte@entry=1 '\\001')", out)
        self.assertIn("$1 = {head = 0, tail = 0, data = ", out)
        self.assertRegex(out, r"in main \(\) at .*demo\.c:32")
        self.assertRegex(out, r"Value returned is \$\d+ = 1\n")
        self.assertEqual(value(out, "head"), 1)
        self.assertIn("Breakpoint 1, push (byte=byte@entry=2 '\\002')", out)
        self.assertIn("Hardware assisted breakpoint 2 at", out)
        self.assertIn("Breakpoint 2, spin ()", out)
        self.assertEqual(value(out, "flag"), 1 + 2 + 3 + 0x1234)


class Step(DemoBoard):
    def test_single_steps_take_one_instruction_each(self):
        out = self.gdb("break main", "continue", "monitor time", *printed("before", "$pc"), "stepi",
                       "stepi", "stepi", "monitor time", *printed("after", "$pc"), "next", "step",
                       "bt")
        self.assertIn("Breakpoint 1, main ()", out)
        before, after = cycles(out)
        self.assertEqual(after - before, 3, "three instructions, three cycles")
        # push {..}, movs, movs: 2 bytes each.
        self.assertEqual(value(out, "after") - value(out, "before"), 6)
        self.assertRegex(out, r"#0  push \(byte=byte@entry=1 '\\001'\) at .*demo\.c:18\n#1  .* in main \(\)")


class Watchpoint(DemoBoard):
    def test_a_write_watchpoint_stops_right_after_the_write(self):
        out = self.gdb("watch queue.head", "continue", "x/i $pc", "continue", "delete", "watch flag", "continue",
                       "x/i $pc")
        self.assertIn("Hardware watchpoint 1: queue.head", out)
        self.assertRegex(out, r"Old value = 0\nNew value = 1\npush \(byte=byte@entry=1 '\\001'\) at .*demo\.c:20")
        self.assertRegex(out, r"Old value = 1\nNew value = 2\n")
        # The instruction after the store, not one further on.
        self.assertEqual(out.count("<push+16>:\tbx\tlr"), 1, out)
        self.assertRegex(out, r"Old value = 0\nNew value = 4666\nmain \(\) at .*demo\.c:35")
        self.assertIn("<main+34>:\tbl\t", out)


class Memory(DemoBoard):
    def test_writes_read_back_through_the_core_including_the_escaped_bytes(self):
        # 0x23 '#', 0x24 '$', 0x7d '}', 0x2a '*' travel escaped in X packets.
        out = self.gdb("break spin", "continue", "set var initial = 0xcafef00d",
                       "set var queue.data[0] = 0x23", "set var queue.data[1] = 0x24",
                       "set var queue.data[2] = 0x7d", "set var queue.data[3] = 0x2a",
                       "set {unsigned int}0x20000100 = 0x01020304", "maint flush dcache",
                       *printed("initial", "initial"), "x/4xb &queue.data", "x/wx 0x20000100",
                       "x/wx 0x40000000")
        self.assertEqual(value(out, "initial"), 0xcafef00d)
        self.assertRegex(out, r"<queue\+8>:\s+0x23\s+0x24\s+0x7d\s+0x2a")
        self.assertRegex(out, r"0x20000100:\s+0x01020304")
        self.assertIn("Cannot access memory at address 0x40000000", out)


class Interrupt(DemoBoard):
    def test_ctrl_c_halts_the_looping_board(self):
        args = gdb_args(ELF, self.board.port, ["continue", *printed("spins", "spins"), "bt"])
        process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
        timer = threading.Timer(TIMEOUT, process.kill)
        timer.start()
        try:
            # The board says when gdb has let it run: gdb is then waiting in
            # `continue`, where a terminal's Ctrl-C is SIGINT to gdb.
            self.assertEqual(self.board.process.stderr.readline(), "gdb_demo_board: running\n")
            process.send_signal(signal.SIGINT)
            out, _ = process.communicate()
        finally:
            timer.cancel()
        self.assertEqual(self.board.process.stderr.readline(), "gdb_demo_board: halted\n")
        self.assertIn("Program received signal SIGINT, Interrupt.", out)
        self.assertRegex(out, r"#0  .*spin \(\)")
        self.assertGreater(value(out, "spins"), 0, "the board ran its loop until the interrupt")


class Monitor(DemoBoard):
    def test_board_time_stands_while_halted_and_reset_starts_over(self):
        out = self.gdb("break push", "continue", "monitor time", "info registers", "x/16wx 0x20000000",
                       "monitor time", "monitor reset", "maint flush register-cache",
                       *printed("pc", "$pc"), *printed("entry", "&Reset_Handler"), "monitor time",
                       "continue", *printed("head", "queue.head"), "monitor help", "monitor frobnicate")
        first, second, third = cycles(out)[:3]
        self.assertGreater(first, 0)
        self.assertEqual(first, second, "halted: board time stands still")
        self.assertEqual(second, third, "a reset does not turn board time back")
        self.assertIn("board reset: halted at the reset entry", out)
        self.assertEqual(value(out, "pc"), value(out, "entry"))
        # The start-up code ran again and cleared the queue.
        self.assertIn("Breakpoint 1, push (byte=byte@entry=1 '\\001')", out.split("board reset:")[1])
        self.assertEqual(value(out, "head"), 0)
        self.assertIn("cycles: instructions run so far", out)
        self.assertIn('unknown monitor command "frobnicate"', out)


class Detach(DemoBoard):
    def test_detach_removes_the_breakpoints_and_the_board_runs_on(self):
        first = self.gdb("break push", "continue", "monitor time", "detach")
        self.assertIn("Breakpoint 1, push", first)
        self.assertIn("detached", first)
        second = self.gdb("monitor time", *printed("head", "queue.head"), "bt 1")
        self.assertGreater(cycles(second)[0], cycles(first)[0], "the board ran on after the detach")
        self.assertEqual(value(second, "head"), 3, "no breakpoint was left behind to stop it")
        self.assertIn("spin ()", second)

    def test_a_second_debugger_is_turned_away_and_a_lost_one_lets_go(self):
        holder = socket.create_connection(("127.0.0.1", self.board.port), timeout=TIMEOUT)
        try:
            holder.sendall(b"$?#3f")
            self.assertTrue(holder.recv(64).startswith(b"+$T05"))
            out = self.gdb("monitor time")
            self.assertNotIn("board time", out)
            self.assertRegex(out, r"(Connection reset|closed|Remote communication error)")
        finally:
            holder.close()  # gone without a detach
        out = self.gdb("monitor time", "info registers pc")
        self.assertEqual(len(cycles(out)), 1, out)
        self.assertGreater(cycles(out)[0], 0, "the board ran once the first connection went")

    def test_kill_ends_the_run(self):
        out = self.gdb("kill")
        self.assertIn("[Inferior 1 (Remote target) killed]", out)
        self.assertEqual(self.board.process.wait(timeout=TIMEOUT), 0)


class Wait(DemoBoard):
    def test_the_board_waits_halted_at_the_reset_entry_until_gdb_continues(self):
        out = self.gdb("monitor time", "bt 1", "break main", "continue", "monitor time")
        before, after = cycles(out)
        self.assertEqual(before, 0, "not a single instruction before gdb")
        self.assertIn("#0  Reset_Handler ()", out)
        self.assertIn("Breakpoint 1, main ()", out)
        self.assertGreater(after, 0)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BOARD, ELF = sys.argv[1], sys.argv[2]
    if GDB is None:
        print("SKIP: gdb-multiarch not found (tools/install-deps installs it)")
        sys.exit(0)
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
