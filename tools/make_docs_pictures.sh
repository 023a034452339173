#!/usr/bin/env bash
# Draws the README's pictures: the sample image, and what comes back from it
# after tovix (TYPE 0 at 16 bits, TYPE 15 at 24 bits) and untovix -p, each
# enlarged three times without smoothing. Needs a build with PNG in build/
# and ImageMagick (tools/install-deps.sh bench installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/house.bmp "$work/t0.bmp"
cp examples/house.bmp "$work/t15.bmp"
./build/tovix -d- "$work/t0.bmp" >/dev/null
./build/tovix -d- -e "$work/t15.bmp" >/dev/null
./build/untovix -p "$work/t0.PIC" "$work/t15.PIC" >/dev/null
# -strip: no dates or other chunks that would change the files from run to run.
im=/usr/bin/convert
"$im" examples/house.bmp -filter point -resize 300% -strip docs/house-original.png
"$im" "$work/t0.PNG" -filter point -resize 300% -strip docs/house-type0-16bit.png
"$im" "$work/t15.PNG" -filter point -resize 300% -strip docs/house-type15-24bit.png
