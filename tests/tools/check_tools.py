"""tools/run's options, tools/test-all's step table and tools/check-docs, on their own.

check_tools.py [GROUP ...]  (unittest's own arguments)
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
IMAGE = str(ROOT / "build/firmware/bench-board.elf")
RUNNER = str(ROOT / "build/host-release/bench-board")


def tools_run(*args):
    """tools/run in its dry run: the builds it would make and the runner's command."""
    # From another folder: the runner starts where the caller is, the builds in the tree.
    result = subprocess.run([ROOT / "tools/run", *args], env={**os.environ, "BENCH_RUN_DRY_RUN": "1"},
                            cwd=tempfile.gettempdir(), capture_output=True, text=True, timeout=60, check=True)
    return result.stdout.splitlines()


class Run(unittest.TestCase):
    def test_image_anywhere_with_or_without_its_path(self):
        cases = [
            ([], False, []),
            (["--fast", "--for", "1"], False, ["--fast", "--for", "1"]),
            (["--image"], True, ["--image", IMAGE]),
            (["--image", "--fast"], True, ["--image", IMAGE, "--fast"]),
            (["--fast", "--image"], True, ["--fast", "--image", IMAGE]),
            (["--fast", "--image", "--for", "2"], True, ["--fast", "--image", IMAGE, "--for", "2"]),
            (["--image", IMAGE, "--fast"], True, ["--image", IMAGE, "--fast"]),
            (["--fast", "--image", "other.elf", "--stats"], True, ["--fast", "--image", "other.elf", "--stats"]),
            (["--image=other.elf"], True, ["--image=other.elf"]),
            (["--image", "--gdb", "0", "--gdb-wait"], True, ["--image", IMAGE, "--gdb", "0", "--gdb-wait"]),
        ]
        for args, image, runner_args in cases:
            with self.subTest(args=args):
                lines = tools_run(*args)
                self.assertEqual(lines[-1], " ".join(["exec", RUNNER, *runner_args]))
                self.assertEqual("build firmware " in lines, image, lines)
                self.assertIn("build host-release --target bench-board", lines)


STEPS = ROOT / "tools/lib/steps.sh"


def steps_script(body):
    return subprocess.run(["bash", "-c", f"set -euo pipefail\nsteps_prefix=t\n. '{STEPS}'\n{body}"],
                          capture_output=True, text=True, timeout=60, check=False)


class Steps(unittest.TestCase):
    def test_each_step_told_and_timed_in_a_table_at_the_end(self):
        result = steps_script('step "first" true\nstep "second thing" echo out\nsteps_done')
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "out\n")
        err = result.stderr.splitlines()
        self.assertEqual(err[:2], ["t: [1] first ...", "t: [2] second thing ..."])
        self.assertEqual(err[2], "t: the steps and their times:")
        self.assertRegex(err[3], r"^ +\d+s  first$")
        self.assertRegex(err[4], r"^ +\d+s  second thing$")
        self.assertRegex(err[5], r"^ +\d+s  in all$")

    def test_a_failing_step_ends_the_run_with_its_status_and_the_table_so_far(self):
        result = steps_script('step "good" true\nstep "bad" bash -c "exit 7"\nstep "never" echo never\nsteps_done')
        self.assertEqual(result.returncode, 7)
        self.assertNotIn("never", result.stdout + result.stderr)
        self.assertRegex(result.stderr, r"\n +\d+s  bad \(FAILED, status 7\)\n")
        self.assertRegex(result.stderr, r"\n +\d+s  good\n")


class CheckDocs(unittest.TestCase):
    def run_on(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".md", dir=ROOT, delete=False) as page:
            page.write(text)
        try:
            return subprocess.run([sys.executable, ROOT / "tools/check-docs", page.name], capture_output=True,
                                  text=True, timeout=120, check=False)
        finally:
            os.unlink(page.name)

    def test_runs_only_the_marked_blocks_in_a_scratch_copy(self):
        result = self.run_on("# page\n\n```sh\nexit 1\n```\n\n```sh run\ntest -f tools/check-docs\n"
                             "test \"$(git -C . rev-parse --show-toplevel 2>/dev/null)\" != "
                             f"'{ROOT}'\ntouch made-by-the-block\n```\n\n````sh run\necho '```'\n````\n")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # Each block named by the line of its first command.
        self.assertIn(":8: ok", result.stdout)
        self.assertIn(":14: ok", result.stdout)
        self.assertFalse((ROOT / "made-by-the-block").exists(), "the checkout is left alone")

    def test_a_failing_block_fails_the_check_and_shows_its_output(self):
        result = self.run_on("```sh run\ntrue\n```\n\n```sh run\necho said-so\nfalse\necho not-reached\n```\n")
        self.assertEqual(result.returncode, 1)
        self.assertIn(":6: FAILED (exit 1", result.stderr)
        output = result.stderr.split("--- its output:\n", 1)[1]
        self.assertIn("said-so", output)
        self.assertNotIn("not-reached", output, "the block stops at its first failure")

    def test_a_page_without_runnable_blocks_is_an_error(self):
        self.assertEqual(self.run_on("```sh\ntrue\n```\n").returncode, 1)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]])
