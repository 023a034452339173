#!/usr/bin/env bash
# Instruction counts of the encoder's hot loops: callgrind over whole
# conversions of 1024 x 1024 crops of the benchmark pictures (the top left
# corner of photo24, graphic24 and graphic8), written as TYPE 15. Counts, not
# seconds: the same binary and inputs give the same figures whatever else
# the machine does, so two builds compare to well under 1 %.
#
# usage: bench/instructions.sh [--build DIR] [--scratch DIR] [TOVIX_BINARY]
#   --build    build directory for tovix and the input generator (default build-bench)
#   --scratch  where the inputs and crops go (default /tmp/tovix-compare)
#   TOVIX_BINARY  the converter to count (default the one built in --build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
scratch=/tmp/tovix-compare
while (($#)); do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    -*) echo "unknown argument: $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
command -v valgrind >/dev/null || { echo "missing: valgrind" >&2; exit 1; }

cmake -S "$root" -B "$build" -DTOVIX_BENCH=ON -DTOVIX_TESTS=OFF >/dev/null
cmake --build "$build" -j 8 --target tovix tovix_make_inputs >/dev/null
tovix=${1:-$build/tovix}

mkdir -p "$scratch/in" "$scratch/crop"
stamp=$scratch/in/.made-by
want=$(sha256sum "$root/bench/make_inputs.cpp" | cut -d' ' -f1)
if [[ ! -f $stamp || $(cat "$stamp") != "$want" ]]; then
  "$build/bench/tovix_make_inputs" "$scratch/in"
  echo "$want" >"$stamp"
fi
for name in photo24 graphic24 graphic8; do
  [[ -f $scratch/crop/$name.bmp ]] ||
    python3 "$root/bench/crop_bmp.py" "$scratch/in/$name.bmp" 1024 1024 "$scratch/crop/$name.bmp"
done

printf '%-10s %14s\n' crop instructions
for name in photo24 graphic24 graphic8; do
  out=$(mktemp -d)
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" "$tovix" -e -d- -o"$out/x.pic" \
    "$scratch/crop/$name.bmp" >/dev/null 2>"$out/log"
  ir=$(grep -m1 '^summary:' "$out/cg" | awk '{print $2}')
  printf '%-10s %14s\n' "$name" "$ir"
  rm -rf "$out"
done
