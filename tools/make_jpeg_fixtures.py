#!/usr/bin/env python3
"""Writes tests/data/jpeg/ (see make_jpeg_fixtures.sh): each fixture made by
a real tool from one small picture, its reference BMP as PIL decodes it, and
README.md with every command run."""
import os
import shlex
import subprocess
import sys

from PIL import Image, ImageFile, ImageOps

OUT = "tests/data/jpeg"
CONVERT = os.environ.get("CONVERT", "/usr/bin/convert")
commands = []


def run(*argv, stdout=None):
    shown = " ".join(shlex.quote(a if isinstance(a, str) else a.decode("latin-1")) for a in argv)
    if stdout:
        shown += " > " + stdout
    commands.append(shown)
    with open(os.path.join(OUT, stdout), "wb") if stdout else open(os.devnull, "wb") as out:
        subprocess.run(argv, cwd=OUT, check=True, stdout=out if stdout else None)


def note(text):
    commands.append(text)


def reference(jpg, bmp=None, truncated=False):
    """The BMP of what PIL shows of jpg: upright, RGB or greys."""
    ImageFile.LOAD_TRUNCATED_IMAGES = truncated
    with Image.open(os.path.join(OUT, jpg)) as im:
        im.load()
        up = ImageOps.exif_transpose(im)
        if up.mode not in ("L", "RGB"):
            up = up.convert("RGB")
        up.save(os.path.join(OUT, bmp or jpg.rsplit(".", 1)[0] + ".bmp"))
    ImageFile.LOAD_TRUNCATED_IMAGES = False


def patch(name, out, at, data):
    """out: name with the bytes at offset at replaced by data."""
    with open(os.path.join(OUT, name), "rb") as f:
        b = bytearray(f.read())
    b[at:at + len(data)] = data
    with open(os.path.join(OUT, out), "wb") as f:
        f.write(b)
    note(f"python3: {out} = {name} with bytes {at}.. set to {data.hex()}")


def cut(name, out, keep):
    with open(os.path.join(OUT, name), "rb") as f:
        b = f.read()
    with open(os.path.join(OUT, out), "wb") as f:
        f.write(b[:keep])
    note(f"head -c {keep} {name} > {out}")


def main():
    os.makedirs(OUT)
    # The picture: a crop of the sample house, of sides that are no multiple
    # of the blocks, so that the edges of the last MCUs are decoded too.
    src = Image.open("examples/house.bmp").convert("RGB").crop((20, 10, 65, 39))
    src.save(os.path.join(OUT, "src.ppm"))
    note("python3: src.ppm = examples/house.bmp cropped to (20, 10)-(65, 39), 45 x 29")

    cj = ["cjpeg", "-quality", "85"]
    for name, extra in [
        ("baseline420.jpg", []),
        ("baseline422.jpg", ["-sample", "2x1"]),
        ("baseline444.jpg", ["-sample", "1x1"]),
        ("grey.jpg", ["-grayscale"]),
        ("progressive.jpg", ["-progressive"]),
        ("progressive_grey.jpg", ["-progressive", "-grayscale"]),
        ("arithmetic.jpg", ["-arithmetic"]),
        ("arithmetic_progressive.jpg", ["-arithmetic", "-progressive"]),
        ("restart.jpg", ["-restart", "1"]),
        ("optimized.jpg", ["-optimize", "-sample", "1x1"]),
    ]:
        run(*cj, *extra, "-outfile", name, "src.ppm")
        reference(name)

    # CMYK as ImageMagick writes it: Adobe's inverted samples.
    run(CONVERT, "src.ppm", "-colorspace", "CMYK", "-quality", "90", "cmyk.jpg")
    reference("cmyk.jpg")
    # YCCK: the same CMYK, stored as luma, chroma and black (Adobe transform 2).
    run(CONVERT, "src.ppm", "-colorspace", "CMYK", "-define", "jpeg:colorspace=5", "-quality", "90", "ycck.jpg")
    reference("ycck.jpg")

    # A comment in UTF-8 (delivered in Shift-JIS) and one in Latin-1 (its
    # byte E9 shown as the Latin-1 letter in this list).
    run("wrjpgcom", "-comment", "家の絵 house", "baseline420.jpg", stdout="comment_utf8.jpg")
    reference("comment_utf8.jpg")
    run("wrjpgcom", "-comment", b"caf\xe9 au lait", "baseline420.jpg", stdout="comment_latin1.jpg")
    reference("comment_latin1.jpg")

    # Densities: JFIF in dots per inch and per centimetre (ImageMagick), and
    # a ratio without a unit (cjpeg's 1:1 set to 2:1 in the JFIF marker:
    # units at byte 13, densities at 14 and 16).
    run(CONVERT, "src.ppm", "-units", "PixelsPerInch", "-density", "300x150", "-quality", "85", "dpi.jpg")
    reference("dpi.jpg")
    run(CONVERT, "src.ppm", "-units", "PixelsPerCentimeter", "-density", "40", "-quality", "85", "dpcm.jpg")
    reference("dpcm.jpg")
    patch("baseline420.jpg", "ratio_only.jpg", 13, bytes([0, 0, 2, 0, 1]))
    reference("ratio_only.jpg")

    # Every Exif orientation, written by PIL into the same pixels.
    for n in range(1, 9):
        name = f"orient{n}.jpg"
        exif = Image.Exif()
        exif[0x0112] = n
        Image.open(os.path.join(OUT, "src.ppm")).save(os.path.join(OUT, name), quality=85, exif=exif.tobytes())
        note(f"python3: PIL saves src.ppm as {name}, quality 85, Exif orientation {n}")
        reference(name)
    # Exif resolution (72 x 216 dots per inch) on a turned picture.
    exif = Image.Exif()
    exif[0x0112] = 6
    exif[0x011A] = 72.0
    exif[0x011B] = 216.0
    exif[0x0128] = 2
    Image.open(os.path.join(OUT, "src.ppm")).save(os.path.join(OUT, "exif_res.jpg"), quality=85, exif=exif.tobytes())
    note("python3: PIL saves src.ppm as exif_res.jpg, quality 85, Exif orientation 6, resolution 72 x 216 per inch")
    reference("exif_res.jpg")
    # A progressive file turned: both the coefficients and the picture held.
    exif = Image.Exif()
    exif[0x0112] = 8
    Image.open(os.path.join(OUT, "src.ppm")).save(os.path.join(OUT, "orient8_progressive.jpg"), quality=85,
                                                 progressive=True, exif=exif.tobytes())
    note("python3: PIL saves src.ppm as orient8_progressive.jpg, quality 85, progressive, Exif orientation 8")
    reference("orient8_progressive.jpg")

    # Files cut short, decoded as PIL decodes them when told to load
    # truncated images (the library's grey for what is missing).
    size = os.path.getsize(os.path.join(OUT, "baseline444.jpg"))
    cut("baseline444.jpg", "cut_baseline.jpg", size * 6 // 10)
    reference("cut_baseline.jpg", truncated=True)
    size = os.path.getsize(os.path.join(OUT, "progressive.jpg"))
    cut("progressive.jpg", "cut_progressive.jpg", size * 6 // 10)
    reference("cut_progressive.jpg", truncated=True)
    size = os.path.getsize(os.path.join(OUT, "arithmetic.jpg"))
    cut("arithmetic.jpg", "cut_arithmetic.jpg", size * 6 // 10)
    reference("cut_arithmetic.jpg", truncated=True)
    size = os.path.getsize(os.path.join(OUT, "orient3.jpg"))
    cut("orient3.jpg", "cut_orient3.jpg", size * 7 // 10)
    reference("cut_orient3.jpg", truncated=True)
    cut("baseline420.jpg", "cut_no_eoi.jpg", os.path.getsize(os.path.join(OUT, "baseline420.jpg")) - 2)
    reference("cut_no_eoi.jpg", truncated=True)

    # Refused: 12-bit samples (the frame header's precision set to 12: the
    # library built for 8 bits refuses it there), and a header cut short.
    with open(os.path.join(OUT, "baseline420.jpg"), "rb") as f:
        data = f.read()
    sof = data.index(b"\xff\xc0")
    patch("baseline420.jpg", "precision12.jpg", sof + 4, bytes([12]))
    cut("baseline420.jpg", "cut_header.jpg", sof + 6)

    os.remove(os.path.join(OUT, "src.ppm"))
    note("rm src.ppm")
    with open(os.path.join(OUT, "README.md"), "w") as f:
        f.write("# JPEG fixtures\n\nWritten by `tools/make_jpeg_fixtures.sh` (cjpeg and wrjpgcom of libjpeg-turbo "
                "2.1, ImageMagick 6, PIL 9); each `NAME.bmp` is what PIL decodes of `NAME.jpg` "
                "(CMYK through `convert('RGB')`, turned by `ImageOps.exif_transpose`, files cut short with "
                "`LOAD_TRUNCATED_IMAGES`). The commands, in order, run in this folder:\n\n")
        for c in commands:
            f.write(f"    {c}\n")


if __name__ == "__main__":
    sys.exit(main())
