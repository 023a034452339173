#!/usr/bin/env python3
"""Writes the top left WIDTH x HEIGHT corner of an uncompressed BMP (40-byte
header, 8 or 24 bits, rows bottom up) as a BMP of the same kind.

usage: crop_bmp.py IN WIDTH HEIGHT OUT
"""
import struct
import sys


def main():
    src, width, height, dst = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    data = open(src, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    w, h, _, bits = struct.unpack_from("<iiHH", data, 18)
    if bits not in (8, 24) or h <= 0 or width > w or height > h:
        sys.exit("crop_bmp.py: not a bottom-up 8- or 24-bit BMP of that size")
    stride = (w * bits // 8 + 3) & ~3
    out_stride = (width * bits // 8 + 3) & ~3
    palette = data[54:offset]
    rows = []
    for y in range(h - height, h):  # stored bottom up: the top rows are the last
        start = offset + y * stride
        row = data[start:start + width * bits // 8]
        rows.append(row + b"\0" * (out_stride - len(row)))
    pixels = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(palette) + len(pixels), 0, 0, 54 + len(palette))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 0, 0, 0, 0)
    with open(dst, "wb") as f:
        f.write(header + info + palette + pixels)


if __name__ == "__main__":
    main()
