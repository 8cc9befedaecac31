#!/usr/bin/python3
"""Writes the heavy rendering fixtures the render benchmark and tests time, into DIR:

  huge-soft-mask.pdf   a 2 x 2 image carrying a 34,862 x 4,332 1-bit soft mask, drawn 40 times
                       on one page: decoding must follow the drawn size, not the mask's
  form-fan-out.pdf     forms three deep, each drawing the next 100 times (10^6 leaf fills):
                       the page budget must stop it early, in time and in memory

usage: gen-heavy-fixtures.py DIR"""
import os
import sys
import zlib

import pikepdf


def huge_soft_mask(path):
    pdf = pikepdf.new()
    w, h = 34862, 4332
    row_bytes = (w + 7) // 8
    # Diagonal stripes, so that the mask is not uniform and still compresses to a few KB.
    rows = []
    for y in range(8):
        rows.append(bytes(((0xF0 >> (y % 4)) | (0x0F << (4 - y % 4)) & 0xFF) for _ in range(row_bytes)))
    raw = b"".join(rows[y % 8] for y in range(h))
    mask = pikepdf.Stream(pdf, zlib.compress(raw, 9))
    mask.Type = pikepdf.Name.XObject
    mask.Subtype = pikepdf.Name.Image
    mask.Width, mask.Height = w, h
    mask.ColorSpace = pikepdf.Name.DeviceGray
    mask.BitsPerComponent = 1
    mask.Filter = pikepdf.Name.FlateDecode
    image = pikepdf.Stream(pdf, bytes([200, 30, 30, 30, 30, 200, 30, 200, 30, 200, 200, 30]))
    image.Type = pikepdf.Name.XObject
    image.Subtype = pikepdf.Name.Image
    image.Width, image.Height = 2, 2
    image.ColorSpace = pikepdf.Name.DeviceRGB
    image.BitsPerComponent = 8
    image.SMask = mask
    ops = []
    for i in range(40):
        x, y = 20 + (i % 4) * 140, 20 + (i // 4) * 76
        ops.append("q 130 0 0 16 %d %d cm /Im0 Do Q" % (x, y))
    content = pikepdf.Stream(pdf, "\n".join(ops).encode())
    page = pikepdf.Dictionary(Type=pikepdf.Name.Page, MediaBox=[0, 0, 612, 792],
                              Resources=pikepdf.Dictionary(XObject=pikepdf.Dictionary(Im0=image)),
                              Contents=content)
    pdf.pages.append(pikepdf.Page(page))
    pdf.save(path, compress_streams=True)


def form_fan_out(path, depth=3, fan=100):
    pdf = pikepdf.new()
    leaf = pikepdf.Stream(pdf, b"0 0 1 rg 0 0 1 1 re f")
    leaf.Type = pikepdf.Name.XObject
    leaf.Subtype = pikepdf.Name.Form
    leaf.BBox = [0, 0, 1, 1]
    form = leaf
    for level in range(depth):
        ops = []
        for i in range(fan):
            ops.append("q 0.1 0 0 0.1 %.1f %.1f cm /F Do Q" % ((i % 10) * 0.1, (i // 10) * 0.1))
        outer = pikepdf.Stream(pdf, "\n".join(ops).encode())
        outer.Type = pikepdf.Name.XObject
        outer.Subtype = pikepdf.Name.Form
        outer.BBox = [0, 0, 1, 1]
        outer.Resources = pikepdf.Dictionary(XObject=pikepdf.Dictionary(F=form))
        form = outer
    content = pikepdf.Stream(pdf, b"q 500 0 0 500 50 150 cm /F Do Q")
    page = pikepdf.Dictionary(Type=pikepdf.Name.Page, MediaBox=[0, 0, 612, 792],
                              Resources=pikepdf.Dictionary(XObject=pikepdf.Dictionary(F=form)),
                              Contents=content)
    pdf.pages.append(pikepdf.Page(page))
    pdf.save(path, compress_streams=True)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    huge_soft_mask(os.path.join(out, "huge-soft-mask.pdf"))
    form_fan_out(os.path.join(out, "form-fan-out.pdf"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
