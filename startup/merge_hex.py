#!/usr/bin/env python3
"""Merges Intel HEX files into one for one-step flashing: the starter and the image behind it.

Every input record is checked (hex digits, length, checksum, end record); overlapping data is refused. The output
holds the data of all inputs, 16 bytes a record with extended linear address records, the start address of the
first input that has one (the starter's: the true reset entry), and one end record.

    merge_hex.py OUT.hex FIRST.hex [MORE.hex ...]
"""
import sys


class HexError(Exception):
    pass


def parse(text, name="input"):
    """Returns (data: {address: byte}, start: int or None)."""
    data = {}
    start = None
    base = 0
    ended = False
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        if not line:
            continue
        where = f"{name}:{number}"
        if ended:
            raise HexError(f"{where}: record after the end record")
        if not line.startswith(":") or len(line) < 11 or len(line) % 2 == 0:
            raise HexError(f"{where}: not an Intel HEX record")
        try:
            record = bytes.fromhex(line[1:])
        except ValueError:
            raise HexError(f"{where}: not hex digits") from None
        count, kind = record[0], record[3]
        if len(record) != count + 5:
            raise HexError(f"{where}: length {count} does not match the record")
        if sum(record) & 0xFF:
            raise HexError(f"{where}: bad checksum")
        offset = (record[1] << 8) | record[2]
        payload = record[4:-1]
        if kind == 0:
            for i, byte in enumerate(payload):
                address = base + offset + i
                if address in data:
                    raise HexError(f"{where}: address 0x{address:08x} given twice")
                data[address] = byte
        elif kind == 1:
            ended = True
        elif kind == 2 and count == 2:
            base = int.from_bytes(payload, "big") << 4
        elif kind == 4 and count == 2:
            base = int.from_bytes(payload, "big") << 16
        elif kind in (3, 5) and count == 4:
            if start is None:
                start = (kind, int.from_bytes(payload, "big"))
        else:
            raise HexError(f"{where}: record type {kind} of length {count} not understood")
    if not ended:
        raise HexError(f"{name}: no end record")
    return data, start


def merge(inputs):
    """inputs: [(name, text)]; returns (data, start)."""
    data = {}
    start = None
    for name, text in inputs:
        part, part_start = parse(text, name)
        clash = data.keys() & part.keys()
        if clash:
            raise HexError(f"{name}: overlaps what came before at 0x{min(clash):08x}")
        data.update(part)
        if start is None:
            start = part_start
    return data, start


def record(kind, offset, payload):
    body = bytes([len(payload), offset >> 8, offset & 0xFF, kind]) + payload
    return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper()


def render(data, start):
    lines = []
    upper = None
    addresses = sorted(data)
    i = 0
    while i < len(addresses):
        first = addresses[i]
        chunk = [data[first]]
        # a record runs over consecutive addresses, within 16 bytes and one 64 KiB segment
        while (i + len(chunk) < len(addresses) and len(chunk) < 16
               and addresses[i + len(chunk)] == first + len(chunk)
               and (first + len(chunk)) & 0xFFFF != 0):
            chunk.append(data[first + len(chunk)])
        if first >> 16 != upper:
            upper = first >> 16
            lines.append(record(4, 0, upper.to_bytes(2, "big")))
        lines.append(record(0, first & 0xFFFF, bytes(chunk)))
        i += len(chunk)
    if start is not None:
        lines.append(record(start[0], 0, start[1].to_bytes(4, "big")))
    lines.append(record(1, 0, b""))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    try:
        inputs = []
        for path in argv[2:]:
            with open(path, encoding="ascii") as f:
                inputs.append((path, f.read()))
        text = render(*merge(inputs))
    except (OSError, HexError, UnicodeDecodeError) as e:
        print(f"merge_hex: {e}", file=sys.stderr)
        return 1
    with open(argv[1], "w", encoding="ascii") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
