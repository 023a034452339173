#!/usr/bin/env python3
"""Writes the picture of an uncompressed BMP (40-byte header, 8 or 24 bits,
rows bottom up) in the other formats tovix reads, the same pixels top down:
  BASE.pmt  PMT, depth 24 (red, green, blue) or 8 (indexes and the palette)
  BASE.djp  DJP, depth word 24 or 0 (with the palette)
  BASE.q0   raw red, green, blue, with BASE.ipr giving its size (24 bits only)
so that each reader can be timed against the BMP reader on one picture.

usage: bmp_as.py IN.bmp OUTDIR/BASE
"""
import struct
import sys


def main():
    src, base = sys.argv[1], sys.argv[2]
    data = open(src, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    w, h, _, bits = struct.unpack_from("<iiHH", data, 18)
    if bits not in (8, 24) or w <= 0 or h <= 0 or w > 32767 or h > 32767:
        sys.exit("bmp_as.py: not a bottom-up 8- or 24-bit BMP")
    row_bytes = w * bits // 8
    stride = (row_bytes + 3) & ~3
    rows = []
    for y in range(h - 1, -1, -1):  # stored bottom up
        row = data[offset + y * stride:offset + y * stride + row_bytes]
        if bits == 24:
            swapped = bytearray(row_bytes)
            swapped[0::3], swapped[1::3], swapped[2::3] = row[2::3], row[1::3], row[0::3]
            row = bytes(swapped)
        rows.append(row)
    pixels = b"".join(rows)
    palette = b""
    if bits == 8:
        entries = data[54:offset]
        for i in range(256):
            b, g, r = entries[4 * i:4 * i + 3] if 4 * i + 3 <= len(entries) else (0, 0, 0)
            palette += bytes((r, g, b))

    depth = 24 if bits == 24 else 8
    pmt = b"Pm" + bytes((depth, 0)) + struct.pack("<HHhhHHHHI", w, h, 0, 0, 0, 0, 0, 0, 0)
    pmt += b"\0" * 20 + struct.pack("<HH", 0, 0) + b"\0" * 16
    assert len(pmt) == 64
    with open(base + ".pmt", "wb") as f:
        f.write(pmt + palette + pixels)
    with open(base + ".djp", "wb") as f:
        f.write(b"DJ505J" + struct.pack("<HHH", w, h, 24 if bits == 24 else 0) + palette + pixels)
    if bits == 24:
        with open(base + ".q0", "wb") as f:
            f.write(pixels)
        with open(base + ".ipr", "w") as f:
            f.write("%d %d 0 0\n" % (w, h))


if __name__ == "__main__":
    main()
