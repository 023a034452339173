#!/usr/bin/env bash
# Whole-process benchmark: tovix converting BMP files end to end, timed in
# turn, round by round, with `cat` of the input, ImageMagick writing a
# run-length TGA and a PNG, and netpbm's TGA writer. Reports medians, the
# ratio to each peer, ns per pixel, output size and peak memory relative to
# the input, and checks the targets the converter is held to. Then the same
# pictures as PNG files: tovix on a PNG is held to the PNG library's own
# decode time of that file plus tovix's time on the equivalent BMP.
#
# usage: bench/compare.sh [--build DIR] [--scratch DIR] [--runs N] [--only NAME]...
#                         [--also LABEL=TOVIX_BINARY]...
#   --build    build directory for tovix and the input generator (default build-bench)
#   --scratch  where inputs and outputs go (default /tmp/tovix-compare); the
#              inputs are made once by bench/make_inputs.cpp and reused
#   --runs     rounds; each round times every command once, in turn, after
#              one warm-up run of each (default 5)
#   --only     limit to some of: photo24 graphic24 graphic8 small24 tall24
#              photo24png graphic24png graphic8png photo48png small24png
#   --also     another tovix binary (an older build, say) timed in the same
#              run; its output must be identical to the byte
# Inputs and outputs stay out of the checkout; every timed run writes new
# output files. Figures from a machine that others use vary: compare only
# figures from one run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
scratch=/tmp/tovix-compare
runs=5
only=()
also=()
while (($#)); do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --only) only+=("$2"); shift 2 ;;
    --also) also+=("$2"); shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

bash "$root/tools/install-deps.sh" bench
IM=/usr/bin/convert  # Debian's ImageMagick; a convert earlier in PATH may be something else
for tool in hyperfine "$IM" bmptopnm ppmtotga /usr/bin/time sha256sum; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -DTOVIX_BENCH=ON -DTOVIX_TESTS=OFF >/dev/null
cmake --build "$build" -j 5 --target tovix untovix tovix_make_inputs >/dev/null
tovix=$build/tovix
# The PNG inputs and the library's decode time come from bench/png_libs.cpp,
# which is built where libspng is found.
pnglibs=$build/bench/tovix_png_libs
if ! cmake --build "$build" -j 5 --target tovix_png_libs >/dev/null 2>&1; then
  pnglibs=
fi

mkdir -p "$scratch/in" "$scratch/out"
stamp=$scratch/in/.made-by
want=$(sha256sum "$root/bench/make_inputs.cpp" | cut -d' ' -f1)
if [[ ! -f $stamp || $(cat "$stamp") != "$want" ]]; then
  echo "making the inputs in $scratch/in"
  "$build/bench/tovix_make_inputs" "$scratch/in"
  echo "$want" >"$stamp"
fi
# The same pictures as PNG files, written by libspng: photo24, graphic24,
# graphic8 (a palette PNG of the BMP's 256 entries), small24, and photo24 with 16
# bits per sample, the BMP's byte on top and noise below. Each keeps the BMP's
# density as pHYs, so that it should convert to the BMP's PIC byte for byte.
png_stamp=$scratch/in/.png-made-by
png_made=(photo24 graphic24 graphic8 small24)
png_want=$( (cat "$root/bench/make_inputs.cpp" "$root/bench/png_libs.cpp"; echo "${png_made[*]} photo48") |
  sha256sum | cut -d' ' -f1)
if [[ -n $pnglibs && (! -f $png_stamp || $(cat "$png_stamp") != "$png_want") ]]; then
  echo "making the PNG inputs in $scratch/in"
  for n in "${png_made[@]}"; do "$pnglibs" --png-of "$scratch/in/$n.bmp" "$scratch/in/$n.png"; done
  "$pnglibs" --png-of "$scratch/in/photo24.bmp" "$scratch/in/photo48.png" --wide
  echo "$png_want" >"$png_stamp"
fi

# name  width  height  tovix options
images=(
  "photo24 4096 4096 -e"
  "graphic24 4096 4096 -e"
  "graphic8 4096 4096 -e"
  "small24 640 400 -"
  "tall24 1024 16384 -e"
)

selected() {
  ((${#only[@]} == 0)) && return 0
  local n
  for n in "${only[@]}"; do [[ $n == "$1" ]] && return 0; done
  return 1
}

peak_kb() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }

# time_commands NAME FRESH HYPERFINE-COMMAND-ARGS...: the commands timed in
# turn, one run of each per round for $runs rounds (after one warm-up run of
# each), every run prepared with an empty FRESH. Taking the rounds in turn
# keeps a machine that slows down or speeds up during the run from favouring
# whichever command hyperfine would have timed first. The medians, in seconds
# by command name, go to the associative array median, made afresh; each
# command's median, minimum and maximum are printed.
time_commands() {
  local name=$1 fresh=$2 cmd t round warm
  shift 2
  : >"$scratch/$name.times"
  for ((round = 0; round < runs; round++)); do
    warm=0
    ((round == 0)) && warm=1
    # One run cannot calibrate the shell; only a failure is worth showing.
    if ! hyperfine --warmup "$warm" --runs 1 --style none --export-csv "$scratch/$name.csv" \
      --prepare "rm -rf $fresh && mkdir -p $fresh" "$@" >/dev/null 2>"$scratch/$name.err"; then
      cat "$scratch/$name.err" >&2
      exit 1
    fi
    while IFS=, read -r cmd t _; do
      [[ $cmd == command ]] || echo "$cmd,$t" >>"$scratch/$name.times"
    done <"$scratch/$name.csv"
  done
  rm -rf "$fresh"
  unset median
  declare -gA median=()
  while IFS=, read -r cmd t; do
    median[$cmd]=$t
  done < <(sort -t, -k1,1 -k2,2g "$scratch/$name.times" | awk -F, '
    { t[$1, ++n[$1]] = $2 }
    END {
      for (c in n) {
        k = n[c]
        m = k % 2 ? t[c, (k + 1) / 2] : (t[c, k / 2] + t[c, k / 2 + 1]) / 2
        printf "%s,%.9f\n", c, m
        printf "  %-12s median %9.1f ms  min %9.1f  max %9.1f  (%d rounds)\n", c, m * 1000,
               t[c, 1] * 1000, t[c, k] * 1000, k > "/dev/stderr"
      }
    }')
}

report=$scratch/report.txt
: >"$report"
printf '%-10s %-10s %10s %9s %8s %10s %11s\n' image command median_ms ratio ns/px out/in peak/in >>"$report"
failures=()

for entry in "${images[@]}"; do
  read -r name w h opt <<<"$entry"
  selected "$name" || continue
  in=$scratch/in/$name.bmp
  out=$scratch/out
  opts=()
  [[ $opt != - ]] && opts=("$opt")
  insize=$(stat -c %s "$in")
  pixels=$((w * h))

  # Every tovix must write the same bytes, and a TYPE 15 output must decode
  # to the input's pixels before its speed means anything.
  "$tovix" "${opts[@]}" "-o$out/$name.pic" "$in" >/dev/null
  ref=$(sha256sum <"$out/$name.pic" | cut -d' ' -f1)
  for a in "${also[@]}"; do
    "${a#*=}" "${opts[@]}" "-o$out/$name.${a%%=*}.pic" "$in" >/dev/null
    got=$(sha256sum <"$out/$name.${a%%=*}.pic" | cut -d' ' -f1)
    [[ $got == "$ref" ]] || { echo "$name: ${a%%=*} writes different bytes" >&2; exit 1; }
  done
  if [[ $opt == -e ]]; then
    (cd "$out" && "$build/untovix" "$name.pic" >/dev/null)
    if ! cmp -s <(bmptopnm "$in" 2>/dev/null) <(bmptopnm "$out/$name.BMP" 2>/dev/null); then
      echo "$name: the output does not decode to the input's pixels" >&2
      exit 1
    fi
    rm -f "$out/$name.BMP"
  fi

  # Every timed run writes a new file, as converting images mostly does:
  # the outputs of the run before are removed untimed. Writing over an
  # existing file adds the file system's work of dropping the old one (and
  # ext4 starts writing the new one out when it is closed), the same for
  # every command.
  fresh=$out/fresh
  cmds=(-n tovix "$tovix ${opts[*]} -o$fresh/$name.pic $in")
  for a in "${also[@]}"; do cmds+=(-n "${a%%=*}" "${a#*=} ${opts[*]} -o$fresh/$name.${a%%=*}.pic $in"); done
  cmds+=(-n cat "cat $in")
  if "$IM" "$in" -compress RLE "$out/$name.tga" 2>/dev/null; then
    cmds+=(-n im-tga "$IM $in -compress RLE $fresh/$name.tga" -n im-png "$IM $in $fresh/$name.png")
  else
    echo "$name: ImageMagick refuses this image; netpbm stands in for it"
  fi
  cmds+=(-n netpbm-tga "sh -c 'bmptopnm $in | ppmtotga -rgb >$fresh/$name.netpbm.tga'")

  echo "== $name ($w x $h, $insize bytes)"
  time_commands "$name" "$fresh" "${cmds[@]}"
  t=${median[tovix]}
  outsize=$(stat -c %s "$out/$name.pic")
  peak=$(( $(peak_kb "$tovix" "${opts[@]}" "-o$out/$name.pic" "$in") * 1024 ))
  awk -v n="$name" -v t="$t" -v px="$pixels" -v o="$outsize" -v i="$insize" -v p="$peak" 'BEGIN {
    printf "%-10s %-10s %10.1f %9s %8.2f %10.3f %11.3f\n", n, "tovix", t * 1000, "1", t * 1e9 / px, o / i, p / i }' >>"$report"
  for cmd in "${!median[@]}"; do
    [[ $cmd == tovix ]] && continue
    awk -v n="$name" -v c="$cmd" -v m="${median[$cmd]}" -v t="$t" 'BEGIN {
      printf "%-10s %-10s %10.1f %9.3f\n", n, c, m * 1000, t / m }' >>"$report"
  done

  # The targets: tovix time as a share of a peer's, ns per pixel, peak memory.
  check() {  # label value limit
    if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then
      echo "  ok    $1: $2 <= $3" >>"$report"
    else
      echo "  MISS  $1: $2 > $3" >>"$report"
      failures+=("$name $1")
    fi
  }
  ratio() { awk -v a="$t" -v b="${median[$1]}" 'BEGIN { printf "%.3f", a / b }'; }
  case $name in
    photo24)
      check "tovix / im-tga" "$(ratio im-tga)" 0.4
      check "ns per pixel" "$(awk -v t="$t" -v px="$pixels" 'BEGIN { printf "%.2f", t * 1e9 / px }')" 20 ;;
    graphic24)
      check "tovix / im-tga" "$(ratio im-tga)" 0.2
      check "tovix / cat" "$(ratio cat)" 6 ;;
    graphic8)
      check "tovix / im-tga" "$(ratio im-tga)" 0.3 ;;
    tall24)
      check "tovix / netpbm-tga" "$(ratio netpbm-tga)" 0.4 ;;
  esac
  if [[ $name == photo24 || $name == graphic24 ]]; then
    check "peak memory / input" "$(awk -v p="$peak" -v i="$insize" 'BEGIN { printf "%.3f", p / i }')" 1.15
  fi
  unset median
done

# PNG inputs. For each PNG, in one hyperfine run: tovix on the PNG and on the
# equivalent BMP, for each output, and libspng alone decoding the PNG whole
# into memory, samples as stored (SPNG_FMT_RAW: no conversion, the least a
# reader can ask of the library). The target: png <= 1.1 * (decode + bmp),
# for every output. The default output (TYPE 0) holds at most 512 rows, so
# the 4096-row images are timed with -e only and small24 with both.
# name  PNG file  equivalent BMP  decode format (tovix_png_libs --decode --fmt)  outputs
png_images=(
  "photo24png photo24.png photo24.bmp raw -e"
  "graphic24png graphic24.png graphic24.bmp raw -e"
  "graphic8png graphic8.png graphic8.bmp raw -e"
  "photo48png photo48.png photo24.bmp raw -e"
  "small24png small24.png small24.bmp raw default,-e"
)
png_selected=0
for entry in "${png_images[@]}"; do
  read -r name _ <<<"$entry"
  if ((${#only[@]})) && selected "$name"; then png_selected=1; fi
done
((${#only[@]} == 0)) && png_selected=1
png_ok=0
if ((png_selected)); then
  out=$scratch/out
  rm -f "$out/probe.pic"
  if [[ -z $pnglibs ]]; then
    echo "PNG inputs left out: the build has no libspng (tools/install-deps.sh bench, then rebuild)"
  elif "$tovix" "-o$out/probe.pic" "$scratch/in/small24.png" >/dev/null 2>&1 && [[ -s $out/probe.pic ]]; then
    png_ok=1
  else
    echo "PNG inputs left out: this tovix writes no PIC from a .png"
  fi
  rm -f "$out/probe.pic"
fi
if ((png_ok)); then
  printf '\n%-12s %-7s %9s %9s %9s %9s %7s %9s\n' image output png_ms decode_ms bmp_ms limit_ms ratio peak/bmp >>"$report"
fi
for entry in "${png_images[@]}"; do
  ((png_ok)) || break
  read -r name png bmp fmt outputs <<<"$entry"
  IFS=, read -r -a modes <<<"$outputs"
  selected "$name" || continue
  in=$scratch/in/$png
  eq=$scratch/in/$bmp
  out=$scratch/out
  bmpsize=$(stat -c %s "$eq")  # about the decoded image: 3 bytes a pixel, or 1 and a palette

  # The PIC from the PNG must be the PIC from the BMP, byte for byte, for
  # every output, before the times mean anything.
  for mode in "${modes[@]}"; do
    opts=()
    [[ $mode == -e ]] && opts=(-e)
    "$tovix" "${opts[@]}" "-o$out/$name.png.pic" "$in" >/dev/null
    "$tovix" "${opts[@]}" "-o$out/$name.bmp.pic" "$eq" >/dev/null
    if ! cmp -s "$out/$name.png.pic" "$out/$name.bmp.pic"; then
      echo "$name: the PIC from $png ($mode) differs from the PIC from $bmp" >&2
      exit 1
    fi
  done

  fresh=$out/fresh
  cmds=()
  for mode in "${modes[@]}"; do
    if [[ $mode == -e ]]; then
      cmds+=(-n png-e "$tovix -e -o$fresh/$name.e.pic $in" -n bmp-e "$tovix -e -o$fresh/$name.bmp.e.pic $eq")
    else
      cmds+=(-n png "$tovix -o$fresh/$name.pic $in" -n bmp "$tovix -o$fresh/$name.bmp.pic $eq")
    fi
  done
  cmds+=(-n decode "$pnglibs --decode $in --fmt $fmt")
  echo "== $name ($png, $(stat -c %s "$in") bytes; equivalent $bmp)"
  time_commands "$name" "$fresh" "${cmds[@]}"
  for mode in "${modes[@]}"; do
    p=png b=bmp opts=()
    [[ $mode == -e ]] && p=png-e b=bmp-e opts=(-e)
    peak=$(( $(peak_kb "$tovix" "${opts[@]}" "-o$out/$name.png.pic" "$in") * 1024 ))
    line=$(awk -v n="$name" -v m="$mode" -v t="${median[$p]}" -v d="${median[decode]}" -v b="${median[$b]}" \
               -v pk="$peak" -v dec="$bmpsize" 'BEGIN {
      lim = 1.1 * (d + b)
      printf "%-12s %-7s %9.1f %9.1f %9.1f %9.1f %7.3f %9.3f %s\n", n, m, t * 1000, d * 1000, b * 1000,
             lim * 1000, t / (d + b), pk / dec, t <= lim ? "ok" : "MISS" }')
    echo "$line" >>"$report"
    [[ $line == *MISS ]] && failures+=("$name $mode: png > 1.1 * (decode + bmp)")
  done
  unset median
done

echo
echo "ratio = tovix median / peer median; peak = maximum resident set size"
if ((png_ok)); then
  echo "PNG rows: ratio = png / (decode + bmp), held to 1.1; decode = the library alone;"
  echo "peak/bmp = tovix's peak memory on the PNG over the equivalent BMP's size"
fi
cat "$report"
if ((${#failures[@]})); then
  echo "targets missed: ${#failures[@]}"
fi
