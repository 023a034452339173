#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and (with arguments) the
# fuzzers and benchmarks need, when they are missing. Safe to run repeatedly.
#   tools/install-deps.sh            build and test (ImageMagick and PIL
#                                    make some of the tests' images)
#   tools/install-deps.sh fuzz       also clang's libFuzzer runtime
#   tools/install-deps.sh bench      also hyperfine, ImageMagick, netpbm, and
#                                    libpng for bench/png_libs.cpp
set -euo pipefail

# The tests make some of their images with ImageMagick and PIL.
pkgs=(cmake g++ make pkg-config libspng-dev libgtest-dev libgmock-dev groff-base imagemagick python3-pil)
for extra in "$@"; do
  case "$extra" in
    fuzz) pkgs+=(clang libclang-rt-14-dev) ;;
    bench) pkgs+=(libbenchmark-dev hyperfine imagemagick netpbm time libpng-dev) ;;
    *) echo "unknown group: $extra" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
