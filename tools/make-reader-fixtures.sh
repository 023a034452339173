#!/usr/bin/env bash
# Regenerates the BMP files under tests/data/readers/ with ImageMagick, an
# independent writer of the format, and beside each NAME.bmp the file NAME.txt
# with what ImageMagick reports for its pixels: a line "WIDTH HEIGHT", then one
# line per image row, top row first, of WIDTH colours as RRGGBB.
# The tests read the checked-in files; they do not need ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."

convert=/usr/bin/convert  # elsewhere on the PATH "convert" may be something else
if ! { [ -x "$convert" ] && "$convert" -version 2>/dev/null | grep -q ImageMagick; }; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq imagemagick
fi

out=tests/data/readers
mkdir -p "$out"

# make NAME BITS COMPRESSION CONVERT-ARGS...: writes NAME.bmp from the built-in
# rose image, checks the bit count and compression it got and, for an
# uncompressed file, writes NAME.txt.
make() {
  local name=$1 bits=$2 compression=$3
  shift 3
  "$convert" rose: "$@" "BMP3:$out/$name.bmp"
  local got_bits got_compression
  got_bits=$(od -An -tu2 -j28 -N2 "$out/$name.bmp" | tr -d ' ')
  got_compression=$(od -An -tu4 -j30 -N4 "$out/$name.bmp" | tr -d ' ')
  if [ "$got_bits" != "$bits" ] || [ "$got_compression" != "$compression" ]; then
    echo "$name.bmp: $got_bits bits, compression $got_compression; wanted $bits, $compression" >&2
    exit 1
  fi
  [ "$compression" = 0 ] || return 0  # only refused by the reader
  "$convert" "$out/$name.bmp" -depth 8 txt:- | awk '
    NR == 1 { split($0, a, /[ ,:]+/); w = a[5]; h = a[6]; print w, h; next }
    { split($1, xy, /[,:]/); x = xy[1]; hex = substr($3, 2, 6);
      printf "%s%s", hex, (x == w - 1 ? "\n" : " ") }' >"$out/$name.txt"
}

make rose24 24 0 -crop 13x7+20+10 +repage -compress None
make rose8 8 0 -crop 17x9+10+10 +repage -colors 200 -type Palette -compress None
make rose4 4 0 -crop 11x6+30+20 +repage -colors 16 -type Palette -compress None
make rose1 1 0 -crop 9x5+22+10 +repage -colors 2 -type Palette -compress None
make rose8rle 8 1 -crop 17x9+10+10 +repage -colors 200 -type Palette -compress RLE
ls -l "$out"
