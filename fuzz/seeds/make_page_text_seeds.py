#!/usr/bin/env python3
"""Writes the seeds of fuzz_page_text: records of (unit count, flags, x, y, UTF-16 units), a
record with flag 0x80 to end them, then the query (see fuzz/page_text_fuzz_body.h)."""
import os

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fuzz_page_text")


def rec(text, x, y, flags):
    units = text.encode("utf-16-le", "surrogatepass")
    return bytes([len(units) // 2, flags, x, y]) + units


END = bytes([0, 0x80, 0, 0])
SEEDS = {
    "latin-two-lines": rec("Hello", 10, 100, 8) + rec("world", 40, 100, 8) + rec("next", 10, 80, 8)
    + END + "o".encode("utf-16-le"),
    "hebrew-visual": rec("\u05dd\u05d5\u05dc\u05e9 12", 10, 100, 8) + rec("abc", 60, 100, 8) + END
    + "\u05e9".encode("utf-16-le"),
    "lone-surrogate-regex": rec("a\ud800b", 0, 0, 0) + END + "(a+)+$".encode("utf-16-le"),
}

os.makedirs(HERE, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
