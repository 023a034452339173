#!/usr/bin/env bash
# Regenerates tests/data/webp/ from nothing: WebP files written by cwebp,
# webpmux, PIL and ImageMagick 6, the damaged files under bad/ and
# README.md listing each with the command that made it.
# The tests read the checked-in files; they need PIL and dwebp, not these tools.
set -euo pipefail
cd "$(dirname "$0")/.."

convert=/usr/bin/convert  # elsewhere on the PATH "convert" may be something else
python=/usr/bin/python3   # Debian's, with PIL; the first python3 on the PATH may lack it
for t in cwebp webpmux; do
  command -v "$t" >/dev/null || { echo "make_webp_fixtures.sh: needs $t (Debian package webp)" >&2; exit 1; }
done
if ! "$convert" -version 2>/dev/null | grep -q 'ImageMagick 6'; then
  echo "make_webp_fixtures.sh: needs ImageMagick 6 as $convert (Debian package imagemagick)" >&2
  exit 1
fi
if ! "$python" -c 'from PIL import features; assert features.check("webp_anim")' 2>/dev/null; then
  echo "make_webp_fixtures.sh: needs PIL with WebP for $python (Debian package python3-pil)" >&2
  exit 1
fi

"$python" tools/make_webp_fixtures.py
du -sb tests/data/webp
