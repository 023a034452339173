#!/usr/bin/python3
"""Writes the TIFF fixtures under tests/data/tiff/ and the BMP each must equal.

Each NAME.tif is written by PIL (Debian's /usr/bin/python3, PIL 9.4),
ImageMagick 6 (/usr/bin/convert) or libtiff's own tools (tiffcp, tiffset),
from a pattern drawn here. Beside it NAME.bmp, a 40-byte-header uncompressed
BMP of 4, 8 or 24 bits, holds the pixels tovix is to deliver, taken from what
an independent reader shows of the file:

- "pil": PIL's image (which applies the Orientation tag) under tovix's rules:
  a palette image keeps its indexes and its colormap (4 bits for 1, 2 and 4
  bits a sample, else 8), grey and bilevel images give the 256 greys (8
  bits), 16-bit grey keeps the top 8 bits, colour is 24 bits with alpha
  composited over black as (c*a + 127) // 255 on PIL's RGBA;
- "rgba": the photometrics tovix reads through the library's RGBA reader
  (YCbCr, CMYK): the image tiff2rgba makes of the file (whole, oriented to
  the top left, no alpha), as PIL reads that;
- "turned": the BMP of another fixture turned as PIL turns an image for the
  file's Orientation 5 to 8 (the library's RGBA reader does not transpose).

bad/ holds damaged files; beside each, NAME.reason is what tiffinfo printed
for it (the library's words). README.md lists every file with the commands
that made it. Run from the repository root through tools/make_tiff_fixtures.sh.
"""
import os
import shlex
import struct
import subprocess
import tempfile

from PIL import Image

IM = "/usr/bin/convert"
OUT = "tests/data/tiff"
BAD = OUT + "/bad"
TMP = tempfile.mkdtemp()
README = []
PIL_TURN = {5: Image.Transpose.TRANSPOSE, 6: Image.Transpose.ROTATE_270,
            7: Image.Transpose.TRANSVERSE, 8: Image.Transpose.ROTATE_90}

# ---------------------------------------------------------------- patterns


def rgb_pattern(w, h):
    return [((x * 7 + y * 3) % 256, (x * y * 5 + 40) % 256, (255 - x * 11 + y * 2) % 256)
            for y in range(h) for x in range(w)]


def pattern_rgb(x, y):
    """tests/robust's PatternRgb."""
    return ((x // 3 + y) * 37 % 256, (x + 2 * y) // 5 * 53 % 256, (x * y + x // 7) % 251)


def image(mode, w, h, data, palette=None):
    im = Image.new(mode, (w, h))
    im.putdata(data)
    if palette:
        im.putpalette(palette)
    return im


def src(name, im):
    path = os.path.join(TMP, name)
    im.save(path)
    return path


RGB = image("RGB", 37, 29, rgb_pattern(37, 29))
RGBA = image("RGBA", 37, 29, [c + ((x * 9 + y * 13) % 256,) for (c, (x, y)) in
                               zip(rgb_pattern(37, 29), ((x, y) for y in range(29) for x in range(37)))])
GREY = image("L", 37, 29, [(x * 7 + y * 5) % 256 for y in range(29) for x in range(37)])
GREY16 = image("I;16", 37, 29, [(x * 1789 + y * 911) % 65536 for y in range(29) for x in range(37)])
PAL200 = image("P", 37, 29, [(x + y * 7) % 200 for y in range(29) for x in range(37)],
               sum(([i, (i * 3) % 256, 255 - i] for i in range(200)), []) + [0] * (56 * 3))

# ---------------------------------------------------------------- BMP


def write_bmp(path, w, h, bits, rows, palette=None, dens=(0, 0)):
    """rows: top-down, each a list of indexes (bits 4, 8) or (r, g, b)."""
    stride = ((w * bits + 31) // 32) * 4
    data = b""
    for row in reversed(rows):
        if bits == 24:
            line = b"".join(bytes((b, g, r)) for r, g, b in row)
        elif bits == 8:
            line = bytes(row)
        else:
            line = bytes((row[i] << 4) | (row[i + 1] if i + 1 < w else 0) for i in range(0, w, 2))
        data += line + b"\0" * (stride - len(line))
    pal = b""
    if bits <= 8:
        n = 1 << bits
        p = (palette or [])[:n * 3]
        p = p + [0] * (n * 3 - len(p))
        pal = b"".join(bytes((p[3 * i + 2], p[3 * i + 1], p[3 * i], 0)) for i in range(n))
    off = 14 + 40 + len(pal)
    head = b"BM" + struct.pack("<IHHI", off + len(data), 0, 0, off)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, len(data), dens[0], dens[1], 0, 0)
    with open(path, "wb") as f:
        f.write(head + info + pal + data)


def rows_of(im):
    w, h = im.size
    px = list(im.getdata())
    return [px[y * w:(y + 1) * w] for y in range(h)]


def over_black(c, a):
    return (c * a + 127) // 255


def pil_view(path, pal_bits):
    """What tovix is to deliver, from PIL's image of the file: (bits, rows, palette)."""
    im = Image.open(path)
    im.load()
    if im.mode == "P":
        return (4 if pal_bits <= 4 else 8), rows_of(im), im.getpalette()[:(1 << pal_bits) * 3]
    grey = list(range(256))
    grey = [v for i in grey for v in (i, i, i)]
    if im.mode == "1":
        return 8, rows_of(im.convert("L")), grey
    if im.mode == "L":
        return 8, rows_of(im), grey
    if im.mode == "I;16":
        return 8, [[v >> 8 for v in row] for row in rows_of(im)], grey
    if im.mode == "LA":
        return 8, [[over_black(g, a) for g, a in row] for row in rows_of(im)], grey
    if im.mode == "RGB":
        return 24, rows_of(im), None
    if im.mode == "RGBA":
        return 24, [[tuple(over_black(c, p[3]) for c in p[:3]) for p in row] for row in rows_of(im)], None
    raise ValueError("mode " + im.mode)


# ---------------------------------------------------------------- tools


def run(cmd, note):
    subprocess.run(cmd, check=True)
    shown = " ".join(shlex.quote(os.path.basename(c) if c.startswith(TMP) or c.startswith(OUT) else c)
                     for c in cmd)
    note.append("`" + shown.replace(IM, "convert") + "`")


def tiffinfo(path):
    """What tiffinfo prints of the file beside it, reading its data too (-D)."""
    r = subprocess.run(["tiffinfo", "-D", os.path.basename(path)], capture_output=True, text=True,
                       cwd=os.path.dirname(path))
    return r.stderr.strip()


def fixture(name, make, ref="pil", pal_bits=8, from_fixture=None, turn=None, dens=(0, 0)):
    """make(path, note) writes the TIFF; the BMP follows ref."""
    path = os.path.join(OUT, name + ".tif")
    note = []
    make(path, note)
    bmp = os.path.join(OUT, name + ".bmp")
    if ref == "pil":
        bits, rows, pal = pil_view(path, pal_bits)
        how = "PIL's image"
    elif ref == "rgba":
        flat = os.path.join(TMP, name + "-rgba.tif")
        subprocess.run(["tiff2rgba", "-n", "-c", "none", path, flat], check=True)
        bits, rows, pal = 24, rows_of(Image.open(flat).convert("RGB")), None
        how = "`tiff2rgba -n -c none " + name + ".tif`, read by PIL"
    else:
        base = Image.open(os.path.join(OUT, from_fixture + ".bmp"))
        turned = base.transpose(PIL_TURN[turn])
        bits = {"P": 8, "RGB": 24}[turned.mode] if base.info.get("bits", 0) != 4 else 4
        pal = base.getpalette() if turned.mode == "P" else None
        if turned.mode == "P" and len(pal) // 3 <= 16:
            bits = 4
        rows = rows_of(turned)
        how = "`%s.bmp` turned as PIL turns Orientation %d (%s)" % (from_fixture, turn, PIL_TURN[turn].name)
    w, h = len(rows[0]), len(rows)
    write_bmp(bmp, w, h, bits, rows, pal, dens)
    README.append("- `%s.tif` (%d bytes): %s. `%s.bmp`: %d-bit, from %s." %
                  (name, os.path.getsize(path), "; ".join(note), name, bits, how))


def pil_save(im, **kw):
    def make(path, note):
        im.save(path, **kw)
        args = ", ".join("%s=%r" % kv for kv in kw.items())
        note.append("PIL: `%s.save(out%s)`" % (im.mode, (", " + args) if args else ""))
    return make


def im_convert(source, *opts):
    def make(path, note):
        run([IM, source] + list(opts) + [path], note)
    return make


def tiffcp(source, *opts, after=()):
    def make(path, note):
        run(["tiffcp"] + list(opts) + [source, path], note)
        for a in after:
            run(["tiffset"] + list(a) + [path], note)
    return make


def then(first, *steps):
    def make(path, note):
        first(path, note)
        for a in steps:
            run(["tiffset"] + list(a) + [path], note)
    return make


def main():
    os.makedirs(BAD, exist_ok=True)
    rgb_png, rgba_png, grey_png = src("rgb.png", RGB), src("rgba.png", RGBA), src("grey.png", GREY)
    grey16_png = src("grey16.png", GREY16)
    rgb_tif = os.path.join(TMP, "rgb.tif")
    RGB.save(rgb_tif)
    grey_tif = os.path.join(TMP, "grey.tif")
    GREY.save(grey_tif)
    cmyk_tif = os.path.join(TMP, "cmyk.tif")
    subprocess.run([IM, rgb_png, "-colorspace", "CMYK", "-compress", "none", cmyk_tif], check=True)

    # Palettes: the colormap's 16-bit entries, top 8 bits.
    fixture("pal8", pil_save(PAL200))
    fixture("pal4", im_convert(rgb_png, "-colors", "16", "-depth", "4", "-compress", "none"), pal_bits=4)
    fixture("pal2", im_convert(rgb_png, "-colors", "4", "-depth", "2", "-compress", "lzw"), pal_bits=2)
    fixture("pal1", im_convert(rgb_png, "-colors", "2", "-type", "palette", "-depth", "1"), pal_bits=1)
    # Grey of every depth, MinIsBlack and MinIsWhite.
    fixture("grey1", pil_save(GREY.convert("1")))
    fixture("grey1_miniswhite", im_convert(grey_png, "-monochrome", "-depth", "1", "-define", "quantum:polarity=min-is-white"))
    fixture("grey2", im_convert(grey_png, "-depth", "2", "-compress", "none"))
    fixture("grey4", im_convert(grey_png, "-depth", "4", "-compress", "zip"))
    fixture("grey8", pil_save(GREY))
    fixture("grey8_miniswhite", im_convert(grey_png, "-define", "quantum:polarity=min-is-white"))
    fixture("grey4_miniswhite", im_convert(grey_png, "-depth", "4", "-define", "quantum:polarity=min-is-white"))
    fixture("grey16", pil_save(GREY16))
    fixture("grey16_miniswhite", im_convert(grey16_png, "-depth", "16", "-define", "quantum:polarity=min-is-white"))
    fixture("grey8_jpeg", tiffcp(grey_tif, "-c", "jpeg", "-r", "8"))
    # Colour, 8 and 16 bits, alpha of both kinds.
    fixture("rgb8", pil_save(RGB))
    fixture("rgb16", im_convert(rgb_png, "-depth", "16", "-compress", "none"))
    fixture("rgba8_unassoc", pil_save(RGBA))
    fixture("rgba8_assoc", im_convert(rgba_png, "-define", "tiff:alpha=associated", "-compress", "none"))
    fixture("rgba16_unassoc", im_convert(rgba_png, "-depth", "16", "-define", "tiff:alpha=unassociated"))
    fixture("rgba16_assoc", im_convert(rgba_png, "-depth", "16", "-define", "tiff:alpha=associated"))
    # Every compression, and strips of a few rows.
    for c in ("none", "lzw", "zip", "packbits"):
        fixture("rgb8_" + c, tiffcp(rgb_tif, "-c", c, "-r", "8"))
    # Through the library's RGBA reader.
    fixture("ycbcr_jpeg", tiffcp(rgb_tif, "-c", "jpeg", "-r", "16"), ref="rgba")
    fixture("cmyk8", tiffcp(cmyk_tif, "-c", "lzw", "-r", "8"), ref="rgba")
    # Tiles, planes.
    fixture("rgb8_tiled", tiffcp(rgb_tif, "-t", "-w", "16", "-l", "16", "-c", "zip"))
    fixture("pal4_tiled", tiffcp(os.path.join(OUT, "pal4.tif"), "-t", "-w", "16", "-l", "16"), pal_bits=4)
    fixture("grey1_tiled", tiffcp(os.path.join(OUT, "grey1.tif"), "-t", "-w", "32", "-l", "16"))
    fixture("cmyk8_tiled", tiffcp(cmyk_tif, "-t", "-w", "16", "-l", "16"), ref="rgba")
    fixture("rgb8_separate", tiffcp(rgb_tif, "-p", "separate", "-r", "8", "-c", "lzw"))
    fixture("rgba16_separate", im_convert(rgba_png, "-depth", "16", "-interlace", "plane",
                                          "-define", "tiff:rows-per-strip=5", "-compress", "zip"))
    fixture("rgb16_tiled_separate", im_convert(rgb_png, "-depth", "16", "-interlace", "plane",
                                               "-define", "tiff:tile-geometry=16x16"))
    # Three pages: the first is converted.
    fixture("multi3", tiffcp(os.path.join(OUT, "rgb8.tif"), os.path.join(OUT, "grey8.tif"),
                             os.path.join(OUT, "pal8.tif")))
    # The description.
    fixture("meta_inch", then(pil_save(RGB, dpi=(72, 144)), ("-s", "270", "Caf\u00e9 \u6f22\u5b57"),
                              ("-s", "315", "Yamada \u5c71\u7530 Taro long name")), dens=(2835, 5669))
    fixture("meta_cm", im_convert(rgb_png, "-units", "PixelsPerCentimeter", "-density", "40x20",
                                  "-set", "comment", "plain text"), dens=(4000, 2000))
    # Orientation: as PIL applies it; the RGBA reader's as tiff2rgba applies it (1 to 4).
    for o in range(2, 9):
        fixture("rgb8_orient%d" % o, tiffcp(rgb_tif, "-r", "8", after=[("-s", "274", str(o))]))
    for o in range(2, 5):
        fixture("cmyk8_orient%d" % o, tiffcp(cmyk_tif, "-r", "8", after=[("-s", "274", str(o))]), ref="rgba")
        fixture("cmyk8_tiled_orient%d" % o, tiffcp(cmyk_tif, "-t", "-w", "16", "-l", "16",
                                                   after=[("-s", "274", str(o))]), ref="rgba")
    for o in range(5, 9):
        fixture("cmyk8_orient%d" % o, tiffcp(cmyk_tif, "-r", "8", after=[("-s", "274", str(o))]),
                ref="turned", from_fixture="cmyk8", turn=o)
        fixture("cmyk8_tiled_orient%d" % o, tiffcp(cmyk_tif, "-t", "-w", "16", "-l", "16",
                                                   after=[("-s", "274", str(o))]),
                ref="turned", from_fixture="cmyk8", turn=o)
    fixture("pal4_orient6", tiffcp(os.path.join(OUT, "pal4.tif"), after=[("-s", "274", "6")]), pal_bits=4)
    fixture("rgb8_separate_orient3", tiffcp(rgb_tif, "-p", "separate", "-r", "8", after=[("-s", "274", "3")]))
    fixture("rgb8_tiled_orient4", tiffcp(rgb_tif, "-t", "-w", "16", "-l", "16", after=[("-s", "274", "4")]))

    # Damaged: tests/robust's PatternRgb, 12 x 10, strips of 2 rows, no compression.
    pat = image("RGB", 12, 10, [pattern_rgb(x, y) for y in range(10) for x in range(12)])
    pat_tif = os.path.join(TMP, "pattern.tif")
    pat.save(pat_tif)
    good = os.path.join(BAD, "pattern.tif")
    note = []
    run(["tiffcp", "-c", "none", "-r", "2", pat_tif, good], note)
    blob = open(good, "rb").read()
    ifd = struct.unpack("<I", blob[4:8])[0]
    n = struct.unpack("<H", blob[ifd:ifd + 2])[0]
    entries = {}
    for k in range(n):
        tag, typ, count, value = struct.unpack("<HHII", blob[ifd + 2 + 12 * k:ifd + 14 + 12 * k])
        entries[tag] = (ifd + 2 + 12 * k, typ, count, value)
    offsets_at = entries[273][3]
    offsets = list(struct.unpack("<5I", blob[offsets_at:offsets_at + 20]))
    README.append("- `bad/pattern.tif` (%d bytes): %s; tests/robust's PatternRgb, 12x10, 5 strips of 2 rows "
                  "at %s." % (len(blob), "; ".join(note), offsets))

    def bad(name, data, what):
        path = os.path.join(BAD, name)
        open(path, "wb").write(data)
        reason = tiffinfo(path)
        open(path[:-4] + ".reason", "w").write(reason + "\n")
        README.append("- `bad/%s` (%d bytes): %s. tiffinfo: `%s`." % (name, len(data), what, reason.replace("\n", " / ")))

    # tiffcp writes its directory behind the strips: the strips are copied
    # behind everything else, their offsets moved there, and the file cut
    # 30 bytes into the third.
    total = 5 * 12 * 2 * 3
    moved = bytearray(blob)
    for k in range(5):
        struct.pack_into("<I", moved, offsets_at + 4 * k, len(blob) + offsets[k] - offsets[0])
    moved += blob[offsets[0]:offsets[0] + total]
    bad("cut_in_strips.tif", bytes(moved[:len(blob) + offsets[2] - offsets[0] + 30]),
        "`bad/pattern.tif` with its strips copied behind its directory, their offsets moved there, "
        "and cut 30 bytes into the third strip")
    past = bytearray(blob)
    struct.pack_into("<I", past, offsets_at + 4 * 3, len(blob) + 4096)
    bad("strip_past_end.tif", bytes(past), "`bad/pattern.tif` with the fourth strip's offset 4096 bytes past the end")
    wrong = bytearray(blob)
    struct.pack_into("<I", wrong, 4, len(blob) + 100)
    bad("bad_ifd_offset.tif", bytes(wrong), "`bad/pattern.tif` with the first directory's offset past the end")
    first = bytearray(blob)
    struct.pack_into("<I", first, offsets_at, len(blob) + 4096)
    bad("first_strip_past_end.tif", bytes(first),
        "`bad/pattern.tif` with the first strip's offset 4096 bytes past the end")
    unknown = bytearray(blob)
    struct.pack_into("<H", unknown, entries[259][0] + 8, 34712)
    bad("unknown_compression.tif", bytes(unknown),
        "`bad/pattern.tif` marked as JPEG 2000 (34712), which libtiff does not decode")
    wide = os.path.join(TMP, "wide.tif")
    Image.new("1", (40000, 1)).save(wide)
    bad("wide_40000x1.tif", open(wide, "rb").read(), "PIL: `Image.new('1', (40000, 1)).save(out)`, wider than a PIC")
    bad("empty.tif", b"", "no bytes")
    bad("bmp_named_tif.tif", open(os.path.join(OUT, "rgb8.bmp"), "rb").read()[:64],
        "the first 64 bytes of `rgb8.bmp`, a BMP")
    with open(os.path.join(OUT, "README.md"), "w") as f:
        f.write(HEADER + "\n".join(README) + "\n")


HEADER = """# TIFF fixtures

Written by `tools/make_tiff_fixtures.sh` (which runs `tools/make_tiff_fixtures.py`);
do not edit by hand. Each TIFF is made by PIL 9.4 (Debian's `/usr/bin/python3`),
ImageMagick 6 (`/usr/bin/convert`, shown as `convert`) or libtiff 4.5's own
tools (`tiffcp`, `tiffset`) from a pattern drawn in the script; the sources
named in the commands (`rgb.png`, `grey.tif`, `cmyk.tif`, ...) are the
script's own, written by PIL (the CMYK one by `convert rgb.png -colorspace
CMYK -compress none`). `NAME.bmp` is the uncompressed BMP whose pixels tovix
must deliver for `NAME.tif`, taken from PIL's image of the file, or for the
photometrics read through the library's RGBA reader (YCbCr, CMYK) from
tiff2rgba's; see the script for the rules. Under `bad/`, damaged files, each
with what tiffinfo says of it in `NAME.reason`.

## Fixtures

"""

if __name__ == "__main__":
    main()
