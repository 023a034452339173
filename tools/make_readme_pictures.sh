#!/usr/bin/env bash
# Draws the README's pictures: the sample image, and what comes back from it
# after tovix (TYPE 0 at 16 bits, TYPE 15 at 24 bits) and untovix. Needs a
# build in build/ and ImageMagick (tools/install-deps.sh bench installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/house.bmp "$work/t0.bmp"
cp examples/house.bmp "$work/t15.bmp"
./build/tovix -d- "$work/t0.bmp" >/dev/null
./build/tovix -d- -e "$work/t15.bmp" >/dev/null
rm "$work/t0.bmp" "$work/t15.bmp"
./build/untovix "$work/t0.PIC" "$work/t15.PIC" >/dev/null
im=/usr/bin/convert
for name in original:examples/house.bmp type0-16bit:"$work/t0.BMP" type15-24bit:"$work/t15.BMP"; do
  "$im" "${name#*:}" -filter point -resize 300% "docs/house-${name%%:*}.png"
done
