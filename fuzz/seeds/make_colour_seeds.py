#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_icc, fuzz_function and fuzz_mesh (small hand-built files)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def s15(v):
    return struct.pack('>i', int(round(v * 65536)))


def xyz_tag(x, y, z):
    return b'XYZ ' + b'\0' * 4 + s15(x) + s15(y) + s15(z)


def curv_gamma(g):
    return b'curv' + b'\0' * 4 + struct.pack('>IH', 1, int(g * 256)) + b'\0\0'


def curv_table(values):
    return b'curv' + b'\0' * 4 + struct.pack('>I', len(values)) + b''.join(
        struct.pack('>H', v) for v in values) + (b'\0\0' if len(values) % 2 else b'')


def para(function, params):
    return b'para' + b'\0' * 4 + struct.pack('>HH', function, 0) + b''.join(s15(p) for p in params)


def profile(space, pcs, tags):
    """tags: list of (signature, bytes); identical byte strings share one offset."""
    header = bytearray(128)
    header[8] = 4 if any(t[1][:4] in (b'mAB ', b'para') for t in tags) else 2
    header[12:16] = b'mntr' if space != b'CMYK' else b'prtr'
    header[16:20] = space
    header[20:24] = pcs
    header[36:40] = b'acsp'
    header[68:80] = s15(0.9642) + s15(1.0) + s15(0.8249)
    table = struct.pack('>I', len(tags))
    data = b''
    offsets = {}
    start = 128 + 4 + 12 * len(tags)
    for sig, body in tags:
        if body not in offsets:
            offsets[body] = start + len(data)
            data += body + b'\0' * (-len(body) % 4)
        table += sig + struct.pack('>II', offsets[body], len(body))
    out = bytearray(header) + table + data
    out[0:4] = struct.pack('>I', len(out))
    return bytes(out)


def mft2(inputs, outputs, grid, entries, clut):
    body = b'mft2' + b'\0' * 4 + bytes([inputs, outputs, grid, 0])
    body += s15(1) + s15(0) + s15(0) + s15(0) + s15(1) + s15(0) + s15(0) + s15(0) + s15(1)
    body += struct.pack('>HH', entries, entries)
    ramp = b''.join(struct.pack('>H', int(i * 65535 / (entries - 1))) for i in range(entries))
    body += ramp * inputs
    body += b''.join(struct.pack('>H', v) for v in clut)
    body += ramp * outputs
    return body


def mft1(inputs, outputs, grid, clut):
    body = b'mft1' + b'\0' * 4 + bytes([inputs, outputs, grid, 0])
    body += s15(1) + s15(0) + s15(0) + s15(0) + s15(1) + s15(0) + s15(0) + s15(0) + s15(1)
    ramp = bytes(range(256))
    return body + ramp * inputs + bytes(clut) + ramp * outputs


def lut_atob(inputs, grid, clut):
    curve = curv_gamma(1.0)
    b_curves = curve * 3
    a_curves = curve * inputs
    clut_body = bytes([grid] * inputs + [0] * (16 - inputs)) + bytes([2, 0, 0, 0]) + b''.join(
        struct.pack('>H', v) for v in clut)
    header_len = 32
    b_off = header_len
    clut_off = b_off + len(b_curves)
    a_off = clut_off + len(clut_body) + (-len(clut_body) % 4)
    body = b'mAB ' + b'\0' * 4 + bytes([inputs, 3, 0, 0])
    body += struct.pack('>IIIII', b_off, 0, 0, clut_off, a_off)
    body += b_curves + clut_body + b'\0' * (-len(clut_body) % 4) + a_curves
    return body


def cmyk_clut(grid, scale):
    values = []
    n = grid ** 4
    for i in range(n):
        ink = sum((i // grid ** k) % grid for k in range(4))
        values += [max(0, scale - ink * scale // (4 * (grid - 1))), scale // 2, scale // 2]
    return values


def write(folder, name, data):
    os.makedirs(os.path.join(HERE, folder), exist_ok=True)
    with open(os.path.join(HERE, folder, name), 'wb') as f:
        f.write(data)


def icc_seeds():
    d50 = xyz_tag(0.9642, 1.0, 0.8249)
    write('fuzz_icc', 'gray_gamma.icc', profile(b'GRAY', b'XYZ ', [(b'wtpt', d50), (b'kTRC', curv_gamma(2.2))]))
    trc = curv_table([int((i / 15) ** 2.2 * 65535) for i in range(16)])
    write('fuzz_icc', 'rgb_matrix_table.icc', profile(b'RGB ', b'XYZ ', [
        (b'wtpt', d50), (b'rXYZ', xyz_tag(0.4361, 0.2225, 0.0139)),
        (b'gXYZ', xyz_tag(0.3851, 0.7169, 0.0971)), (b'bXYZ', xyz_tag(0.1431, 0.0606, 0.7141)),
        (b'rTRC', trc), (b'gTRC', trc), (b'bTRC', trc)]))
    srgb_curve = para(3, [2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045])
    write('fuzz_icc', 'rgb_parametric.icc', profile(b'RGB ', b'XYZ ', [
        (b'wtpt', d50), (b'rXYZ', xyz_tag(0.4361, 0.2225, 0.0139)),
        (b'gXYZ', xyz_tag(0.3851, 0.7169, 0.0971)), (b'bXYZ', xyz_tag(0.1431, 0.0606, 0.7141)),
        (b'rTRC', srgb_curve), (b'gTRC', srgb_curve), (b'bTRC', srgb_curve)]))
    a2b = mft2(4, 3, 3, 16, cmyk_clut(3, 65535))
    b2a = mft2(3, 4, 2, 2, [0] * (8 * 4))
    write('fuzz_icc', 'cmyk_lut16_lab.icc', profile(b'CMYK', b'Lab ', [
        (b'wtpt', d50), (b'A2B0', a2b), (b'A2B1', a2b), (b'B2A0', b2a)]))
    write('fuzz_icc', 'cmyk_lut8.icc', profile(b'CMYK', b'Lab ', [
        (b'wtpt', d50), (b'A2B0', mft1(4, 3, 2, cmyk_clut(2, 255)))]))
    write('fuzz_icc', 'cmyk_lutatob.icc', profile(b'CMYK', b'XYZ ', [
        (b'wtpt', d50), (b'A2B0', lut_atob(4, 3, cmyk_clut(3, 30000)))]))


def function_seeds():
    # kind, inputs, outputs, Domain/Range bytes ... (see fuzz_function.cpp)
    write('fuzz_function', 'sampled.bin', bytes([0, 1, 2, 128, 144, 128, 144, 128, 144, 3, 5, 0, 0, 16])
          + bytes(range(0, 256, 16)))
    write('fuzz_function', 'exponential.bin', bytes([1, 0, 2, 128, 144, 128, 144, 128, 144, 128, 128, 144, 144, 160]))
    program = b'{ dup 0.5 gt { 2 mul 1 sub } { 1 exch sub } ifelse 3 copy pop pop }'
    write('fuzz_function', 'calculator.bin', bytes([3, 0, 0, 128, 144, 128, 144, len(program) // 2]) + program)
    write('fuzz_function', 'stitching.bin', bytes([2, 0, 0, 128, 144, 128, 144, 1,
                                                   1, 0, 0, 128, 144, 128, 144, 128, 144, 144,
                                                   1, 0, 0, 128, 144, 128, 144, 144, 128, 144,
                                                   136, 128, 144, 144, 128]))


def mesh_seeds():
    header = bytes([3, 3, 3, 2, 1 | 8, 2]) + bytes([100, 140, 100, 140, 100, 104, 100, 104, 100, 104])
    tri = b''
    for flag, x, y, r, g, b in [(0, 0, 0, 255, 0, 0), (0, 200, 0, 0, 255, 0), (0, 0, 200, 0, 0, 255),
                                (1, 200, 200, 255, 255, 255), (2, 100, 250, 0, 0, 0)]:
        tri += bytes([flag, x, y, r, g, b])
    write('fuzz_mesh', 'freeform.bin', header + tri)
    write('fuzz_mesh', 'lattice.bin', bytes([4]) + header[1:] + bytes(
        [v for row in range(3) for col in range(2) for v in (col * 100, row * 100, row * 80, 0, 0)]))
    patch = bytes([0]) + bytes(v for k in range(12) for v in (k * 20 % 240, k * 37 % 240)) + bytes([0, 0, 0, 90, 90, 90, 180, 180, 180, 255, 255, 255])
    write('fuzz_mesh', 'coons.bin', bytes([5]) + header[1:] + patch + bytes([2]) + bytes(range(16)) + bytes([9, 9, 9, 99, 99, 99]))
    write('fuzz_mesh', 'tensor.bin', bytes([6]) + header[1:] + patch + bytes(range(0, 80, 10)))
    write('fuzz_mesh', 'radial_cones.bin', bytes([2, 3, 3, 2, 1 | 4 | 8 | 16, 2, 100, 100, 120, 180, 100, 120, 100, 104, 100, 104]))


if __name__ == '__main__':
    icc_seeds()
    function_seeds()
    mesh_seeds()
