#!/usr/bin/env python3
"""Writes small PDFs that once gave wrong text or image listings:
  differences-latin.pdf  simple font whose /Differences name accented Latin glyphs at the
                         Standard encoding's codes of other letters
  hebrew-visual.pdf      Hebrew words drawn in visual order (one string, and glyph by glyph)
  arabic-forms.pdf       Arabic words as presentation forms, in visual order, kerned with TJ
  pattern-image.pdf      one image inside a tiling pattern filled over many cells and twice
usage: gen-text-fault-fixtures.py DIR"""
import os
import sys
import zlib


def pdf(objects):
    """objects: list of bodies (str or bytes); object 1 is the catalog."""
    out = b"%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        if isinstance(body, str):
            body = body.encode("latin-1")
        out += f"{i} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(f"{o:010d} 00000 n \n".encode() for o in offsets)
    out += (f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"
            .encode())
    return out


def stream(data, extra=""):
    if isinstance(data, str):
        data = data.encode("latin-1")
    return f"<< {extra} /Length {len(data)} >>\nstream\n".encode() + data + b"\nendstream"


def one_page(content, fonts, extra_objects=(), resources_extra=""):
    """Catalog 1, pages 2, page 3, content 4, fonts from 5 on, then extra objects."""
    objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            None, stream(content)]
    font_refs = []
    for name, body in fonts:
        objs.append(body)
        font_refs.append(f"/{name} {len(objs)} 0 R")
    objs.extend(extra_objects)
    objs[2] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
               f"/Resources << /Font << {' '.join(font_refs)} >> {resources_extra} >> >>")
    return pdf(objs)


def to_unicode(mapping):
    """A ToUnicode CMap for one-byte codes: {code: text}."""
    lines = [f"<{c:02X}> <{t.encode('utf-16-be').hex().upper()}>" for c, t in sorted(mapping.items())]
    body = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            "/CMapName /Custom def /CMapType 2 def\n"
            "1 begincodespacerange <00> <FF> endcodespacerange\n"
            f"{len(lines)} beginbfchar\n" + "\n".join(lines) + "\nendbfchar\n"
            "endcmap CMapName currentdict /CMap defineresource pop end end\n")
    return stream(body)


def differences_latin():
    # Codes 241 and 249 are /ae and /oslash in the Standard encoding and ñ and ù in Latin-1;
    # here the Differences put other accented letters on them and on the Latin-1 codes.
    diffs = ("/Differences [230 /ae 248 /oslash 241 /aring 249 /Oslash 197 /AE 229 /ntilde "
             "233 /eacute 252 /udieresis]")
    font = ("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 255 "
            f"/Widths [{' '.join(['556'] * 224)}] /Encoding << {diffs} >> >>")
    # "Bær på søster" "Åse" "Øl" "Æble" "ñu" "été" "über"
    line1 = bytes([66, 230, 114, 32, 112, 241, 32, 115, 248, 115, 116, 101, 114])
    line2 = bytes([249, 108, 32, 197, 98, 108, 101, 32, 229, 117, 32, 233, 116, 233, 32, 252,
                   98, 101, 114])

    def lit(b):
        return "(" + "".join(f"\\{c:03o}" if c > 126 or c in (40, 41, 92) else chr(c)
                             for c in b) + ")"
    content = (f"BT /F1 14 Tf 72 700 Td {lit(line1)} Tj 0 -24 Td {lit(line2)} Tj ET\n")
    # Same words through a font without a base encoding (Differences over the built-in one).
    font2 = ("<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Garamond /FirstChar 32 "
             f"/LastChar 255 /Widths [{' '.join(['500'] * 224)}] /Encoding << {diffs} >> >>")
    content += f"BT /F2 14 Tf 72 600 Td {lit(line1)} Tj 0 -24 Td {lit(line2)} Tj ET\n"
    return one_page(content, [("F1", font), ("F2", font2)])


HEBREW_CODES = {}


def hebrew_font(words):
    letters = sorted({ch for w in words for ch in w})
    codes = {ch: 0x41 + i for i, ch in enumerate(letters)}
    codes[" "] = 0x20
    mapping = {c: ch for ch, c in codes.items()}
    return codes, mapping


def hebrew_visual():
    words = ["אמיתי", "שלום", "עולם", "ספרים"]
    codes, mapping = hebrew_font(words)
    widths = " ".join("278" if c == 0x20 else "520" for c in range(0x20, 0x60))
    objs_extra = [to_unicode(mapping)]
    font = ("<< /Type /Font /Subtype /TrueType /BaseFont /ArialHebrew /FirstChar 32 "
            f"/LastChar 95 /Widths [{widths}] /Encoding /WinAnsiEncoding /ToUnicode 6 0 R >>")

    def visual(text):
        return bytes(codes[ch] for ch in reversed(text))

    def hexs(b):
        return "<" + b.hex().upper() + ">"
    size = 14
    w_em = 0.52
    content = ""
    # Line 1: the whole line as one string in visual order.
    content += f"BT /F1 {size} Tf 300 700 Td {hexs(visual(words[0] + ' ' + words[1]))} Tj ET\n"
    # Line 2: glyph by glyph, each at its own position, in logical (right-to-left) order.
    x = 400.0
    content += f"BT /F1 {size} Tf\n"
    for i, word in enumerate([words[0], words[2]]):
        if i:
            x -= 0.278 * size
        for ch in word:
            x -= w_em * size
            content += f"1 0 0 1 {x:.3f} 660 Tm {hexs(bytes([codes[ch]]))} Tj\n"
    content += "ET\n"
    # Line 3: words in visual order with kerning inside them (TJ).
    parts = []
    for i, word in enumerate([words[3], words[0]]):
        v = visual(word)
        if i:
            parts.append(hexs(b" "))
        parts.append(" ".join(f"{hexs(bytes([c]))} -12" for c in v))
    content += f"BT /F1 {size} Tf 300 620 Td [{' '.join(parts)}] TJ ET\n"
    return one_page(content, [("F1", font)], objs_extra)


def arabic_forms():
    # "سلام عليكم" as presentation forms B, in visual order (the last letter first).
    words = [
        ["\uFEE1", "\uFEFC", "\uFEB3"],  # سلام: meem isolated, lam-alef final, seen initial
        ["\uFEE2", "\uFEDC", "\uFEF4", "\uFEE0", "\uFECB"],  # عليكم
    ]
    letters = sorted({ch for w in words for ch in w})
    codes = {ch: 0x41 + i for i, ch in enumerate(letters)}
    codes[" "] = 0x20
    mapping = {c: ch for ch, c in codes.items()}
    widths = " ".join("250" if c == 0x20 else "450" for c in range(0x20, 0x60))
    font = ("<< /Type /Font /Subtype /TrueType /BaseFont /ArialArabic /FirstChar 32 "
            f"/LastChar 95 /Widths [{widths}] /Encoding /WinAnsiEncoding /ToUnicode 6 0 R >>")

    def hexs(b):
        return "<" + b.hex().upper() + ">"
    size = 16
    # Visual order on the page: the second word stands left of the first.
    visual_line = [words[1], words[0]]
    content = ""
    # Line 1: one string.
    text = b" ".join(bytes(codes[ch] for ch in w) for w in visual_line)
    content += f"BT /F1 {size} Tf 250 700 Td {hexs(text)} Tj ET\n"
    # Line 2: every glyph in its own TJ element with a small kern (tight joining).
    parts = []
    for i, w in enumerate(visual_line):
        if i:
            parts.append(hexs(b" "))
        parts.append(" ".join(f"{hexs(bytes([codes[ch]]))} 30" for ch in w))
    content += f"BT /F1 {size} Tf 250 660 Td [{' '.join(parts)}] TJ ET\n"
    # Line 3: glyph by glyph with Tm, left to right.
    x = 250.0
    content += f"BT /F1 {size} Tf\n"
    for i, w in enumerate(visual_line):
        if i:
            x += 0.25 * size
        for ch in w:
            content += f"1 0 0 1 {x:.3f} 620 Tm {hexs(bytes([codes[ch]]))} Tj\n"
            x += 0.45 * size - 0.3
    content += "ET\n"
    return one_page(content, [("F1", font)], [to_unicode(mapping)])


def pattern_image():
    # A 4x4 grey image drawn in a 20x20 pattern cell; the pattern fills two large rectangles.
    img = bytes((x * 60 + y * 10) % 256 for y in range(4) for x in range(4))
    image = stream(zlib.compress(img), "/Type /XObject /Subtype /Image /Width 4 /Height 4 "
                   "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode")
    cell = "q 16 0 0 16 2 2 cm /Im0 Do Q"
    pattern = stream(cell, "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 "
                     "/BBox [0 0 20 20] /XStep 20 /YStep 20 /Resources << /XObject << /Im0 5 0 R >> >>")
    content = ("/Pattern cs /P0 scn 50 400 200 200 re f 300 400 200 200 re f "
               "q 40 0 0 40 100 100 cm /Im0 Do Q\n")
    objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
            "/Resources << /Pattern << /P0 6 0 R >> /XObject << /Im0 5 0 R >> >> >>",
            stream(content), image, pattern]
    return pdf(objs)


FIXTURES = {
    "differences-latin.pdf": differences_latin,
    "hebrew-visual.pdf": hebrew_visual,
    "arabic-forms.pdf": arabic_forms,
    "pattern-image.pdf": pattern_image,
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, make in FIXTURES.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(make())
    return 0


if __name__ == "__main__":
    sys.exit(main())
