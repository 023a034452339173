#!/usr/bin/env bash
# Instruction counts of the encoder's hot loops: callgrind over whole
# conversions of 1024-pixel-wide crops of the benchmark pictures, one row for
# each path a picture takes by depth: 24 bits (-e), 16 bits (TYPE 0, the
# default for full colour; 1024 x 512, as TYPE 0 holds at most 512 rows),
# -e -c16, -e -c15, 8 and 4 bits (-e, and -z for 4 bits). The 8- and 4-bit
# photos and the 4-bit graphic are made from the 24-bit crops by ImageMagick
# (rows left out without it). Counts, not seconds: the same binary and inputs
# give the same figures whatever else the machine does, so two builds
# compare to well under 1 %.
#
# usage: bench/instructions.sh [--build DIR] [--scratch DIR] [--jobs N] [--branches] [TOVIX_BINARY]
#   --build     build directory for tovix and the input generator (default build-bench)
#   --scratch   where the inputs and crops go (default /tmp/tovix-compare)
#   --jobs      parallel build jobs and counted conversions (default 4)
#   --branches  also the mispredicted conditional and indirect branches of
#               callgrind's branch simulator
#   TOVIX_BINARY  the converter to count (default the one built in --build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
scratch=/tmp/tovix-compare
jobs=4
branches=no
while (($#)); do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --branches) branches=yes; shift ;;
    -*) echo "unknown argument: $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
command -v valgrind >/dev/null || { echo "missing: valgrind" >&2; exit 1; }

cmake -S "$root" -B "$build" -DTOVIX_BENCH=ON -DTOVIX_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target tovix tovix_make_inputs >/dev/null
tovix=${1:-$build/tovix}

mkdir -p "$scratch/in" "$scratch/crop"
stamp=$scratch/in/.made-by
want=$(sha256sum "$root/bench/make_inputs.cpp" | cut -d' ' -f1)
if [[ ! -f $stamp || $(cat "$stamp") != "$want" ]]; then
  "$build/bench/tovix_make_inputs" "$scratch/in"
  rm -f "$scratch"/crop/*.bmp  # crops of the inputs before
  echo "$want" >"$stamp"
fi
crop() {  # crop NAME WIDTH HEIGHT OUT
  [[ -f $scratch/crop/$4.bmp ]] ||
    python3 "$root/bench/crop_bmp.py" "$scratch/in/$1.bmp" "$2" "$3" "$scratch/crop/$4.bmp"
}
crop photo24 1024 1024 photo24
crop graphic24 1024 1024 graphic24
crop graphic8 1024 1024 graphic8
crop photo24 1024 512 photo24-512
crop graphic24 1024 512 graphic24-512
# Palette pictures by ImageMagick: 256 and 16 colours chosen for the picture,
# dithered, written uncompressed (8 and 4 bits per pixel).
magick=$(command -v convert || true)
palette() {  # palette FROM COLOURS OUT
  [[ -n $magick && ! -f $scratch/crop/$3.bmp ]] &&
    "$magick" "$scratch/crop/$1.bmp" -colors "$2" -type Palette -compress none "BMP3:$scratch/crop/$3.bmp"
  return 0
}
palette photo24 256 photo8
palette photo24 16 photo4
palette graphic24 16 graphic4

# options|crop
cases=(
  "-e|photo24" "-e|graphic24"
  "-0|photo24-512" "-0|graphic24-512"
  "-e -c16|photo24" "-e -c16|graphic24"
  "-e -c15|photo24" "-e -c15|graphic24"
  "-e|photo8" "-e|graphic8"
  "-e -z|photo4" "-e -z|graphic4"
)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count() {  # count INDEX CASE
  local opts img
  IFS='|' read -r opts img <<<"$2"
  [[ -f $scratch/crop/$img.bmp ]] || return 0
  # shellcheck disable=SC2086  # the options are words
  valgrind --tool=callgrind --branch-sim="$branches" --callgrind-out-file="$out/$1.cg" "$tovix" $opts -d- \
    -o"$out/$1.pic" "$scratch/crop/$img.bmp" >/dev/null 2>"$out/$1.log"
}
pids=()
for i in "${!cases[@]}"; do
  count "$i" "${cases[$i]}" &
  pids+=($!)
  if ((${#pids[@]} >= jobs)); then
    wait "${pids[0]}"
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid"; done

if [[ $branches == yes ]]; then
  printf '%-14s %-8s %14s %12s %10s\n' crop options instructions mispredicts indirect
else
  printf '%-14s %-8s %14s\n' crop options instructions
fi
for i in "${!cases[@]}"; do
  IFS='|' read -r opts img <<<"${cases[$i]}"
  if [[ ! -f $out/$i.cg ]]; then
    printf '%-14s %-8s %14s\n' "$img" "$opts" "(no ImageMagick)"
    continue
  fi
  # The summary line: Ir, then with the branch simulator Bc Bcm Bi Bim.
  read -r ir _ bcm _ bim < <(grep -m1 '^summary:' "$out/$i.cg" | cut -d' ' -f2-) || true
  if [[ $branches == yes ]]; then
    printf '%-14s %-8s %14s %12s %10s\n' "$img" "$opts" "$ir" "$bcm" "$bim"
  else
    printf '%-14s %-8s %14s\n' "$img" "$opts" "$ir"
  fi
done
