#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and (with arguments) the
# fuzzers and benchmarks need, when they are missing, and makes the locales
# the tests run the programs under. Safe to run repeatedly.
#   tools/install-deps.sh            build and test (ImageMagick and PIL
#                                    make some of the tests' images)
#   tools/install-deps.sh fuzz       also clang's libFuzzer runtime
#   tools/install-deps.sh bench      also hyperfine, ImageMagick, netpbm, and
#                                    libpng for bench/png_libs.cpp
set -euo pipefail

# The tests make some of their images with ImageMagick and PIL, and read
# the C library's own texts in Japanese (libc-l10n) under locales that
# `locales` makes; msgfmt (gettext) compiles the English catalogue. Each
# image library comes with its headers (the programs load the library
# itself by name) and its own tools, which the tests hold the readers to
# (djpeg, dwebp, tiffcp).
pkgs=(cmake g++ make pkg-config libspng-dev libgtest-dev libgmock-dev groff-base imagemagick python3-pil
  locales libc-l10n gettext
  libjpeg62-turbo-dev libjpeg-turbo-progs libgif-dev libwebp-dev webp libtiff-dev libtiff-tools)
for extra in "$@"; do
  case "$extra" in
    fuzz) pkgs+=(clang libclang-rt-14-dev) ;;
    bench) pkgs+=(libbenchmark-dev hyperfine imagemagick netpbm time libpng-dev) ;;
    *) echo "unknown group: $extra" >&2; exit 2 ;;
  esac
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

# The locales the tests run the programs under, to see the system's reasons
# for a failure in the user's language and encoding (Japanese in UTF-8 and
# in EUC-JP, English in UTF-8). Made from /etc/locale.gen where `locale -a`
# lacks them (through sudo when not root, as the packages are).
wanted=("ja_JP.UTF-8 UTF-8" "ja_JP.EUC-JP EUC-JP" "en_US.UTF-8 UTF-8")
# `locale -a` spells ja_JP.EUC-JP as ja_JP.eucjp: compared without case and dashes.
have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z' | tr -d '-')
lacking=()
for entry in "${wanted[@]}"; do
  name=$(tr 'A-Z' 'a-z' <<<"${entry%% *}" | tr -d '-')
  grep -qxF "$name" <<<"$have" || lacking+=("$entry")
done
if ((${#lacking[@]})); then
  for entry in "${lacking[@]}"; do
    # Its line uncommented where the file has one, else added.
    if grep -qxF "# $entry" /etc/locale.gen 2>/dev/null; then
      "${sudo_cmd[@]}" sed -i "s/^# $entry\$/$entry/" /etc/locale.gen
    elif ! grep -qxF "$entry" /etc/locale.gen 2>/dev/null; then
      echo "$entry" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    fi
  done
  "${sudo_cmd[@]}" locale-gen --keep-existing >/dev/null
fi
