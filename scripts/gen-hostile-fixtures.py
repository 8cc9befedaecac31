#!/usr/bin/env python3
"""Writes files made to exhaust the engine: each one is small on disk and, read naively, costs
stack, time or memory out of all proportion. scripts/check-hostile runs every chalkor-cli
command on them under a time and address-space limit.

    scripts/gen-hostile-fixtures.py OUT_DIR

Shapes (file name: what it attacks):
  length-chain.pdf        5,000 streams, each /Length a reference to the next stream
  objstm-length-chain.pdf object streams whose /Length sits in the next object stream
  objstm-mutual.pdf       two object streams whose /Length, /N and /First sit in each other
  decodeparms-chain.pdf   /DecodeParms references through a chain of object streams
  objstm-large.pdf        8 object streams, each decoding to 200 MB
  prev-chain.pdf          20,000 cross-reference sections linked by /Prev
  form-fanout.pdf         forms nested three deep, each drawing the next 100 times
  kids-shared.pdf         2,000 page tree nodes sharing one /Kids array of 500,000 entries
  image-wide-icc.pdf      one row of 2^26 pixels in a 32-component ICC space
  truetype-composite.pdf  a TrueType glyph that is a composite of 60 references to itself
  type1-subr-loop.pdf     a Type 1 glyph whose subroutine calls itself
  broken-resources.pdf    a sound first page; on the second a font program, a colour space and
                          an image that cannot be used (check names each with its page)
The two font programs are also written on their own (composite.ttf, subr-loop.pfa).
"""

import os
import struct
import sys
import zlib


class Pdf:
    """Numbered objects written in order with a classic cross-reference table."""

    def __init__(self):
        self.objects = {}  # number -> bytes (the text between "obj" and "endobj")

    def add(self, number, body):
        self.objects[number] = body if isinstance(body, bytes) else body.encode("latin-1")

    @staticmethod
    def stream(dictionary, data, length=None):
        length = str(len(data)) if length is None else length
        return b"<< " + dictionary.encode() + b" /Length " + length.encode() + b" >>\nstream\n" + \
            data + b"\nendstream"

    def build(self, root=1, extra_trailer=""):
        out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = {}
        for number in sorted(self.objects):
            offsets[number] = len(out)
            out += b"%d 0 obj\n" % number + self.objects[number] + b"\nendobj\n"
        size = max(self.objects) + 1
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % size
        for n in range(1, size):
            if n in offsets:
                out += b"%010d 00000 n \n" % offsets[n]
            else:
                out += b"0000000000 65535 f \n"
        out += b"trailer\n<< /Size %d /Root %d 0 R %s >>\nstartxref\n%d\n%%%%EOF\n" % (
            size, root, extra_trailer.encode(), xref)
        return bytes(out)


def page_tree(pdf, content_number, resources="<< >>", first=1):
    """Catalog (first), pages (first + 1) and one page (first + 2) drawing content_number."""
    pdf.add(first, "<< /Type /Catalog /Pages %d 0 R >>" % (first + 1))
    pdf.add(first + 1, "<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % (first + 2))
    pdf.add(first + 2, "<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources %s "
            "/Contents %d 0 R >>" % (first + 1, resources, content_number))


def object_stream(objects):
    """Data of an object stream holding (number, text) pairs: (data, first)."""
    header = b""
    body = b""
    for number, text in objects:
        header += b"%d %d " % (number, len(body))
        body += text.encode() + b"\n"
    return header + body, len(header)


def xref_stream_file(pdf_objects, compressed, root=1, size=None):
    """A file whose cross-reference is a stream: pdf_objects are written directly, compressed
    maps object number -> (stream number, index)."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in sorted(pdf_objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + pdf_objects[number] + b"\nendobj\n"
    xref_number = max(list(pdf_objects) + list(compressed)) + 1
    size = xref_number + 1
    offsets[xref_number] = len(out)
    rows = bytearray()
    for n in range(size):
        if n in offsets:
            rows += struct.pack(">BIH", 1, offsets[n], 0)
        elif n in compressed:
            stream, index = compressed[n]
            rows += struct.pack(">BIH", 2, stream, index)
        else:
            rows += struct.pack(">BIH", 0, 0, 0)
    data = zlib.compress(bytes(rows))
    out += b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root %d 0 R /Filter /FlateDecode " \
        b"/Length %d >>\nstream\n" % (xref_number, size, root, len(data)) + data + \
        b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % offsets[xref_number]
    return bytes(out)


def length_chain():
    pdf = Pdf()
    page_tree(pdf, 4)
    pdf.add(4, Pdf.stream("", b"0 0 m 1 1 l S"))
    count = 5000
    for k in range(count):
        n = 10 + k
        length = "%d 0 R" % (n + 1) if k + 1 < count else "5"
        pdf.add(n, Pdf.stream("", b"chain", length))
    return pdf.build()


def objstm_length_chain():
    # Object stream k keeps the integer that is /Length of object stream k + 1 ... and its own
    # /Length is in object stream k + 1: loading one loads the next, and so on.
    count = 2000
    objects = {}
    compressed = {}
    base = 100
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[2] = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    objects[3] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"
    for k in range(count):
        stream_number = base + 2 * k
        length_number = base + 2 * k + 1  # lives in the next object stream
        data, first = object_stream([(base + 2 * (k - 1) + 1, "0")] if k else [(99, "0")])
        length = "%d 0 R" % length_number if k + 1 < count else str(len(data))
        objects[stream_number] = Pdf.stream("/Type /ObjStm /N 1 /First %d" % first, data, length)
        if k:
            compressed[base + 2 * (k - 1) + 1] = (stream_number, 0)
        else:
            compressed[99] = (stream_number, 0)
    return xref_stream_file(objects, compressed)


def objstm_mutual():
    objects = {}
    compressed = {}
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[2] = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    objects[3] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 20 0 R >>"
    # Stream 10 holds 20 and 21 (21 is /N of stream 11); stream 11 holds 22 and 23 (/N and
    # /First of stream 10).
    a, first_a = object_stream([(20, "<< /ProcSet [/PDF] >>"), (21, "2")])
    b, first_b = object_stream([(22, "2"), (23, "%d" % first_a)])
    objects[10] = Pdf.stream("/Type /ObjStm /N 22 0 R /First 23 0 R", a, "24 0 R")
    objects[11] = Pdf.stream("/Type /ObjStm /N 21 0 R /First %d" % first_b, b, "25 0 R")
    compressed.update({20: (10, 0), 21: (10, 1), 22: (11, 0), 23: (11, 1)})
    # The lengths sit in the other stream too: 24 in 11, 25 in 10 (indexes past /N).
    compressed.update({24: (11, 2), 25: (10, 2)})
    return xref_stream_file(objects, compressed)


def decodeparms_chain():
    # Each object stream is Flate with /DecodeParms held in the next object stream.
    count = 2000
    objects = {}
    compressed = {}
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[2] = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    objects[3] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"
    base = 100
    for k in range(count):
        stream_number = base + 2 * k
        parms_number = base + 2 * k + 1  # kept in the next object stream
        held = [(base + 2 * (k - 1) + 1, "<< /Predictor 1 >>")] if k else [(99, "<< >>")]
        data, first = object_stream(held)
        packed = zlib.compress(data)
        parms = "/DecodeParms %d 0 R" % parms_number if k + 1 < count else ""
        objects[stream_number] = Pdf.stream(
            "/Type /ObjStm /N 1 /First %d /Filter /FlateDecode %s" % (first, parms), packed)
        compressed[held[0][0]] = (stream_number, 0)
    return xref_stream_file(objects, compressed)


def objstm_large():
    count = 8
    decoded = 200 * 1000 * 1000
    objects = {}
    compressed = {}
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[2] = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    objects[3] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"
    for k in range(count):
        stream_number = 10 + k
        held = [(100 + 2 * k, "<< /Held %d >>" % k), (101 + 2 * k, "[%d]" % k)]
        data, first = object_stream(held)
        packer = zlib.compressobj(9)
        packed = packer.compress(data)
        chunk = b" " * (1 << 20)
        remaining = decoded - len(data)
        while remaining > 0:
            piece = chunk if remaining >= len(chunk) else chunk[:remaining]
            packed += packer.compress(piece)
            remaining -= len(piece)
        packed += packer.flush()
        objects[stream_number] = Pdf.stream(
            "/Type /ObjStm /N 2 /First %d /Filter /FlateDecode" % first, packed)
        for index, (number, _) in enumerate(held):
            compressed[number] = (stream_number, index)
    return xref_stream_file(objects, compressed)


def prev_chain():
    count = 20000
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number, text in ((1, b"<< /Type /Catalog /Pages 2 0 R >>"),
                         (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
                         (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")):
        offsets[number] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (number, text)
    previous = None
    for k in range(count):
        start = len(out)
        out += b"xref\n0 4\n0000000000 65535 f \n"
        for n in (1, 2, 3):
            out += b"%010d 00000 n \n" % offsets[n]
        prev = b" /Prev %d" % previous if previous is not None else b""
        out += b"trailer\n<< /Size 4 /Root 1 0 R%s >>\n" % prev
        previous = start
    out += b"startxref\n%d\n%%%%EOF\n" % previous
    return bytes(out)


def form_fanout():
    pdf = Pdf()
    page_tree(pdf, 4, "<< /XObject << /F 5 0 R /I 9 0 R >> >>")
    draw = b"q 1 0 0 1 0 0 cm /F Do Q\n" * 100
    pdf.add(4, Pdf.stream("", b"q 10 0 0 10 0 0 cm /I Do Q\n" + draw))
    # Forms 5, 6, 7 draw the next one 100 times; form 8 strokes 100 lines: 10^8 operators.
    for n in (5, 6, 7):
        pdf.add(n, Pdf.stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] "
                              "/Resources << /XObject << /F %d 0 R >> >>" % (n + 1), draw))
    pdf.add(8, Pdf.stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1]",
                          b"0 0 m 1 1 l S\n" * 100))
    pdf.add(9, Pdf.stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                          "/ColorSpace /DeviceGray /BitsPerComponent 8", b"\x80"))
    return pdf.build()


def kids_shared():
    """2000 page tree nodes share one /Kids array of 500000 entries: a walk without a budget
    examines 10^9 entries of a 3 MB file."""
    pdf = Pdf()
    nodes = 2000
    pdf.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    pdf.add(2, "<< /Type /Pages /Kids [%s] >>" % " ".join("%d 0 R" % (10 + i) for i in range(nodes)))
    pdf.add(3, b"[" + b"4 0 R " * 500000 + b"]")
    pdf.add(4, "<< /Type /Page /MediaBox [0 0 612 792] >>")
    for i in range(nodes):
        pdf.add(10 + i, "<< /Type /Pages /Kids 3 0 R >>")
    return pdf.build()


def image_wide_icc():
    width = 1 << 26
    components = 32
    pdf = Pdf()
    page_tree(pdf, 4, "<< /XObject << /I 5 0 R >> >>")
    pdf.add(4, Pdf.stream("", b"q 612 0 0 1 0 0 cm /I Do Q"))
    # One-bit samples keep the file small; the unpacked row is still width x 32 bytes.
    row = width * components // 8
    packer = zlib.compressobj(9)
    packed = b""
    chunk = b"\x00" * (1 << 22)
    remaining = row
    while remaining > 0:
        piece = chunk if remaining >= len(chunk) else chunk[:remaining]
        packed += packer.compress(piece)
        remaining -= len(piece)
    packed += packer.flush()
    pdf.add(5, Pdf.stream("/Type /XObject /Subtype /Image /Width %d /Height 1 "
                          "/ColorSpace [/ICCBased 6 0 R] /BitsPerComponent 1 "
                          "/Filter /FlateDecode" % width, packed))
    pdf.add(6, Pdf.stream("/N %d /Alternate /DeviceN" % components, b"not a profile"))
    return pdf.build()


def table_checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def sfnt(tables):
    tags = sorted(tables)
    out = struct.pack(">IHHHH", 0x00010000, len(tags), 16, 0, 0)
    offset = 12 + 16 * len(tags)
    directory = b""
    body = b""
    for tag in tags:
        data = tables[tag]
        directory += struct.pack(">4sIII", tag.encode(), table_checksum(data), offset + len(body),
                                 len(data))
        body += data + b"\0" * (-len(data) % 4)
    return out + directory + body


def composite_ttf():
    references = 60
    # Glyph 0: a composite of 60 references to glyph 0 (ARG_1_AND_2_ARE_WORDS | MORE_COMPONENTS
    # on all but the last).
    glyph = struct.pack(">hhhhh", -1, 0, 0, 100, 100)
    for k in range(references):
        flags = 0x0001 | (0x0020 if k + 1 < references else 0)
        glyph += struct.pack(">HHhh", flags, 0, k, k)
    glyph += b"\0" * (len(glyph) % 2)
    head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0, 1000,
                       0, 0, 0, 0, 100, 100, 0, 8, 2, 1, 0)
    maxp = struct.pack(">IH", 0x00005000, 1)
    loca = struct.pack(">II", 0, len(glyph))
    hhea = struct.pack(">IhhhHhhhhhhhhhhhH", 0x00010000, 800, -200, 0, 1000, 0, 0, 1000, 1, 0,
                       0, 0, 0, 0, 0, 0, 1)
    hmtx = struct.pack(">Hh", 1000, 0)
    return sfnt({"head": head, "maxp": maxp, "loca": loca, "glyf": glyph, "hhea": hhea,
                 "hmtx": hmtx})


def eexec(plain, r):
    out = bytearray()
    for p in plain:
        c = p ^ (r >> 8)
        r = ((c + r) * 52845 + 22719) & 0xFFFF
        out.append(c)
    return bytes(out)


def charstring(ops):
    """Type 1 charstring bytes from numbers (up to 1131) and operator codes ('op', n)."""
    out = bytearray()
    for item in ops:
        if isinstance(item, tuple):
            out += bytes(item[1:])
        elif -107 <= item <= 107:
            out.append(item + 139)
        elif 108 <= item <= 1131:
            out += bytes([(item - 108) // 256 + 247, (item - 108) % 256])
        else:
            raise ValueError(item)
    return bytes(out)


def subr_loop_pfa():
    callsubr, ret, hsbw, endchar = ("op", 10), ("op", 11), ("op", 13), ("op", 14)
    rlineto = ("op", 5)
    # Subr 0 draws a line and calls itself: only the budgets stop it.
    subrs = [charstring([10, 10, rlineto, 0, callsubr, ret])]
    glyphs = [(".notdef", charstring([0, 500, hsbw, endchar])),
              ("A", charstring([0, 500, hsbw, 0, callsubr, endchar]))]
    clear = (b"%!PS-AdobeFont-1.0: LoopFont 001.000\n12 dict begin\n/FontName /LoopFont def\n"
             b"/PaintType 0 def\n/FontType 1 def\n/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n"
             b"/FontBBox {0 0 1000 1000} readonly def\n/Encoding StandardEncoding def\n"
             b"currentdict end\ncurrentfile eexec\n")
    priv = bytearray()

    def binary(cs):
        encrypted = eexec(b"\0\0\0\0" + cs, 4330)
        priv.extend(b"%d RD " % len(encrypted) + encrypted)

    priv += (b"dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}"
             b"executeonly def\n/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly "
             b"def\n/lenIV 4 def\n/Subrs %d array\n" % len(subrs))
    for i, cs in enumerate(subrs):
        priv += b"dup %d " % i
        binary(cs)
        priv += b" NP\n"
    priv += b"ND\n2 index /CharStrings %d dict dup begin\n" % len(glyphs)
    for name, cs in glyphs:
        priv += b"/" + name.encode() + b" "
        binary(cs)
        priv += b" ND\n"
    priv += (b"end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\n"
             b"mark currentfile closefile\n")
    trailer = b"\n" + (b"0" * 64 + b"\n") * 8 + b"cleartomark\n"
    return clear + eexec(b"\0\0\0\0" + bytes(priv), 55665) + trailer, len(clear), \
        len(priv) + 4, len(trailer)


def font_pdf(font_dict, descriptor_key, program, extra=""):
    pdf = Pdf()
    page_tree(pdf, 4, "<< /Font << /F1 5 0 R >> >>")
    pdf.add(4, Pdf.stream("", b"BT /F1 12 Tf 72 720 Td (AAAA) Tj ET"))
    pdf.add(5, font_dict)
    pdf.add(6, "<< /Type /FontDescriptor /FontName /Hostile /Flags 32 /FontBBox [0 0 1000 1000] "
            "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /%s 7 0 R >>"
            % descriptor_key)
    pdf.add(7, Pdf.stream(extra, program))
    return pdf.build()


def broken_resources():
    pdf = Pdf()
    pdf.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    pdf.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
    pdf.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>")
    pdf.add(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources "
            "<< /Font << /F1 7 0 R >> /XObject << /Im0 9 0 R >> "
            "/ColorSpace << /CS0 [/Indexed /DeviceRGB -1 <000000>] >> >> >>")
    pdf.add(5, Pdf.stream("", b"0 0 10 10 re f"))
    pdf.add(6, Pdf.stream("", b"/CS0 cs 0.5 sc 0 0 10 10 re f BT /F1 12 Tf 72 720 Td (AB) Tj ET "
                          b"q 10 0 0 10 0 0 cm /Im0 Do Q"))
    pdf.add(7, "<< /Type /Font /Subtype /TrueType /BaseFont /Broken /FirstChar 65 /LastChar 66 "
            "/Widths [500 500] /FontDescriptor 8 0 R >>")
    pdf.add(8, "<< /Type /FontDescriptor /FontName /Broken /Flags 32 /FontBBox [0 0 1000 1000] "
            "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 10 0 R >>")
    pdf.add(9, Pdf.stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                          "/BitsPerComponent 8 /Filter /FlateDecode", b"not zlib data"))
    pdf.add(10, Pdf.stream("", b"neither TrueType nor CFF" * 4))
    return pdf.build()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    ttf = composite_ttf()
    pfa, length1, length2, length3 = subr_loop_pfa()
    files = {
        "length-chain.pdf": length_chain,
        "objstm-length-chain.pdf": objstm_length_chain,
        "objstm-mutual.pdf": objstm_mutual,
        "decodeparms-chain.pdf": decodeparms_chain,
        "objstm-large.pdf": objstm_large,
        "prev-chain.pdf": prev_chain,
        "form-fanout.pdf": form_fanout,
        "kids-shared.pdf": kids_shared,
        "image-wide-icc.pdf": image_wide_icc,
        "broken-resources.pdf": broken_resources,
        "truetype-composite.pdf": lambda: font_pdf(
            "<< /Type /Font /Subtype /TrueType /BaseFont /Hostile /FirstChar 65 /LastChar 65 "
            "/Widths [1000] /FontDescriptor 6 0 R >>", "FontFile2", ttf, "/Length1 %d" % len(ttf)),
        "type1-subr-loop.pdf": lambda: font_pdf(
            "<< /Type /Font /Subtype /Type1 /BaseFont /LoopFont /FirstChar 65 /LastChar 65 "
            "/Widths [500] /FontDescriptor 6 0 R >>", "FontFile", pfa,
            "/Length1 %d /Length2 %d /Length3 %d" % (length1, length2, length3)),
    }
    with open(os.path.join(out, "composite.ttf"), "wb") as f:
        f.write(ttf)
    with open(os.path.join(out, "subr-loop.pfa"), "wb") as f:
        f.write(pfa)
    for name, make in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(make())


if __name__ == "__main__":
    main()
