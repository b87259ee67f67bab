"""What both gdb checks share: gdb-multiarch in batch mode against a GDB server, and reading what it prints."""
import re
import shutil
import subprocess

GDB = shutil.which("gdb-multiarch")
# A `monitor time` reading.
TIME = re.compile(r"board time (\d+)\.(\d{9}) s \((\d+) cycles at 64000000 Hz\)")


def server_port(process, who):
    """The port on the server's first line on stderr; kills `process` when it tells none."""
    line = process.stderr.readline()
    match = re.search(r"gdb server on 127\.0\.0\.1:(\d+)", line)
    if not match:
        process.kill()
        raise AssertionError(f"no port from the {who}: {line!r}")
    return int(match.group(1))


def gdb_args(elf, port, commands):
    args = [GDB, "-batch", "-nx", elf, "-ex", f"target remote :{port}"]
    for command in commands:
        args += ["-ex", command]
    return args


def batch(elf, port, commands, timeout):
    """What gdb prints running `commands` against the server at `port`."""
    # Monitor output comes on stderr: both in one stream keep their order.
    result = subprocess.run(gdb_args(elf, port, commands), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=timeout, check=False)
    return result.stdout


def printed(name, expression):
    """Commands that print EXPRESSION tagged NAME for value()."""
    return [f"echo {name}:", f"print/x {expression}"]


def value(output, name):
    """The value `print` shows after `echo NAME:`."""
    match = re.search(re.escape(name) + r":\$\d+ = (\S+)", output)
    if not match:
        raise AssertionError(f"no {name} in:\n{output}")
    return int(match.group(1), 0)
