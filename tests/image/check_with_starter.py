#!/usr/bin/env python3
"""The one-step flashing file: its records, and that it holds exactly the starter and the image.

    check_with_starter.py MERGE_HEX_PY STARTER.bin IMAGE.bin WITH_STARTER.hex STARTER.hex
"""
import importlib.util
import sys
import unittest

found = importlib.util.spec_from_file_location("merge_hex", sys.argv[1])
merge_hex = importlib.util.module_from_spec(found)
found.loader.exec_module(merge_hex)
STARTER_BIN, IMAGE_BIN, WITH_STARTER, STARTER_HEX = sys.argv[2:6]


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


class BuiltFile(unittest.TestCase):
    def test_holds_the_starter_at_the_start_of_flash_and_the_image_16k_in(self):
        data, _ = merge_hex.parse(read(WITH_STARTER), WITH_STARTER)
        expected = {0x08000000 + i: b for i, b in enumerate(read(STARTER_BIN, "rb"))}
        expected.update({0x08004000 + i: b for i, b in enumerate(read(IMAGE_BIN, "rb"))})
        # The raw files fill the alignment gaps between sections with zeros; the HEX file leaves them out.
        gaps = {a: b for a, b in expected.items() if a not in data}
        self.assertEqual(set(gaps.values()) | {0}, {0})
        self.assertLess(len(gaps), 64)
        self.assertEqual(data, {a: b for a, b in expected.items() if a in data})
        self.assertTrue(set(data) <= set(expected))

    def test_starts_at_the_starters_entry(self):
        _, with_start = merge_hex.parse(read(WITH_STARTER))
        _, starter_start = merge_hex.parse(read(STARTER_HEX))
        self.assertEqual(with_start, starter_start)

    def test_the_starter_fits_its_16k(self):
        self.assertLessEqual(len(read(STARTER_BIN, "rb")), 16 * 1024)


def hexfile(*records):
    return "\n".join(merge_hex.record(*r) for r in records) + "\n"


class Merge(unittest.TestCase):
    def test_data_crossing_a_64k_boundary_round_trips(self):
        data = {0x0800FFF8 + i: i for i in range(20)}
        back, start = merge_hex.parse(merge_hex.render(data, (5, 0x08000041)))
        self.assertEqual((back, start), (data, (5, 0x08000041)))

    def test_overlap_is_refused(self):
        a = hexfile((4, 0, b"\x08\x00"), (0, 0x10, b"\x01\x02"), (1, 0, b""))
        b = hexfile((4, 0, b"\x08\x00"), (0, 0x11, b"\x03"), (1, 0, b""))
        with self.assertRaisesRegex(merge_hex.HexError, "overlaps"):
            merge_hex.merge([("a", a), ("b", b)])

    def test_bad_records_are_refused(self):
        good = merge_hex.record(0, 0, b"\x01\x02")
        cases = {
            "checksum": good[:-2] + "00" + "\n:00000001FF\n",
            "end record": good + "\n",
            "Intel HEX": "01020304\n:00000001FF\n",
            "length": ":05000000010203F5\n:00000001FF\n",
            "after the end": ":00000001FF\n" + good + "\n",
        }
        for what, text in cases.items():
            with self.subTest(what), self.assertRaisesRegex(merge_hex.HexError, what):
                merge_hex.parse(text)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
