#!/usr/bin/env bash
# Regenerates tests/data/gif/ from nothing: GIFs written by ImageMagick 6,
# PIL and giflib's gifbuild, the damaged ones cut from them, what PIL shows
# of each (NAME.ref) and README.md listing each with the command that made
# it. The tests read the checked-in files; they do not need these tools.
set -euo pipefail
cd "$(dirname "$0")/.."

convert=/usr/bin/convert  # elsewhere on the PATH "convert" may be something else
python=/usr/bin/python3   # Debian's, with PIL; the first python3 on the PATH may lack it
if ! "$convert" -version 2>/dev/null | grep -q 'ImageMagick 6'; then
  echo "make_gif_fixtures.sh: needs ImageMagick 6 as $convert (Debian package imagemagick)" >&2
  exit 1
fi
if ! "$python" -c 'import PIL' 2>/dev/null; then
  echo "make_gif_fixtures.sh: needs PIL for $python (Debian package python3-pil)" >&2
  exit 1
fi
command -v gifbuild >/dev/null || { echo "make_gif_fixtures.sh: needs gifbuild (Debian package giflib-tools)" >&2; exit 1; }

rm -rf tests/data/gif
"$python" tools/make_gif_fixtures.py
du -sb tests/data/gif
