#!/usr/bin/python3
"""Writes the PNG fixtures under tests/data/png/ and their equivalent BMPs.

Each NAME.png is written by ImageMagick 6 (/usr/bin/convert) or PIL (Debian's
/usr/bin/python3, PIL 9.4) from a pattern drawn here; where neither tool writes
a chunk, a chunk is put into a tool's file by insert_chunk() below and the
README says so. Every file is then read back twice, by PIL and by the small
decoder in this file (chunks, CRCs, inflate, unfilter, Adam7), and both must
give the pattern that was drawn.

Beside a PNG that a 40-byte BMP can stand for (no oFFs in pixels, no text),
NAME.bmp is that BMP: uncompressed, 4, 8 or 24 bits, with the pixels the PNG
rules of tovix give (palette kept, grey levels as a palette, 16-bit samples cut
to their top 8 bits, alpha composited over bKGD or black with
(c*a + b*(255-a) + 127) // 255), and the pHYs values as its densities. The
BMP's palette always has 2^bits entries, as the BMP reader reads that many.

tests/data/png/README.md lists every file with the command that made it and
what the chunk reader found in it. Run from the repository root through
tools/make_png_fixtures.sh.
"""
import io
import os
import shlex
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image
from PIL.PngImagePlugin import PngInfo

IM = "/usr/bin/convert"  # elsewhere on the PATH "convert" may be something else
OUT = "tests/data/png"
BAD = OUT + "/bad"
# IM writes the file's dates as tEXt and tIME, and gAMA and cHRM that the
# fixtures do not need.
IM_PLAIN = ["-define", "png:exclude-chunk=date,time,gAMA,cHRM"]
IM_NO_BKGD = ["-define", "png:exclude-chunk=date,time,gAMA,cHRM,bKGD"]

# ---------------------------------------------------------------- chunks


def crc_of(ctype, data):
    return zlib.crc32(ctype + data) & 0xFFFFFFFF


def make_chunk(ctype, data):
    return struct.pack(">I", len(data)) + ctype + data + struct.pack(">I", crc_of(ctype, data))


def split_chunks(blob, check=True):
    """The chunks of a PNG as (type, data, offset of the length field)."""
    if blob[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    pos, chunks = 8, []
    while pos < len(blob):
        (n,) = struct.unpack(">I", blob[pos:pos + 4])
        ctype, data = blob[pos + 4:pos + 8], blob[pos + 8:pos + 8 + n]
        (crc,) = struct.unpack(">I", blob[pos + 8 + n:pos + 12 + n])
        if check and crc != crc_of(ctype, data):
            raise ValueError("bad CRC in " + ctype.decode())
        chunks.append((ctype, data, pos))
        pos += 12 + n
    return chunks


def join_chunks(chunks):
    return b"\x89PNG\r\n\x1a\n" + b"".join(make_chunk(t, d) for t, d, *_ in chunks)


def insert_chunk(blob, ctype, data, before=b"IDAT"):
    """A copy of a PNG with one more chunk in front of the first `before` chunk."""
    chunks = split_chunks(blob)
    at = next(i for i, c in enumerate(chunks) if c[0] == before)
    return join_chunks(chunks[:at] + [(ctype, data)] + chunks[at:])


def split_idat(blob, parts):
    """A copy of a PNG whose one IDAT chunk is cut into `parts` chunks."""
    chunks = split_chunks(blob)
    at = next(i for i, c in enumerate(chunks) if c[0] == b"IDAT")
    data = chunks[at][1]
    step = -(-len(data) // parts)
    pieces = [(b"IDAT", data[k:k + step]) for k in range(0, len(data), step)]
    return join_chunks(chunks[:at] + pieces + chunks[at + 1:])


# ---------------------------------------------------------------- inspection

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def latin1(b):
    return b.decode("latin-1")


def inspect(blob):
    """What a PNG holds, read chunk by chunk."""
    info = {"texts": [], "idat": 0, "other": []}
    seen_idat = False
    for ctype, data, _ in split_chunks(blob):
        if ctype == b"IHDR":
            w, h, depth, ct, comp, filt, il = struct.unpack(">IIBBBBB", data)
            info.update(width=w, height=h, depth=depth, ct=ct, interlace=il)
        elif ctype == b"PLTE":
            info["plte"] = [tuple(data[k:k + 3]) for k in range(0, len(data), 3)]
        elif ctype == b"tRNS":
            if info["ct"] == 3:
                info["trns"] = list(data)
            else:
                info["trns"] = struct.unpack(">%dH" % (len(data) // 2), data)
        elif ctype == b"bKGD":
            info["bkgd"] = data[0] if info["ct"] == 3 else struct.unpack(">%dH" % (len(data) // 2), data)
        elif ctype == b"pHYs":
            info["phys"] = struct.unpack(">IIB", data)
        elif ctype == b"oFFs":
            info["offs"] = struct.unpack(">iiB", data)
        elif ctype == b"IDAT":
            info["idat"] += 1
            seen_idat = True
        elif ctype == b"tEXt":
            key, text = data.split(b"\0", 1)
            info["texts"].append(("tEXt", latin1(key), text, seen_idat))
        elif ctype == b"zTXt":
            key, rest = data.split(b"\0", 1)
            info["texts"].append(("zTXt", latin1(key), zlib.decompress(rest[1:]), seen_idat))
        elif ctype == b"iTXt":
            key, rest = data.split(b"\0", 1)
            flag, _method = rest[0], rest[1]
            _lang, rest = rest[2:].split(b"\0", 1)
            _tkey, text = rest.split(b"\0", 1)
            info["texts"].append(("iTXt" + ("(z)" if flag else ""), latin1(key),
                                  zlib.decompress(text) if flag else text, seen_idat))
        elif ctype != b"IEND":
            info["other"].append(ctype.decode())
    return info


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(raw, pos, rows, rowbytes, bpp):
    """The rows of one pass, filters undone; returns them and the next offset."""
    out, prev = [], bytearray(rowbytes)
    for _ in range(rows):
        ftype = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + rowbytes])
        pos += 1 + rowbytes
        for i in range(rowbytes):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], (prev[i - bpp] if i >= bpp else 0)
            if ftype == 1:
                line[i] = (line[i] + a) & 255
            elif ftype == 2:
                line[i] = (line[i] + b) & 255
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                line[i] = (line[i] + paeth(a, b, c)) & 255
            elif ftype != 0:
                raise ValueError("filter type %d" % ftype)
        out.append(bytes(line))
        prev = line
    return out, pos


def samples_of(line, count, depth):
    if depth == 16:
        return list(struct.unpack(">%dH" % count, line[:2 * count]))
    if depth == 8:
        return list(line[:count])
    per, mask = 8 // depth, (1 << depth) - 1
    return [(line[k // per] >> (8 - depth * (k % per + 1))) & mask for k in range(count)]


def decode(blob):
    """The image of a PNG as rows of sample tuples at the file's own depth."""
    info = inspect(blob)
    w, h, depth, ct = info["width"], info["height"], info["depth"], info["ct"]
    nch = CHANNELS[ct]
    raw = zlib.decompress(b"".join(d for t, d, _ in split_chunks(blob) if t == b"IDAT"))
    bpp = max(1, nch * depth // 8)
    img = [[None] * w for _ in range(h)]
    passes = ADAM7 if info["interlace"] else [(0, 0, 1, 1)]
    pos = 0
    for x0, y0, dx, dy in passes:
        pw = (w - x0 + dx - 1) // dx if w > x0 else 0
        ph = (h - y0 + dy - 1) // dy if h > y0 else 0
        if pw == 0 or ph == 0:
            continue
        rows, pos = unfilter(raw, pos, ph, (pw * nch * depth + 7) // 8, bpp)
        for j, line in enumerate(rows):
            s = samples_of(line, pw * nch, depth)
            for i in range(pw):
                img[y0 + j * dy][x0 + i * dx] = tuple(s[i * nch:(i + 1) * nch])
    if pos != len(raw):
        raise ValueError("%d bytes after the image data" % (len(raw) - pos))
    return info, img


def pil_view(info, img):
    """What PIL 9.4 gives for these samples: its mode and pixel values."""
    depth, ct = info["depth"], info["ct"]
    top = (lambda v: v >> 8) if depth == 16 else (lambda v: v)
    flat = [p for row in img for p in row]
    if ct == 3:
        return "P", [p[0] for p in flat]
    if ct == 0 and depth == 1:
        return "1", [p[0] * 255 for p in flat]
    if ct == 0 and depth < 8:
        return "L", [p[0] * 255 // ((1 << depth) - 1) for p in flat]
    if ct == 0:
        return ("I", [p[0] for p in flat]) if depth == 16 else ("L", [p[0] for p in flat])
    if ct == 4 and depth == 16:  # PIL opens 16-bit grey+alpha as RGBA
        return "RGBA", [(top(p[0]),) * 3 + (top(p[1]),) for p in flat]
    mode = {2: "RGB", 4: "LA", 6: "RGBA"}[ct]
    return mode, [tuple(top(v) for v in p) for p in flat]


def check_with_pil(path, info, img):
    """PIL must decode the file to the same pixels as decode()."""
    with Image.open(path) as im:
        im.load()
        mode, want = pil_view(info, img)
        got = list(im.getdata())
        if im.mode != mode or got != want:
            raise ValueError("%s: PIL reads mode %s, other pixels" % (path, im.mode))
        if mode == "P":
            pal = im.getpalette()[:3 * len(info["plte"])]
            if [tuple(pal[k:k + 3]) for k in range(0, len(pal), 3)] != info["plte"]:
                raise ValueError(path + ": PIL reads another palette")


# ---------------------------------------------------------------- the rules of tovix


def composite(c, a, b):
    return (c * a + b * (255 - a) + 127) // 255


def reference_bmp(info, img):
    """The BMP that tovix's PNG rules make of this image: (bits, palette, rows)."""
    depth, ct = info["depth"], info["ct"]
    top = (lambda v: v >> 8) if depth == 16 else (lambda v: v)
    if ct == 3:
        bits = 4 if len(info["plte"]) <= 16 else 8
        pal = info["plte"] + [(0, 0, 0)] * ((1 << bits) - len(info["plte"]))
        return bits, pal, [[p[0] for p in row] for row in img]
    bkgd = info.get("bkgd")
    trns = info.get("trns")
    if ct in (0, 4):
        if depth < 8:
            if trns is not None:
                raise ValueError("no rule written here for sub-byte grey with tRNS")
            levels = [v * 255 // ((1 << depth) - 1) for v in range(1 << depth)]
            pal = [(v, v, v) for v in levels] + [(0, 0, 0)] * (16 - len(levels))
            return 4, pal, [[p[0] for p in row] for row in img]
        b = top(bkgd[0]) if bkgd else 0

        def grey(p):
            if ct == 4:
                return composite(top(p[0]), top(p[1]), b)
            if trns is not None and p[0] == trns[0]:  # tRNS matches the full sample
                return b
            return top(p[0])
        return 8, [(i, i, i) for i in range(256)], [[grey(p) for p in row] for row in img]
    bg = tuple(top(v) for v in bkgd) if bkgd else (0, 0, 0)

    def rgb(p):
        if ct == 6:
            return tuple(composite(top(p[k]), top(p[3]), bg[k]) for k in range(3))
        if trns is not None and tuple(p) == tuple(trns):
            return bg
        return tuple(top(v) for v in p)
    return 24, None, [[rgb(p) for p in row] for row in img]


# ---------------------------------------------------------------- BMP


def write_bmp4(path, pal, rows, ppm):
    """A 4-bit BMP: PIL writes palette images only with 8 bits."""
    w, h = len(rows[0]), len(rows)
    stride = ((w * 4 + 7) // 8 + 3) & ~3
    body = b""
    for row in reversed(rows):
        line = bytearray(stride)
        for x, v in enumerate(row):
            line[x // 2] |= v << (4 if x % 2 == 0 else 0)
        body += bytes(line)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in pal)
    offset = 14 + 40 + len(palette)
    head = b"BM" + struct.pack("<IHHI", offset + len(body), 0, 0, offset)
    head += struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 0, len(body), ppm[0], ppm[1], 16, 16)
    with open(path, "wb") as f:
        f.write(head + palette + body)
    return "own 4-bit BMP writer (write_bmp4) from the decoded indexes"


def pil_dpi(ppm):
    # PIL writes int(dpi * 39.3701 + 0.5) pixels per metre.
    return tuple(v / 39.3701 for v in ppm)


def write_bmp(path, bits, pal, rows, ppm):
    """Writes the reference BMP; returns how it was written."""
    if bits == 4:
        return write_bmp4(path, pal, rows, ppm)
    w, h = len(rows[0]), len(rows)
    if bits == 8 and pal == [(i, i, i) for i in range(256)]:
        im = Image.frombytes("L", (w, h), bytes(v for row in rows for v in row))
        how = "PIL: Image.frombytes('L', ...).save(NAME.bmp, dpi=...)"
    elif bits == 8:
        im = Image.frombytes("P", (w, h), bytes(v for row in rows for v in row))
        im.putpalette(bytes(c for e in pal for c in e))
        how = "PIL: Image.frombytes('P', ...) with the 256-entry palette, .save(NAME.bmp, dpi=...)"
    else:
        im = Image.frombytes("RGB", (w, h), bytes(c for row in rows for p in row for c in p))
        how = "PIL: Image.frombytes('RGB', ...).save(NAME.bmp, dpi=...)"
    im.save(path, format="BMP", dpi=pil_dpi(ppm))
    return how


def parse_bmp(blob):
    """The header fields, palette and pixel rows (top first) of an uncompressed BMP."""
    if blob[:2] != b"BM":
        raise ValueError("no BM")
    (offset,) = struct.unpack("<I", blob[10:14])
    hsize, w, h, planes, bits, comp, _size, xppm, yppm, _used, _imp = struct.unpack("<IiiHHIIiiII", blob[14:54])
    if hsize != 40 or planes != 1 or comp != 0 or bits not in (4, 8, 24) or h <= 0:
        raise ValueError("header %d, bits %d, compression %d" % (hsize, bits, comp))
    pal = None
    if bits <= 8:
        if offset < 54 + 4 * (1 << bits):
            raise ValueError("palette shorter than %d entries" % (1 << bits))
        pal = [tuple(blob[54 + 4 * i:57 + 4 * i][::-1]) for i in range(1 << bits)]
    stride = ((w * bits + 7) // 8 + 3) & ~3
    if len(blob) != offset + stride * h:
        raise ValueError("file size")
    rows = []
    for y in range(h):
        line = blob[offset + (h - 1 - y) * stride:offset + (h - y) * stride]
        if bits == 4:
            rows.append([(line[x // 2] >> (4 if x % 2 == 0 else 0)) & 15 for x in range(w)])
        elif bits == 8:
            rows.append(list(line[:w]))
        else:
            rows.append([tuple(line[3 * x:3 * x + 3][::-1]) for x in range(w)])
    return {"bits": bits, "width": w, "height": h, "ppm": (xppm, yppm), "palette": pal, "rows": rows}


# ---------------------------------------------------------------- patterns


def grey_levels(w, h, depth):
    m = (1 << depth) - 1
    g = [[(x * 3 + y * 5 + (x * y) // 4) % (m + 1) for x in range(w)] for y in range(h)]
    g[0][0], g[h - 1][w - 1] = 0, m
    return g


def grey16(w, h, phase=0):
    # Low bytes on both sides of 0x80: keeping the top 8 bits and rounding differ.
    # Neighbours in pairs share their top byte and differ below it.
    lows = [0xFF, 0x80, 0x7F, 0x00, 0x01, 0xFE]
    return [[(((x // 2) * 23 + y * 41 + phase) % 256) << 8 | lows[(x + 2 * y + phase) % 6] for x in range(w)]
            for y in range(h)]


def rgb8(w, h):
    return [[((x * 19 + y * 7) % 256, (x * 5 + y * 31 + 80) % 256, (x * y * 3 + 200) % 256)
             for x in range(w)] for y in range(h)]


def rgb16(w, h):
    a, b, c = grey16(w, h, 0), grey16(w, h, 1), grey16(w, h, 4)
    return [[(a[y][x], b[y][x], c[y][x]) for x in range(w)] for y in range(h)]


def alpha8(w, h):
    # Every row holds fully transparent and fully opaque pixels and others between.
    return [[[0, 255, 1, 254, 128, 127][x] if x < 6 else (x * 53 + y * 97) % 256 for x in range(w)]
            for y in range(h)]


def alpha16(w, h):
    lows = [0x00, 0xFF, 0x80, 0x7F]
    return [[(a << 8 | lows[(x + y) % 4]) if 0 < a < 255 else a * 257 for x, a in enumerate(row)]
            for y, row in enumerate(alpha8(w, h))]


def palette(n):
    return [((i * 67 + 13) % 256, (i * 151 + 7) % 256, (i * 29 + 101) % 256) for i in range(n)]


def indexes(w, h, n):
    return [[((x + y * w) * 7) % n for x in range(w)] for y in range(h)]


def pil_image(mode, rows):
    w, h = len(rows[0]), len(rows)
    if mode == "I;16":
        return Image.frombytes("I;16", (w, h), b"".join(struct.pack("<H", v) for row in rows for v in row))
    flat = [c for row in rows for p in row for c in (p if isinstance(p, tuple) else (p,))]
    if mode == "1":
        return Image.frombytes("L", (w, h), bytes(v * 255 for v in flat)).convert("1")
    return Image.frombytes(mode, (w, h), bytes(flat))


def pal_image(w, h, n):
    im = pil_image("P", indexes(w, h, n))
    im.putpalette(bytes(c for e in palette(n) for c in e))
    return im


def write_pam(path, rows, depth, tupltype):
    """A netpbm PAM file, the form in which IM is given 16-bit and alpha patterns."""
    w, h = len(rows[0]), len(rows)
    chans = {"GRAYSCALE": 1, "GRAYSCALE_ALPHA": 2, "RGB": 3, "RGB_ALPHA": 4}[tupltype]
    fmt = ">%dH" if depth == 16 else "%dB"
    flat = [c for row in rows for p in row for c in (p if isinstance(p, tuple) else (p,))]
    head = "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n" % (
        w, h, chans, (1 << depth) - 1, tupltype)
    with open(path, "wb") as f:
        f.write(head.encode() + struct.pack(fmt % len(flat), *flat))


def zip2(a, b):
    return [[tuple(p if isinstance(p, tuple) else (p,)) + (q,) for p, q in zip(r, s)] for r, s in zip(a, b)]


# ---------------------------------------------------------------- the fixtures


class Fixtures:
    def __init__(self, tmp):
        self.tmp = tmp
        self.lines = []
        self.four_bit = []

    def src(self, name):
        return os.path.join(self.tmp, name)

    def im(self, name, args, inputs=()):
        """Runs IM; returns the command as it reads in the README."""
        subprocess.run([IM] + [self.src(a) if a in inputs else a for a in args] + [OUT + "/" + name + ".png"],
                       check=True)
        return "`convert " + " ".join(shlex.quote(a) for a in args) + " " + name + ".png`"

    def pil(self, name, code, env):
        """Runs one line of PIL code with `out` naming the file; returns the line."""
        out = OUT + "/" + name + ".png"
        exec(code, dict(env, Image=Image, PngInfo=PngInfo, out=out))
        return "PIL: `" + code + "`"

    def add(self, name, made_by, truth, want, bmp=True, meta=None):
        """Checks NAME.png against what was drawn and what it should hold, writes NAME.bmp."""
        path = OUT + "/" + name + ".png"
        blob = open(path, "rb").read()
        info, img = decode(blob)
        check_with_pil(path, info, img)
        for key, value in want.items():
            got = info.get(key)
            if key == "plte":
                got = len(got) if got else None
            if key == "texts":
                got = [(k, key_, text_of(k, text)) for k, key_, text, _after in got]
            if got != value:
                raise ValueError("%s: %s is %r, wanted %r" % (name, key, got, value))
        if truth is not None:
            seen = [[tuple(info["plte"][p[0]]) if info["ct"] == 3 else p for p in row] for row in img]
            if seen != truth:
                raise ValueError(name + ": the pixels are not the pattern that was drawn")
        line = "- `%s.png` (%d bytes): %s. Holds %s." % (name, len(blob), made_by, describe(info))
        if bmp:
            bits, pal, rows = reference_bmp(info, img)
            ppm = info["phys"][:2] if "phys" in info else (0, 0)
            how = write_bmp(OUT + "/" + name + ".bmp", bits, pal, rows, ppm)
            got = parse_bmp(open(OUT + "/" + name + ".bmp", "rb").read())
            if (got["bits"], got["palette"], got["rows"], got["ppm"]) != (bits, pal, rows, tuple(ppm)):
                raise ValueError(name + ".bmp does not hold the reference image")
            line += " `%s.bmp`: %d-bit, densities %d x %d, by %s." % (name, bits, ppm[0], ppm[1], how)
            if bits == 4:
                self.four_bit.append((name, got))
        else:
            line += " No BMP: " + meta + "."
        self.lines.append(line)


def text_of(kind, text):
    """A text chunk's text: Latin-1 in tEXt and zTXt, UTF-8 in iTXt."""
    return text.decode("utf-8") if kind.startswith("iTXt") else latin1(text)


def im_utf8(text):
    """What IM's tEXt holds for `text`: its UTF-8 bytes, read as tEXt's Latin-1."""
    return latin1(text.encode("utf-8"))


def printable(text):
    return "".join(ch if ch.isprintable() else "\\x%02x" % ord(ch) for ch in text)


def describe(info):
    kind = {0: "grey", 2: "RGB", 3: "palette", 4: "grey+alpha", 6: "RGBA"}[info["ct"]]
    parts = ["%dx%d %s %d-bit%s" % (info["width"], info["height"], kind, info["depth"],
                                    ", Adam7" if info["interlace"] else "")]
    if "plte" in info:
        parts.append("PLTE %d entries" % len(info["plte"]))
    if "trns" in info:
        t = info["trns"]
        parts.append("tRNS %s" % (("%d entries" % len(t)) if info["ct"] == 3 else "=".join(
            "%d" % v for v in t) if len(t) == 1 else "(%s)" % ",".join("%d" % v for v in t)))
    if "bkgd" in info:
        b = info["bkgd"]
        parts.append("bKGD %s" % (("index %d" % b) if info["ct"] == 3 else ",".join("%d" % v for v in b)))
    if "phys" in info:
        x, y, u = info["phys"]
        parts.append("pHYs %d x %d %s" % (x, y, "per metre" if u == 1 else "unit unknown"))
    if "offs" in info:
        x, y, u = info["offs"]
        parts.append("oFFs %d, %d %s" % (x, y, "pixels" if u == 0 else "micrometres"))
    for kind_, key, text, after in info["texts"]:
        shown = "".join(ch if ch.isprintable() else "\\x%02x" % ord(ch) for ch in text_of(kind_, text))
        parts.append("%s `%s`=\"%s\" (bytes %s)%s" % (kind_, key, shown, text.hex(), " after IDAT" if after else ""))
    if info["idat"] > 1:
        parts.append("%d IDAT chunks" % info["idat"])
    if info["other"]:
        parts.append("also " + ", ".join(info["other"]))
    return "; ".join(parts)


def sjis(text):
    return text.encode("shift_jis", errors="replace").hex()


def make_all(fx):
    P = {"pil_image": pil_image, "pal_image": pal_image, "grey_levels": grey_levels, "grey16": grey16,
         "rgb8": rgb8, "alpha8": alpha8, "zip2": zip2, "struct": struct}

    def pil(name, code, truth, want, **kw):
        fx.add(name, fx.pil(name, code, P), truth, want, **kw)

    def im(name, args, inputs, truth, want, **kw):
        fx.add(name, fx.im(name, args, inputs), truth, want, **kw)

    def pal_truth(w, h, n):
        return [[palette(n)[i] for i in row] for row in indexes(w, h, n)]

    def t1(rows):
        return [[(v,) for v in row] for row in rows]

    # Sources that IM converts: grey levels as PGM, 16-bit and alpha patterns as PAM.
    for name, w, h, d in (("grey2", 15, 9, 2), ("grey4", 17, 9, 4)):
        im_ = pil_image("L", [[v * 255 // ((1 << d) - 1) for v in row] for row in grey_levels(w, h, d)])
        im_.save(fx.src(name + "-src.pgm"))
    write_pam(fx.src("grey16-src.pam"), grey16(21, 11), 16, "GRAYSCALE")
    write_pam(fx.src("rgb16-src.pam"), rgb16(25, 13), 16, "RGB")
    write_pam(fx.src("greya16-src.pam"), zip2(grey16(25, 11), alpha16(25, 11)), 16, "GRAYSCALE_ALPHA")
    write_pam(fx.src("rgba16-src.pam"), zip2(rgb16(29, 13), alpha16(29, 13)), 16, "RGB_ALPHA")
    pal_image(21, 7, 10).convert("RGB").save(fx.src("rgb-10colours.ppm"))

    # Every colour type and bit depth, not interlaced.
    pil("grey1", "pil_image('1', grey_levels(13, 7, 1)).save(out)",
        t1(grey_levels(13, 7, 1)), {"ct": 0, "depth": 1, "interlace": 0})
    im("grey2", ["grey2-src.pgm"] + IM_NO_BKGD + ["-define", "png:color-type=0", "-define", "png:bit-depth=2"],
       ["grey2-src.pgm"], t1(grey_levels(15, 9, 2)), {"ct": 0, "depth": 2, "interlace": 0})
    im("grey4", ["grey4-src.pgm"] + IM_NO_BKGD + ["-define", "png:color-type=0", "-define", "png:bit-depth=4"],
       ["grey4-src.pgm"], t1(grey_levels(17, 9, 4)), {"ct": 0, "depth": 4, "interlace": 0})
    pil("grey8", "pil_image('L', grey_levels(19, 11, 8)).save(out)",
        t1(grey_levels(19, 11, 8)), {"ct": 0, "depth": 8, "interlace": 0})
    pil("grey16", "pil_image('I;16', grey16(21, 11)).save(out)",
        t1(grey16(21, 11)), {"ct": 0, "depth": 16, "interlace": 0})
    pil("rgb8", "pil_image('RGB', rgb8(23, 13)).save(out)", rgb8(23, 13), {"ct": 2, "depth": 8, "interlace": 0})
    im("rgb16", ["rgb16-src.pam"] + IM_NO_BKGD + ["-define", "png:color-type=2", "-define", "png:bit-depth=16"],
       ["rgb16-src.pam"], rgb16(25, 13), {"ct": 2, "depth": 16, "interlace": 0})
    for name, w, h, n, d in (("pal1", 13, 7, 2, 1), ("pal2", 15, 7, 3, 2), ("pal4", 17, 9, 16, 4),
                             ("pal4_5", 13, 9, 5, 4), ("pal8_17", 19, 9, 17, 8), ("pal8_200", 40, 24, 200, 8)):
        pil(name, "pal_image(%d, %d, %d).save(out)" % (w, h, n), pal_truth(w, h, n),
            {"ct": 3, "depth": d, "interlace": 0, "plte": n})
    im("pal8_10", ["rgb-10colours.ppm"] + IM_NO_BKGD + ["-define", "png:color-type=3", "-define", "png:bit-depth=8"],
       ["rgb-10colours.ppm"], pal_truth(21, 7, 10), {"ct": 3, "depth": 8, "interlace": 0, "plte": 10})

    # Alpha: composited over bKGD where there is one, else over black.
    ga8 = zip2(grey_levels(23, 11, 8), alpha8(23, 11))
    pil("greya8", "pil_image('LA', zip2(grey_levels(23, 11, 8), alpha8(23, 11))).save(out)",
        ga8, {"ct": 4, "depth": 8, "interlace": 0, "bkgd": None})
    pil("greya8_bkgd", "i = PngInfo(); i.add(b'bKGD', struct.pack('>H', 200)); "
        "pil_image('LA', zip2(grey_levels(23, 11, 8), alpha8(23, 11))).save(out, pnginfo=i)",
        ga8, {"ct": 4, "depth": 8, "bkgd": (200,)})
    im("greya16_bkgd", ["greya16-src.pam", "-background", "#5A3C5A3C5A3C"] + IM_PLAIN +
       ["-define", "png:color-type=4", "-define", "png:bit-depth=16"], ["greya16-src.pam"],
       zip2(grey16(25, 11), alpha16(25, 11)), {"ct": 4, "depth": 16, "interlace": 0, "bkgd": (0x5A3C,)})
    rgba = zip2(rgb8(27, 13), alpha8(27, 13))
    pil("rgba8", "pil_image('RGBA', zip2(rgb8(27, 13), alpha8(27, 13))).save(out)",
        rgba, {"ct": 6, "depth": 8, "interlace": 0, "bkgd": None})
    pil("rgba8_bkgd", "i = PngInfo(); i.add(b'bKGD', struct.pack('>3H', 30, 144, 250)); "
        "pil_image('RGBA', zip2(rgb8(27, 13), alpha8(27, 13))).save(out, pnginfo=i)",
        rgba, {"ct": 6, "depth": 8, "bkgd": (30, 144, 250)})
    rgba16 = zip2(rgb16(29, 13), alpha16(29, 13))
    im("rgba16", ["rgba16-src.pam"] + IM_NO_BKGD + ["-define", "png:color-type=6", "-define", "png:bit-depth=16"],
       ["rgba16-src.pam"], rgba16, {"ct": 6, "depth": 16, "interlace": 0, "bkgd": None})
    im("rgba16_bkgd", ["rgba16-src.pam", "-background", "#12FF80017F00"] + IM_PLAIN +
       ["-define", "png:color-type=6", "-define", "png:bit-depth=16"], ["rgba16-src.pam"],
       rgba16, {"ct": 6, "depth": 16, "bkgd": (0x12FF, 0x8001, 0x7F00)})

    # tRNS: a grey or RGB colour made transparent; a palette image's alpha is ignored.
    g8 = grey_levels(19, 11, 8)
    pil("grey8_trns", "pil_image('L', grey_levels(19, 11, 8)).save(out, transparency=%d)" % g8[1][1],
        t1(g8), {"ct": 0, "depth": 8, "trns": (g8[1][1],), "bkgd": None})
    pil("grey8_trns_bkgd", "i = PngInfo(); i.add(b'bKGD', struct.pack('>H', 77)); "
        "pil_image('L', grey_levels(19, 11, 8)).save(out, transparency=%d, pnginfo=i)" % g8[1][1],
        t1(g8), {"ct": 0, "depth": 8, "trns": (g8[1][1],), "bkgd": (77,)})
    # grey16 holds samples with the same top byte as the transparent one and another low byte:
    # they stay opaque.
    g16 = grey16(21, 11)
    flat16 = [v for row in g16 for v in row]
    see_through = next(v for v in flat16 if any(u >> 8 == v >> 8 and u != v for u in flat16))
    pil("grey16_trns", "i = PngInfo(); i.add(b'bKGD', struct.pack('>H', 0xC0DE)); "
        "pil_image('I;16', grey16(21, 11)).convert('I').save(out, transparency=%d, pnginfo=i)" % see_through,
        t1(g16), {"ct": 0, "depth": 16, "trns": (see_through,), "bkgd": (0xC0DE,)})
    c = rgb8(23, 13)
    pil("rgb8_trns", "pil_image('RGB', rgb8(23, 13)).save(out, transparency=%r)" % (c[2][3],),
        c, {"ct": 2, "depth": 8, "trns": c[2][3], "bkgd": None})
    pil("rgb8_trns_bkgd", "i = PngInfo(); i.add(b'bKGD', struct.pack('>3H', 250, 20, 90)); "
        "pil_image('RGB', rgb8(23, 13)).save(out, transparency=%r, pnginfo=i)" % (c[2][3],),
        c, {"ct": 2, "depth": 8, "trns": c[2][3], "bkgd": (250, 20, 90)})
    pil("pal4_trns_bkgd", "i = PngInfo(); i.add(b'bKGD', b'\\x03'); "
        "pal_image(17, 9, 12).save(out, transparency=bytes([0, 128, 255, 7]), pnginfo=i)",
        pal_truth(17, 9, 12), {"ct": 3, "depth": 4, "plte": 12, "trns": [0, 128, 255, 7], "bkgd": 3})
    pil("pal8_trns", "pal_image(19, 9, 17).save(out, transparency=bytes(range(0, 255, 15)))",
        pal_truth(19, 9, 17), {"ct": 3, "depth": 8, "plte": 17, "trns": list(range(0, 255, 15))})

    # Adam7, made by IM (PIL writes no interlaced PNG) from the files above.
    adam7 = [("grey1", {"ct": 0, "depth": 1}, t1(grey_levels(13, 7, 1))),
             ("grey2", {"ct": 0, "depth": 2}, t1(grey_levels(15, 9, 2))),
             ("grey4", {"ct": 0, "depth": 4}, t1(grey_levels(17, 9, 4))),
             ("grey8", {"ct": 0, "depth": 8}, t1(grey_levels(19, 11, 8))),
             ("grey16", {"ct": 0, "depth": 16}, t1(grey16(21, 11))),
             ("rgb8", {"ct": 2, "depth": 8}, rgb8(23, 13)),
             ("rgb16", {"ct": 2, "depth": 16}, rgb16(25, 13)),
             ("pal1", {"ct": 3, "depth": 1}, pal_truth(13, 7, 2)),
             ("pal2", {"ct": 3, "depth": 2}, pal_truth(15, 7, 3)),
             ("pal4", {"ct": 3, "depth": 4}, pal_truth(17, 9, 16)),
             ("pal8_200", {"ct": 3, "depth": 8}, pal_truth(40, 24, 200)),
             ("greya8", {"ct": 4, "depth": 8}, ga8),
             ("greya16_bkgd", {"ct": 4, "depth": 16}, zip2(grey16(25, 11), alpha16(25, 11))),
             ("rgba8_bkgd", {"ct": 6, "depth": 8}, rgba),
             ("rgba16", {"ct": 6, "depth": 16}, rgba16)]
    for base, want, truth in adam7:
        name = base + "_adam7"
        strip = IM_PLAIN if "bkgd" in base else IM_NO_BKGD
        args = [base + ".png", "-interlace", "PNG"] + strip + [
            "-define", "png:color-type=%d" % want["ct"], "-define", "png:bit-depth=%d" % want["depth"]]
        subprocess.run([IM] + [OUT + "/" + a if a == base + ".png" else a for a in args] +
                       [OUT + "/" + name + ".png"], check=True)
        fx.add(name, "`convert " + " ".join(shlex.quote(a) for a in args) + " " + name + ".png`",
               truth, dict(want, interlace=1))
    # So small that some Adam7 passes are empty.
    pil_image("RGB", rgb8(3, 3)).save(fx.src("rgb-3x3.ppm"))
    im("rgb8_adam7_3x3", ["rgb-3x3.ppm", "-interlace", "PNG"] + IM_NO_BKGD +
       ["-define", "png:color-type=2", "-define", "png:bit-depth=8"], ["rgb-3x3.ppm"],
       rgb8(3, 3), {"ct": 2, "depth": 8, "interlace": 1, "width": 3})

    # Several IDAT chunks: the same image data cut in three.
    blob = split_idat(open(OUT + "/rgb8.png", "rb").read(), 3)
    open(OUT + "/rgb8_3idat.png", "wb").write(blob)
    fx.add("rgb8_3idat", "`rgb8.png` with its IDAT cut into 3 chunks by split_idat()", rgb8(23, 13),
           {"idat": 3})

    # Densities and position.
    pil("phys_metre", "pil_image('RGB', rgb8(23, 13)).save(out, dpi=(3780 * 0.0254, 2835 * 0.0254))",
        rgb8(23, 13), {"phys": (3780, 2835, 1)})
    im("phys_unknown", ["rgb-10colours.ppm", "-units", "Undefined", "-density", "2x1"] + IM_NO_BKGD +
       ["-define", "png:color-type=2"], ["rgb-10colours.ppm"], pal_truth(21, 7, 10),
       {"ct": 2, "phys": (2, 1, 0)})
    base = open(OUT + "/rgb8.png", "rb").read()
    open(OUT + "/offs_pixels.png", "wb").write(insert_chunk(base, b"oFFs", struct.pack(">iiB", 12, 34, 0)))
    fx.add("offs_pixels", "`rgb8.png` with oFFs (12, 34, unit 0) put in by insert_chunk() (IM 6.9.11 writes its "
           "page offset as caNv, not oFFs; PIL drops an oFFs given through PngInfo)", rgb8(23, 13),
           {"offs": (12, 34, 0)}, bmp=False, meta="the position is (12, 34), which a BMP cannot carry")
    open(OUT + "/offs_micrometre.png", "wb").write(
        insert_chunk(base, b"oFFs", struct.pack(">iiB", 1200, 3400, 1)))
    fx.add("offs_micrometre", "`rgb8.png` with oFFs (1200, 3400, unit 1) put in by insert_chunk(); "
           "no screen position comes from it", rgb8(23, 13), {"offs": (1200, 3400, 1)})

    # Text chunks. Comment and Author, as PIL writes them and as IM does.
    texts = [
        ("text_latin1", "i = PngInfo(); i.add_text('Comment', 'Café crème'); i.add_text('Author', 'Zoë'); "
         "pil_image('RGB', rgb8(23, 13)).save(out, pnginfo=i)", "Café crème", "Zoë"),
        ("text_ztxt", "i = PngInfo(); i.add_text('Comment', 'Café crème, zipped', zip=True); "
         "i.add_text('Author', 'Zoë', zip=True); pil_image('RGB', rgb8(23, 13)).save(out, pnginfo=i)",
         "Café crème, zipped", "Zoë"),
        ("text_itxt", "i = PngInfo(); i.add_itxt('Comment', '漢字テスト'); i.add_itxt('Author', 'Zoë 🙂'); "
         "pil_image('RGB', rgb8(23, 13)).save(out, pnginfo=i)", "漢字テスト", "Zoë 🙂"),
        ("text_itxt_zip", "i = PngInfo(); i.add_itxt('Comment', '漢字テスト、圧縮', 'ja', 'コメント', zip=True); "
         "i.add_itxt('Author', '山田 Ω😀', zip=True); pil_image('RGB', rgb8(23, 13)).save(out, pnginfo=i)",
         "漢字テスト、圧縮", "山田 Ω😀"),
    ]
    for (name, code, comment, author), kinds in zip(texts, (("tEXt",) * 2, ("zTXt",) * 2, ("iTXt",) * 2,
                                                           ("iTXt(z)",) * 2)):
        pil(name, code, rgb8(23, 13), {"texts": [(kinds[0], "Comment", comment), (kinds[1], "Author", author)]},
            bmp=False,
            meta="comment \"%s\" (Shift-JIS %s), author \"%s\" (Shift-JIS %s), '?' for what Shift-JIS cannot hold"
            % (comment, sjis(comment), author, sjis(author)))
    im("text_im_comment", ["-comment", "Café 漢字", "rgb-10colours.ppm"] + IM_NO_BKGD + ["-define", "png:color-type=2"],
       ["rgb-10colours.ppm"], pal_truth(21, 7, 10), {"ct": 2, "texts": [("tEXt", "comment", im_utf8("Café 漢字"))]},
       bmp=False, meta="IM's own key is lowercase `comment`, after IDAT, and its bytes are UTF-8 in a tEXt chunk, "
       "whose text is Latin-1 by definition (read so: \"%s\")" % printable(im_utf8("Café 漢字")))
    im("text_im_set", ["rgb-10colours.ppm", "-set", "Comment", "Café", "-set", "Author", "Zoë"] + IM_NO_BKGD +
       ["-define", "png:color-type=2"], ["rgb-10colours.ppm"], pal_truth(21, 7, 10),
       {"ct": 2, "texts": [("tEXt", "Author", im_utf8("Zoë")), ("tEXt", "Comment", im_utf8("Café"))]}, bmp=False,
       meta="tEXt `Comment` and `Author` after IDAT, in UTF-8 bytes although tEXt is Latin-1 "
       "(read as Latin-1: \"%s\", \"%s\")" % (im_utf8("Café"), im_utf8("Zoë")))
    code = ("i = PngInfo(); i.add_text('Comment', 'All of it: é'); i.add_itxt('Author', '作者'); "
            "pal_image(17, 9, 16).save(out, dpi=(3780 * 0.0254, 2835 * 0.0254), pnginfo=i)")
    made_by = fx.pil("meta_all", code, P)
    path = OUT + "/meta_all.png"
    blob = insert_chunk(open(path, "rb").read(), b"oFFs", struct.pack(">iiB", 12, 34, 0))
    open(path, "wb").write(blob)
    fx.add("meta_all", made_by + ", then oFFs (12, 34, pixels) put in by insert_chunk()",
           pal_truth(17, 9, 16), {"offs": (12, 34, 0), "phys": (3780, 2835, 1),
                                  "texts": [("tEXt", "Comment", "All of it: é"), ("iTXt", "Author", "作者")]},
           bmp=False,
           meta="aspect from 3780 x 2835 as for a BMP, position (12, 34), comment \"All of it: é\" (Shift-JIS %s), "
           "author \"作者\" (Shift-JIS %s)" % (sjis("All of it: é"), sjis("作者")))

    # More text chunks than libspng keeps: it stores at most 1000 chunks of text, suggested
    # palettes and Exif (SPNG_CHUNK_COUNT_LIMIT) and refuses the file at the next.
    code = ("i = PngInfo(); i.add_text('Comment', 'The first of 1500'); "
            "[i.add_text('Note%04d' % k, 'note %d' % k) for k in range(1, 1499)]; "
            "i.add_text('Author', 'The last'); pil_image('RGB', rgb8(23, 13)).save(out, pnginfo=i)")
    made_by = fx.pil("text_1500", code, P)
    path = OUT + "/text_1500.png"
    blob = open(path, "rb").read()
    info, img = decode(blob)
    check_with_pil(path, info, img)
    texts = [(kind, key, latin1(text), after) for kind, key, text, after in info["texts"]]
    want = ([("tEXt", "Comment", "The first of 1500", False)] +
            [("tEXt", "Note%04d" % k, "note %d" % k, False) for k in range(1, 1499)] +
            [("tEXt", "Author", "The last", False)])
    if texts != want or img != rgb8(23, 13) or info["other"]:
        raise ValueError("text_1500: not the chunks or pixels drawn")
    with Image.open(path) as im:
        im.load()
        pil_texts = len(im.text)
    fx.lines.append(
        "- `text_1500.png` (%d bytes): %s. Holds 23x13 RGB 8-bit; 1500 tEXt chunks ahead of IDAT: `Comment`=\"The "
        "first of 1500\", then `Note0001`=\"note 1\" to `Note1498`=\"note 1498\", then `Author`=\"The last\" "
        "(PIL reads all %d). No BMP: its pixels are those of `rgb8.bmp`; the first 1000 text chunks are kept, "
        "the comment \"The first of 1500\" among them, and the last 500 skipped, the author with them."
        % (len(blob), made_by, pil_texts))


# ---------------------------------------------------------------- damaged files


def make_bad(lines):
    os.makedirs(BAD, exist_ok=True)
    good = open(OUT + "/rgb8.png", "rb").read()
    chunks = split_chunks(good)
    ihdr_at = chunks[0][2]
    idat = next(c for c in chunks if c[0] == b"IDAT")
    idat_at, idat_len = idat[2], len(idat[1])
    iend_at = next(c for c in chunks if c[0] == b"IEND")[2]

    def flip(blob, at):
        b = bytearray(blob)
        b[at] ^= 0x01
        return bytes(b)

    def new_ihdr(w, h):
        ihdr = bytearray(chunks[0][1])
        ihdr[0:8] = struct.pack(">II", w, h)
        return join_chunks([(b"IHDR", bytes(ihdr))] + chunks[1:])

    deflate = bytearray(idat[1])
    deflate[2] |= 0x06  # the first block's type becomes 3, which does not exist
    try:
        zlib.decompress(bytes(deflate))
        raise ValueError("the broken zlib stream inflates")
    except zlib.error as e:
        zlib_reason = str(e)
    broken = join_chunks([(t, bytes(deflate) if t == b"IDAT" else d) for t, d, _ in chunks])

    cases = [
        ("crc_ihdr", flip(good, ihdr_at + 8 + 13 + 3), "`rgb8.png` with the last bit of IHDR's CRC flipped"),
        ("crc_idat", flip(good, idat_at + 8 + idat_len + 3), "`rgb8.png` with the last bit of IDAT's CRC flipped"),
        ("truncated_idat", good[:idat_at + 8 + idat_len // 2], "`rgb8.png` cut in the middle of the IDAT data "
         "(%d of %d bytes)" % (idat_len // 2, idat_len)),
        ("truncated_before_iend", good[:iend_at], "`rgb8.png` without its IEND chunk: it ends after IDAT's CRC"),
        ("zlib_broken", broken, "`rgb8.png` whose first deflate block has type 3, CRC recomputed "
         "(Python's zlib says: %s)" % zlib_reason),
        ("zero_width", new_ihdr(0, 13), "`rgb8.png` with IHDR width 0, CRC recomputed"),
    ]
    for name, blob, what in cases:
        open(BAD + "/" + name + ".png", "wb").write(blob)
        lines.append("- `bad/%s.png` (%d bytes): %s." % (name, len(blob), what))
    # A palette more than once, or behind the image data: the file says two things of what
    # its indexes mean, or says it too late. Made by hand: neither tool writes such a file.
    pal4 = open(OUT + "/pal4.png", "rb").read()
    plte = next(d for t, d, _ in split_chunks(pal4) if t == b"PLTE")
    other = b"".join(plte[k:k + 3] for k in range(len(plte) - 3, -1, -3))  # the entries in reverse
    plte_cases = [
        ("plte_twice", insert_chunk(pal4, b"PLTE", other),
         "`pal4.png` with a second PLTE (its 16 entries in reverse order) put in by insert_chunk() right behind "
         "the first, ahead of IDAT"),
        ("plte_after_idat", insert_chunk(pal4, b"PLTE", other, before=b"IEND"),
         "`pal4.png` with a second PLTE (its 16 entries in reverse order) put in by insert_chunk() behind IDAT"),
        ("rgb8_plte_after_idat", insert_chunk(good, b"PLTE", plte, before=b"IEND"),
         "`rgb8.png` with the 16-entry PLTE of `pal4.png` put in by insert_chunk() behind IDAT, its only PLTE"),
    ]
    for name, blob, what in plte_cases:
        path = BAD + "/" + name + ".png"
        open(path, "wb").write(blob)
        lines.append("- `bad/%s.png` (%d bytes): %s; chunks %s. %s." % (
            name, len(blob), what, " ".join(t.decode() for t, _, _ in split_chunks(blob)), tools_on(path, plte)))
    # Whole, valid files: only their size stops a PIC from holding them.
    for name, w, h in (("wide_40000x10", 40000, 10), ("tall_10x40000", 10, 40000), ("wide_32768x1", 32768, 1)):
        Image.new("1", (w, h)).save(BAD + "/" + name + ".png")
        blob = open(BAD + "/" + name + ".png", "rb").read()
        info, img = decode(blob)
        assert (info["width"], info["height"]) == (w, h) and all(p == (0,) for row in img for p in row)
        lines.append("- `bad/%s.png` (%d bytes): PIL: Image.new('1', (%d, %d)).save(out); a valid black 1-bit "
                     "grey PNG, %d pixels %s the PIC limit of 32767." % (name, len(blob), w, h, max(w, h),
                                                                        "beyond"))


def tools_on(path, first_plte):
    """What PIL and IM make of a file with a palette out of place."""
    try:
        with Image.open(path) as im:
            im.load()
            got = bytes(im.getpalette()[:len(first_plte)]) if im.mode == "P" else None
        pil = "PIL reads it (mode %s%s)" % (im.mode, "" if got is None else ", the palette of the first PLTE"
                                            if got == first_plte else ", another palette")
    except Exception as e:  # noqa: BLE001 - whatever PIL raises is what it does
        pil = "PIL refuses it (%s)" % e
    # IM says only "no images defined" of a file it refuses; its coder's debug lines hold libpng's words.
    r = subprocess.run([IM, "-debug", "coder", path, "ppm:-"], capture_output=True)
    said = [line.strip() for line in r.stderr.decode("utf-8", "replace").splitlines()
            if line.strip().startswith("libpng-") and (" error: " in line or " warning: " in line)]
    words = "; ".join(said)
    im_ = ("ImageMagick 6 refuses it (%s)" if r.returncode else "ImageMagick 6 reads it (%s)") % (
        words or "libpng says nothing")
    return pil + "; " + im_


# ---------------------------------------------------------------- tool checks


def check_im_flatten(tmp):
    """Compares IM's -background X -flatten with the compositing formula on 8-bit data."""
    bg = (30, 144, 250)
    rows = [[(c, c, c, a) for c in range(256)] for a in range(256)]
    write_pam(os.path.join(tmp, "all-ca.pam"), rows, 8, "RGB_ALPHA")
    out = os.path.join(tmp, "flat.ppm")
    cmd = [IM, os.path.join(tmp, "all-ca.pam"), "-background", "rgb(%d,%d,%d)" % bg, "-flatten", "-depth", "8", out]
    subprocess.run(cmd, check=True)
    with Image.open(out) as im:
        got = list(im.convert("RGB").getdata())
    off, worst, first, low, trunc = 0, 0, None, 0, 0
    for a in range(256):
        for c in range(256):
            for k in range(3):
                want = composite(c, a, bg[k])
                d = got[a * 256 + c][k] - want
                low += d < 0
                trunc += got[a * 256 + c][k] != (c * a + bg[k] * (255 - a)) // 255
                if d:
                    off += 1
                    worst = max(worst, abs(d))
                    first = first or (c, a, bg[k], got[a * 256 + c][k], want)
    return ("`convert ALL.pam -background 'rgb(30,144,250)' -flatten -depth 8 OUT.ppm` on the 65,536 pairs "
            "(c, a), each against three background values 30, 144, 250: %d of 196,608 channel values differ from "
            "(c*a + b*(255-a) + 127) // 255, by at most %d, %d of them lower%s; against the truncated "
            "(c*a + b*(255-a)) // 255, %d differ." % (
                off, worst, low, "" if not first else " (first: c=%d a=%d b=%d gives %d, formula %d)" % first, trunc))


def check_im_bmp3(tmp, four_bit):
    """What IM's BMP3 writer makes of the PNGs whose reference BMP has 4 bits."""
    same, notes = 0, []
    for name, ref in four_bit:
        out = os.path.join(tmp, name + ".bmp")
        subprocess.run([IM, OUT + "/" + name + ".png", "-compress", "none", "BMP3:" + out], check=True)
        blob = open(out, "rb").read()
        bits = struct.unpack("<H", blob[28:30])[0]
        try:
            got = parse_bmp(blob)
        except ValueError as e:
            notes.append("%s: %d bits%s" % (name, bits, "" if bits != 4 else ", " + str(e)))
            continue
        if got["bits"] == 4 and got["palette"] == ref["palette"] and got["rows"] == ref["rows"]:
            same += 1
        else:
            what = []
            if got["bits"] != 4:
                what.append("%d bits" % got["bits"])
            elif got["palette"] != ref["palette"]:
                what.append("other palette order" if sorted(got["palette"]) == sorted(ref["palette"])
                            else "other palette")
            if got["bits"] == 4 and got["rows"] != ref["rows"]:
                what.append("other indexes")
            notes.append("%s: %s" % (name, ", ".join(what)))
    return ("`convert NAME.png -compress none BMP3:NAME.bmp` on the %d PNGs with a 4-bit reference: %d give "
            "the same bit count, palette and indexes; %s." % (len(four_bit), same, "; ".join(notes) or "none differ"))


def main():
    if not os.path.isdir("tests") or not os.path.isdir("tools"):
        sys.exit("run from the repository root")
    os.makedirs(OUT)
    with tempfile.TemporaryDirectory() as tmp:
        fx = Fixtures(tmp)
        make_all(fx)
        bad = []
        make_bad(bad)
        flatten = check_im_flatten(tmp)
        bmp3 = check_im_bmp3(tmp, fx.four_bit)
    with open(OUT + "/README.md", "w", encoding="utf-8") as f:
        f.write(README_HEAD)
        f.write("\n".join(fx.lines) + "\n\n## Damaged and oversized files (bad/)\n\n" + "\n".join(bad) + "\n")
        f.write("\n## What the tools do themselves\n\n- " + flatten + " The reference BMPs use the formula.\n- "
                + bmp3 + " The 4-bit BMPs here are written by write_bmp4().\n")


README_HEAD = """# PNG fixtures

Written by `tools/make_png_fixtures.sh` (which runs `tools/make_png_fixtures.py`);
do not edit by hand. Each PNG is made by ImageMagick 6.9.11 (`/usr/bin/convert`,
shown as `convert`) or PIL 9.4 (Debian's `/usr/bin/python3`) from a pattern
drawn in the script (`grey_levels`, `grey16`, `rgb8`, `rgb16`, `alpha8`,
`alpha16`, `palette`, `indexes`); IM gets its inputs as PGM, PPM or PAM
files written there, or as the PNG fixture named in the command. `out` in a
PIL line is the PNG's name. What each line says the file holds is what the
script's own chunk reader found in it; the script also decodes every PNG
(its own inflate, unfilter and Adam7, and PIL) and checks the pixels against
the pattern.

`NAME.bmp`, where there is one, is the 40-byte-header uncompressed BMP that
stands for `NAME.png`: converted by tovix, both give the same PIC bytes.
Its pixels follow the PNG rules: a palette of 16 or fewer PLTE entries gives
4 bits, more give 8, indexes and palette order kept, entries past PLTE black;
grey of 1, 2 or 4 bits gives 4 bits with the levels as the palette; grey of 8
or 16 bits gives 8 bits with the 256-grey palette; RGB gives 24 bits; 16-bit
samples keep their top 8 bits (v >> 8); alpha (RGBA, grey+alpha, a grey or
RGB tRNS, matched on the full sample) is composited over bKGD (top 8 bits)
if present, else black, as (c*a + b*(255-a) + 127) // 255; a palette
image's tRNS and bKGD are ignored. The BMP's densities are the pHYs values
whatever their unit, else 0. Files whose oFFs is in pixels or that carry
text have no BMP: their expected position, comment and author are given
(Shift-JIS as Python's `shift_jis` codec gives it, `?` for what it cannot
hold). The 4-bit BMPs convert as TYPE 0 only: TYPE 15 (-e) refuses 4 bits.

Not here: grey of 1, 2 or 4 bits with tRNS (compositing may leave the
image's levels), and RGB 16-bit with tRNS.

## Fixtures

"""

if __name__ == "__main__":
    main()
