#!/usr/bin/env python3
"""Writes the seeds of fuzz_jbig2 from the JBIG2 corpus (one per feature family).

usage: make_jbig2_seeds.py CORPUS_DIR/jbig2
Each seed: width and height (u16, little endian), globals length (u16), globals, page.
"""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "pdf_graphics", "tests", "fixtures"))
import make_jbig2_fixtures  # noqa: E402

NAMES = [
    "annex-h", "bitmap", "bitmap-template1-customat-tpgdon", "bitmap-template3-tpgdon",
    "bitmap-mmr", "bitmap-refine-tpgron", "bitmap-refine-template1", "bitmap-symbol-global",
    "bitmap-symbol-textrefine", "bitmap-symbol-symhuffcustom-texthuffcustom",
    "bitmap-symbol-symhuffrefineseveral", "bitmap-symbol-texthuff-runcodes32-34",
    "bitmap-symbol-context-reuse-refagg", "bitmap-halftone-10bpp-mmr",
    "bitmap-halftone-skip-grid", "bitmap-stripe-initially-unknown-height",
    "bitmap-initially-unknown-size", "bitmap-composite-or-xor-replace",
    "bitmap-symbol-texttoprighttranspose", "bitmap-trailing-7fff-stripped-harder-refine",
]


def main():
    corpus = sys.argv[1]
    out = os.path.join(here, "fuzz_jbig2")
    os.makedirs(out, exist_ok=True)
    for name in NAMES:
        with open(os.path.join(corpus, name + ".jbig2"), "rb") as f:
            globals_, page = make_jbig2_fixtures.split(f.read())
        seed = struct.pack("<HHH", 398, 399, len(globals_)) + globals_ + page
        with open(os.path.join(out, name), "wb") as f:
            f.write(seed)


if __name__ == "__main__":
    main()
