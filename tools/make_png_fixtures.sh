#!/usr/bin/env bash
# Regenerates tests/data/png/ from nothing: the PNG fixtures written by
# ImageMagick 6 and PIL, the equivalent BMPs, the damaged files under bad/
# and README.md listing each with the command that made it. The same tools
# give the same bytes: no dates or times are written.
# The tests read the checked-in files; they do not need these tools.
set -euo pipefail
cd "$(dirname "$0")/.."

convert=/usr/bin/convert  # elsewhere on the PATH "convert" may be something else
python=/usr/bin/python3   # Debian's, with PIL; the first python3 on the PATH may lack it
if ! "$convert" -version 2>/dev/null | grep -q 'ImageMagick 6'; then
  echo "make_png_fixtures.sh: needs ImageMagick 6 as $convert (Debian package imagemagick)" >&2
  exit 1
fi
if ! "$python" -c 'import PIL' 2>/dev/null; then
  echo "make_png_fixtures.sh: needs PIL for $python (Debian package python3-pil)" >&2
  exit 1
fi

rm -rf tests/data/png
"$python" tools/make_png_fixtures.py
du -sb tests/data/png
