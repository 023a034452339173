#!/usr/bin/env bash
# Regenerates tests/data/tiff/ from nothing: the TIFF fixtures written by
# PIL, ImageMagick 6 and libtiff's tools, the BMPs they must equal, the
# damaged files under bad/ and README.md listing each with the commands
# that made it. The tests read the checked-in files; they do not need these
# tools.
set -euo pipefail
cd "$(dirname "$0")/.."

convert=/usr/bin/convert  # elsewhere on the PATH "convert" may be something else
python=/usr/bin/python3   # Debian's, with PIL; the first python3 on the PATH may lack it
if ! "$convert" -version 2>/dev/null | grep -q 'ImageMagick 6'; then
  echo "make_tiff_fixtures.sh: needs ImageMagick 6 as $convert (Debian package imagemagick)" >&2
  exit 1
fi
if ! "$python" -c 'import PIL' 2>/dev/null; then
  echo "make_tiff_fixtures.sh: needs PIL for $python (Debian package python3-pil)" >&2
  exit 1
fi
for tool in tiffcp tiffset tiffinfo tiff2rgba; do
  command -v "$tool" >/dev/null || { echo "make_tiff_fixtures.sh: needs $tool (Debian package libtiff-tools)" >&2; exit 1; }
done

rm -rf tests/data/tiff
"$python" tools/make_tiff_fixtures.py
du -sb tests/data/tiff
