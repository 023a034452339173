#!/usr/bin/env python3
"""Writes the sample images in examples/, one of each input family Tovix reads.

The picture is drawn here from scratch: a sky gradient, a sun, hills and a
house, 96 x 64 pixels. Run from the repository root: tools/make_examples.py
"""
import math
import os
import struct

W, H = 96, 64


def pixel(x, y):
    """The sample picture as 8-bit red, green, blue."""
    # sky: blue at the top fading to pale near the horizon
    t = y / (H - 1)
    r, g, b = int(40 + 150 * t), int(90 + 120 * t), int(200 + 40 * t)
    # sun
    if (x - 72) ** 2 + (y - 14) ** 2 <= 81:
        r, g, b = 250, 220, 60
    # hills
    hill = 42 + 6 * math.sin(x / 9.0) + 3 * math.sin(x / 3.7)
    if y >= hill:
        shade = min(1.0, (y - hill) / 20.0)
        r, g, b = int(40 + 30 * shade), int(150 - 50 * shade), int(50 + 10 * shade)
    # house: wall, roof, door
    if 18 <= x < 40 and 38 <= y < 54:
        r, g, b = 230, 225, 210
        if 26 <= x < 32 and 45 <= y < 54:
            r, g, b = 120, 70, 30
    if 28 - (y - 26) <= x <= 29 + (y - 26) and 26 <= y < 38 and 16 <= x < 42:
        r, g, b = 180, 40, 40
    return r, g, b


PIXELS = [[pixel(x, y) for x in range(W)] for y in range(H)]


def palette_of(rows, count):
    """A palette of at most `count` colours (the most frequent ones after
    reducing to 4 bits per component) and every pixel's nearest index."""
    freq = {}
    for row in rows:
        for r, g, b in row:
            key = (r >> 4, g >> 4, b >> 4)
            freq[key] = freq.get(key, 0) + 1
    ranked = sorted(freq, key=lambda k: (-freq[k], k))
    # frequent colours first, but each far enough from those already taken,
    # so that small features (the roof, the door) keep a colour of their own
    chosen = []
    for k in ranked:
        if len(chosen) < count and all(sum((a - b) ** 2 for a, b in zip(k, c)) > 8 for c in chosen):
            chosen.append(k)
    for k in ranked:
        if len(chosen) < count and k not in chosen:
            chosen.append(k)
    pal = [(r * 17, g * 17, b * 17) for r, g, b in chosen]
    while len(pal) < count:
        pal.append((0, 0, 0))

    def nearest(c):
        return min(range(len(chosen)), key=lambda i: sum((a - b) ** 2 for a, b in zip(c, pal[i])))

    idx = [[nearest(c) for c in row] for row in rows]
    return pal, idx


def bmp(path, depth):
    if depth == 24:
        stride = (W * 3 + 3) & ~3
        pal_bytes = b""
        rows = []
        for y in range(H):
            row = b"".join(bytes((b, g, r)) for r, g, b in PIXELS[y])
            rows.append(row + b"\0" * (stride - len(row)))
    else:
        pal, idx = palette_of(PIXELS, 1 << depth)
        pal_bytes = b"".join(bytes((b, g, r, 0)) for r, g, b in pal)
        stride = ((W if depth == 8 else (W + 1) // 2) + 3) & ~3
        rows = []
        for y in range(H):
            if depth == 8:
                row = bytes(idx[y])
            else:
                row = bytes((idx[y][x] << 4) | (idx[y][x + 1] if x + 1 < W else 0) for x in range(0, W, 2))
            rows.append(row + b"\0" * (stride - len(row)))
    data = b"".join(reversed(rows))  # bottom row first
    offset = 14 + 40 + len(pal_bytes)
    header = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, depth, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pal_bytes + data)


def raw_rgb(path, info_path):
    with open(path, "wb") as f:
        for row in PIXELS:
            f.write(b"".join(bytes(c) for c in row))
    with open(info_path, "w") as f:
        f.write(f"{W} {H} 0 0\n")


def pmt(path):
    pal, idx = palette_of(PIXELS, 256)
    comment = b"Tovix sample picture: a house on the hills"
    author = b"Tovix".ljust(19, b"\0")
    date = (2026 - 1980) << 9 | 12 << 5 | 20
    time = 12 << 11 | 0 << 5 | 0
    comment_offset = 64 + 768 + W * H
    header = b"Pm" + bytes((8, 0)) + struct.pack("<HHhhHHHHI", W, H, 0, 0, 0, 0, 1, 1, comment_offset)
    header += author + b"\0" + struct.pack("<HH", time, date) + b"\0" * 16
    assert len(header) == 64
    with open(path, "wb") as f:
        f.write(header)
        f.write(b"".join(bytes(c) for c in pal))
        f.write(b"".join(bytes(row) for row in idx))
        f.write(comment + b"\0")


def djp(path):
    with open(path, "wb") as f:
        f.write(b"DJ505J" + struct.pack("<HHH", W, H, 24))
        for row in PIXELS:
            f.write(b"".join(bytes(c) for c in row))


def main():
    os.makedirs("examples", exist_ok=True)
    bmp("examples/house.bmp", 24)
    bmp("examples/house8.bmp", 8)
    bmp("examples/house4.bmp", 4)
    raw_rgb("examples/house.q0", "examples/house.ipr")
    pmt("examples/house.pmt")
    djp("examples/house.djp")


if __name__ == "__main__":
    main()
