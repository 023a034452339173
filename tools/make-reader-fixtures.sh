#!/usr/bin/env bash
# Regenerates the BMP files under tests/data/readers/ with ImageMagick and
# PIL, independent writers of the format, and beside each NAME.bmp the file
# NAME.txt with the pixels an independent reader reports for it: a line
# "WIDTH HEIGHT", then one line per image row, top row first, of WIDTH
# colours as RRGGBB, or RRGGBBAA where the file holds alpha. PIL reports
# them where it reads the file and its alpha (as the BMP reader takes it:
# from a V4/V5 alpha mask, never from the fourth byte of a 32-bit BI_RGB
# pixel); ImageMagick where PIL cannot (ARGB4444) or leaves out an alpha
# mask it has (ARGB1555). README.md beside them lists each file.
# The tests read the checked-in files; they need neither tool.
set -euo pipefail
cd "$(dirname "$0")/.."

convert=/usr/bin/convert  # elsewhere on the PATH "convert" may be something else
python=/usr/bin/python3   # Debian's, with PIL; the first python3 on the PATH may lack it
if ! { [ -x "$convert" ] && "$convert" -version 2>/dev/null | grep -q ImageMagick; } ||
   ! "$python" -c 'import PIL' 2>/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq imagemagick python3-pil
fi

out=tests/data/readers
mkdir -p "$out"
readme=$out/README.md
{
  echo "# BMP fixtures"
  echo
  echo "Written by \`tools/make-reader-fixtures.sh\`; each NAME.txt holds the pixels that the named tool reads from NAME.bmp."
  echo
  echo "| file | header | bits | compression | made by | pixels read by |"
  echo "|---|---|---|---|---|---|"
} >"$readme"

# Pixels as PIL reads them.
pil_txt() {
  "$python" - "$1" "$2" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1])
alpha = im.mode == "RGBA"
im = im.convert("RGBA" if alpha else "RGB")
w, h = im.size
px = list(im.getdata())
with open(sys.argv[2], "w") as f:
    f.write(f"{w} {h}\n")
    for y in range(h):
        f.write(" ".join("".join(f"{c:02X}" for c in p) for p in px[y * w:(y + 1) * w]) + "\n")
PY
}

# Pixels of a BI_BITFIELDS file with a V4/V5 header, decoded here.
fields_txt() {
  "$python" - "$1" "$2" <<'PY'
import struct, sys
b = open(sys.argv[1], "rb").read()
offset, = struct.unpack_from("<I", b, 10)
w, h, _, bits, compression = struct.unpack_from("<iiHHI", b, 18)
assert compression == 3 and h > 0
masks = struct.unpack_from("<4I", b, 54)
def field(v, m):
    if m == 0:
        return 255
    shift = (m & -m).bit_length() - 1
    return ((v & m) >> shift) * 255 // (m >> shift)
stride = (w * bits + 31) // 32 * 4
with open(sys.argv[2], "w") as f:
    f.write(f"{w} {h}\n")
    for y in range(h):
        row = b[offset + (h - 1 - y) * stride:]
        px = [int.from_bytes(row[x * bits // 8:(x + 1) * bits // 8], "little") for x in range(w)]
        f.write(" ".join("".join(f"{field(v, m):02X}" for m in masks) for v in px) + "\n")
PY
}

# check NAME HEADER BITS COMPRESSION MADE-BY READ-BY COMMAND: the header
# size, bit count and compression NAME.bmp got, its row in README.md, its txt.
check() {
  local name=$1 header=$2 bits=$3 compression=$4 made=$5 read=$6 command=$7
  local f=$out/$name.bmp got_header got_bits got_compression
  got_header=$(od -An -tu4 -j14 -N4 "$f" | tr -d ' ')
  if [ "$got_header" = 12 ]; then
    got_bits=$(od -An -tu2 -j24 -N2 "$f" | tr -d ' ')
    got_compression=0
  else
    got_bits=$(od -An -tu2 -j28 -N2 "$f" | tr -d ' ')
    got_compression=$(od -An -tu4 -j30 -N4 "$f" | tr -d ' ')
  fi
  if [ "$got_header $got_bits $got_compression" != "$header $bits $compression" ]; then
    echo "$name.bmp: header $got_header, $got_bits bits, compression $got_compression; wanted $header $bits $compression" >&2
    exit 1
  fi
  case $read in
    PIL) pil_txt "$f" "$out/$name.txt" ;;
    fields) fields_txt "$f" "$out/$name.txt" ;;
    *) echo "$name: no reader $read" >&2; exit 1 ;;
  esac
  echo "| $name.bmp | $header | $bits | $compression | \`${command//|/\\|}\` | $read |" >>"$readme"
}

# im NAME HEADER BITS COMPRESSION READ-BY CODER CONVERT-ARGS...: from the
# built-in rose image.
im() {
  local name=$1 header=$2 bits=$3 compression=$4 read=$5 coder=$6
  shift 6
  "$convert" rose: "$@" "$coder:$out/$name.bmp"
  check "$name" "$header" "$bits" "$compression" ImageMagick "$read" "convert rose: $* $coder:$name.bmp"
}

alpha=(-alpha set -channel A -fx 'i/w' +channel)  # opaque on the right, clear on the left
im rose24 40 24 0 PIL BMP3 -crop 13x7+20+10 +repage -compress None
im rose8 40 8 0 PIL BMP3 -crop 17x9+10+10 +repage -colors 200 -type Palette -compress None
im rose4 40 4 0 PIL BMP3 -crop 11x6+30+20 +repage -colors 16 -type Palette -compress None
im rose1 40 1 0 PIL BMP3 -crop 9x5+22+10 +repage -colors 2 -type Palette -compress None
im rose8rle 40 8 1 PIL BMP3 -crop 17x9+10+10 +repage -colors 200 -type Palette -compress RLE
im os2_24 12 24 0 PIL BMP2 -crop 13x7+20+10 +repage
im os2_8 12 8 0 PIL BMP2 -crop 17x9+10+10 +repage -colors 200 -type Palette
im os2_1 12 1 0 PIL BMP2 -crop 9x5+22+10 +repage -colors 2 -type Palette
im v5_24 124 24 0 PIL BMP -crop 13x7+20+10 +repage
im v5_565 124 16 3 PIL BMP -crop 13x7+20+10 +repage -define bmp:subtype=RGB565
im v5_555 124 16 3 PIL BMP -crop 13x7+20+10 +repage -define bmp:subtype=RGB555
im v5_argb32 124 32 3 PIL BMP -crop 13x7+20+10 +repage "${alpha[@]}"
im v5_argb4444 124 16 3 fields BMP -crop 13x7+20+10 +repage "${alpha[@]}" -define bmp:subtype=ARGB4444
im v5_argb1555 124 16 3 fields BMP -crop 13x7+20+10 +repage "${alpha[@]}" -define bmp:subtype=ARGB1555

# pil NAME HEADER BITS COMPRESSION MODE: the rose (through PNG) saved by PIL in MODE.
"$convert" rose: -crop 13x7+20+10 +repage "${alpha[@]}" "PNG32:$out/rose.tmp.png"
pil() {
  local name=$1 header=$2 bits=$3 compression=$4 mode=$5
  "$python" -c "
import sys
from PIL import Image
im = Image.open(sys.argv[1])
mode = sys.argv[3]
im = im.convert('RGB').convert(mode) if mode != 'RGBA' else im.convert('RGBA')
if mode == 'P': im = Image.open(sys.argv[1]).convert('RGB').quantize(100)
im.save(sys.argv[2])" "$out/rose.tmp.png" "$out/$name.bmp" "$mode"
  check "$name" "$header" "$bits" "$compression" PIL PIL "Image.open('rose.png').convert('$mode').save('$name.bmp')"
}
pil pil_1 40 1 0 1
pil pil_grey 40 8 0 L
pil pil_p8 40 8 0 P
pil pil_24 40 24 0 RGB
pil pil_32 40 32 0 RGBA  # the fourth byte is no alpha for PIL nor for the reader
rm -f "$out/rose.tmp.png"
ls -l "$out"
