#!/usr/bin/python3
"""Writes the small font fixtures of pdf_graphics/tests/data (run by hand; needs
python3-fonttools): symbol-cmap.ttf, a TrueType font whose only cmap subtable is the (3, 0)
symbol one, mapping U+F041 to a triangle and U+F042 to a square."""
import os

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._c_m_a_p import cmap_format_4

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    fb = FontBuilder(2048, isTTF=True)
    names = [".notdef", "triangle", "square"]
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({0xF041: "triangle", 0xF042: "square"})
    glyphs = {}
    p = TTGlyphPen(None)
    glyphs[".notdef"] = p.glyph()
    p = TTGlyphPen(None)
    p.moveTo((0, 0)); p.lineTo((1024, 0)); p.lineTo((512, 1024)); p.closePath()
    glyphs["triangle"] = p.glyph()
    p = TTGlyphPen(None)
    p.moveTo((0, 0)); p.lineTo((1024, 0)); p.lineTo((1024, 1024)); p.lineTo((0, 1024)); p.closePath()
    glyphs["square"] = p.glyph()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({".notdef": (1024, 0), "triangle": (1536, 0), "square": (1228, 0)})
    fb.setupHorizontalHeader(ascent=1800, descent=-400)
    fb.setupNameTable({"familyName": "SymbolFixture", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    # Only the (3, 0) subtable.
    table = cmap_format_4(4)
    table.platformID, table.platEncID, table.language = 3, 0, 0
    table.cmap = {0xF041: "triangle", 0xF042: "square"}
    fb.font["cmap"].tables = [table]
    fb.save(os.path.join(ROOT, "pdf_graphics/tests/data/symbol-cmap.ttf"))


main()
