#!/usr/bin/env bash
# Regenerates tests/data/jpeg/ from nothing: JPEG fixtures written by the
# JPEG library's own cjpeg and wrjpgcom, by ImageMagick 6 and by PIL, the
# BMPs that hold what PIL decodes of each (PIL's default decoding is the
# library's; CMYK files as PIL's convert('RGB'), turned files as
# ImageOps.exif_transpose) and README.md listing each with the commands that
# made it. The same tools give the same bytes: no dates are written.
# The tests read the checked-in files; they do not need these tools.
set -euo pipefail
cd "$(dirname "$0")/.."

convert=/usr/bin/convert  # elsewhere on the PATH "convert" may be something else
python=/usr/bin/python3   # Debian's, with PIL; the first python3 on the PATH may lack it
for tool in cjpeg djpeg wrjpgcom; do
  command -v "$tool" >/dev/null || { echo "make_jpeg_fixtures.sh: needs $tool (Debian package libjpeg-turbo-progs)" >&2; exit 1; }
done
if ! "$convert" -version 2>/dev/null | grep -q 'ImageMagick 6'; then
  echo "make_jpeg_fixtures.sh: needs ImageMagick 6 as $convert (Debian package imagemagick)" >&2
  exit 1
fi
if ! "$python" -c 'import PIL' 2>/dev/null; then
  echo "make_jpeg_fixtures.sh: needs PIL for $python (Debian package python3-pil)" >&2
  exit 1
fi

rm -rf tests/data/jpeg
CONVERT="$convert" "$python" tools/make_jpeg_fixtures.py
du -sb tests/data/jpeg
