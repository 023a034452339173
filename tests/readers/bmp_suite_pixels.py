"""Pixels as PIL reads them, for the test over the public BMP suite.

usage: bmp_suite_pixels.py OUT_DIR IMAGE...

For each IMAGE (a BMP of the suite or one of its reference pictures) writes
OUT_DIR/<its name with / as _>.rgb: a line "WIDTH HEIGHT" and then the
pixels, top row first, three bytes each (red, green, blue); a colour with
alpha composited over black as the BMP reader does, (c * a + 127) // 255.
Where PIL cannot read the image, the file holds one line: "ERR <reason>".
"""
import os
import sys

from PIL import Image

out_dir = sys.argv[1]
for path in sys.argv[2:]:
    name = "_".join(path.split(os.sep)[-2:]) + ".rgb"
    with open(os.path.join(out_dir, name), "wb") as f:
        try:
            im = Image.open(path)
            im.load()
        except Exception as e:  # PIL's refusal is the answer
            f.write(f"ERR {type(e).__name__}: {e}\n".encode())
            continue
        im = im.convert("RGBA")
        f.write(f"{im.width} {im.height}\n".encode())
        f.write(bytes(((c * a + 127) // 255) for p in im.getdata() for c, a in ((p[0], p[3]), (p[1], p[3]), (p[2], p[3]))))
