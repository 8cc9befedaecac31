#!/usr/bin/env python3
"""Writes the seed files of fuzz_lexer and fuzz_open (small generated PDFs and token soups)."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def pdf(objects, xref_stream=False, junk=b"", extra=b"", objstm=None):
    out = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
    offsets = {}
    for n, body in sorted(objects.items()):
        offsets[n] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (n, body)
    size = max(objects) + 1
    start = len(out)
    if not xref_stream:
        out += b"xref\n0 %d\n" % size
        for n in range(size):
            out += (b"%010d 00000 n \n" % offsets[n]) if n in offsets else b"0000000000 65535 f \n"
        out += b"trailer\n<< /Size %d /Root 1 0 R %s >>\n" % (size, extra)
    else:
        rows = b""
        for n in range(size + 1):
            if n == size:
                rows += struct.pack(">BIH", 1, start, 0)
            elif objstm and n in objstm:
                rows += struct.pack(">BIH", 2, objstm[n][0], objstm[n][1])
            elif n in offsets:
                rows += struct.pack(">BIH", 1, offsets[n], 0)
            else:
                rows += struct.pack(">BIH", 0, 0, 0)
        out += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root 1 0 R %s /Length %d >>\nstream\n"
                % (size, size + 1, extra, len(rows))) + rows + b"\nendstream\nendobj\n"
    out += b"startxref\n%d\n%%%%EOF\n" % start
    return junk + out


base = {
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
    4: b"<< /Length 20 >>\nstream\nBT (Hi) Tj ET q Q\n\nendstream",
}
index = b"5 0 6 4 "
objs = b"(a) [1 2.5 /N <41> true null 3 0 R]"
ostm = dict(base)
ostm[7] = b"<< /Type /ObjStm /N 2 /First %d /Length %d >>\nstream\n%s\nendstream" % (
    len(index), len(index + objs), index + objs)
seeds = {
    "fuzz_open": {
        "table.pdf": pdf(base),
        "xref-stream.pdf": pdf(base, xref_stream=True),
        "object-stream.pdf": pdf(ostm, xref_stream=True, objstm={5: (7, 0), 6: (7, 1)}),
        "junk-before-header.pdf": pdf(base, junk=b"garbage\n" * 10),
        "no-startxref.pdf": pdf(base).split(b"startxref")[0],
        "truncated.pdf": pdf(base)[:200],
        "wrong-length.pdf": pdf({**base, 4: b"<< /Length 999 >>\nstream\nBT ET\nendstream"}),
        "flate-filter.pdf": pdf({**base, 4: b"<< /Length 8 /Filter /FlateDecode >>\nstream\nx\x9c\x03\x00\x00\x00\x00\x01\nendstream"}),
        "encrypt-entry.pdf": pdf({**base, 5: b"<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>"},
                                 extra=b"/Encrypt 5 0 R /ID [<01><01>]"),
        "nested.pdf": pdf({**base, 5: b"[" * 300 + b"]" * 300}),
    },
    "fuzz_lexer": {
        "content.txt": b"q 1 0 0 1 72 720 cm BT /F1 12 Tf (Hello \\(w\\)\\101) Tj [(A) -12.5 (B)] TJ ET Q\n",
        "objects.txt": b"<< /A#20B 1 /C [1 2 0 R -.5 +7 123.] /D <48 65 6c> /E (a\r\nb) >> %c\r true false null",
        "numbers.txt": b"0 -0 .5 -.5 1.2.3 12abc 99999999999999999999 1.000000000000000001 - +",
        "stream.txt": b"<< /Length 3 >>\nstream\nabc\nendstream 1 0 obj 5 endobj",
    },
}
for target, files in seeds.items():
    os.makedirs(os.path.join(here, target), exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(here, target, name), "wb") as f:
            f.write(data)
