#!/usr/bin/env bash
# Whole-process benchmark: tovix converting BMP files end to end, timed in
# turn, round by round, with `cat` of the input, ImageMagick writing a
# run-length TGA and a PNG, and netpbm's TGA writer. Reports medians, the
# ratio to each peer, ns per pixel, output size and peak memory relative to
# the input, and checks the targets the converter is held to. Then the same
# pictures as PNG files: tovix on a PNG is held to the PNG library's own
# decode time of that file plus tovix's time on the equivalent BMP, and
# on a JPEG to djpeg's decode time plus tovix's time on djpeg's BMP, and as
# TIFF files to libtiff's (tiffcp's) decode time plus the BMP's. Then the
# table over every path users take: each output depth, each reader, the cost
# of a run itself, a folder of files, and untovix, each against the path it
# should keep up with.
#
# usage: bench/compare.sh [--build DIR] [--scratch DIR] [--runs N] [--only NAME]...
#                         [--paths] [--also LABEL=TOVIX_BINARY]... [--record-digests]
#   --build    build directory for tovix and the input generator (default build-bench)
#   --scratch  where inputs and outputs go (default /tmp/tovix-compare); the
#              inputs are made once by bench/make_inputs.cpp and reused
#   --runs     rounds; each round times every command once, in turn, after
#              one warm-up run of each (default 5); every case of every
#              table gets them all, the 4096 x 4096 ones too
#   --only     limit to some of: photo24 graphic24 graphic8 small24 tall24
#              photo24png graphic24png graphic8png photo48png small24png
#              photo24webp photo24webpll (cwebp's lossy and lossless of photo24)
#              photo24jpg photo24jpgprog graphic24jpg
#              photo24tif photo24tiflzw photo24tifzip photo24tiftiled
#              graphic24tiflzw graphic8tiflzw
#              and the parts of the paths table:
#                paths-depth    every output depth of one 24-bit picture
#                               (photo, graphic; 640x400, 768x512, 4096x512,
#                               4096x4096), the palette ones from 8- and
#                               4-bit versions of it; ratios over -e
#                paths-readers  BMP, PMT, DJP, raw RGB and PNG files of one
#                               picture, same output; ratios over BMP (Q0
#                               files go through the RGB reader)
#                paths-fixed    a 1 x 1 image and the 640 x 400 photo beside
#                               /bin/true
#                paths-batch    tovix '*.bmp' over 500 photo-like 640 x 400
#                               files, at -j1 and the default, also on two
#                               cores (taskset -c 0,1), when tovix takes -j
#                paths-untovix  untovix decoding the 4096 x 4096 photo's 24-
#                               and 16-bit PICs beside tovix -e (16-bit held to 1.6 times
#                               24-bit), and -i on that PIC beside -i on a 1 KB one
#              and untovix-png: untovix -p on 4096 x 4096 PICs of photos and
#              drawings at each depth, beside its BMP output and
#              ImageMagick's PNG of that BMP, with the sizes (untovix-png:NAME
#              for one of them: photo24 photo16 photo15 photo8 photo4
#              graphic24 graphic16 graphic8 graphic4 plasma24 plasma16
#              shapes24 shapes8 text24)
#   --paths    the whole paths table and nothing else (all five above)
#   --png-candidates  with untovix-png: also every compression setting
#              bench/png_settings_bench.cpp tries, on the same PICs
#   --also     another tovix binary (an older build, say) timed in the same
#              run; its output must be identical to the byte
#   --record-digests  write bench/paths.sha256 from this build's outputs of
#              the paths table (and its inputs) and time nothing; done once
#              on the build whose outputs are the reference
# Inputs and outputs stay out of the checkout; every timed run writes new
# output files. Before any time is taken, every output of the paths table
# (and every input when they are made) must have its SHA-256 in
# bench/paths.sha256. Figures from a machine that others use vary: compare
# only figures from one run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
scratch=/tmp/tovix-compare
runs=5
only=()
also=()
record=0
png_candidates=0
paths_parts=(paths-depth paths-readers paths-fixed paths-batch paths-untovix)
while (($#)); do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --scratch) scratch=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --only) only+=("$2"); shift 2 ;;
    --paths) only+=("${paths_parts[@]}"); shift ;;
    --also) also+=("$2"); shift 2 ;;
    --record-digests) record=1; shift ;;
    --png-candidates) png_candidates=1; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
# Absolute, as some commands run in a directory of their own.
build=$(realpath -m "$build")
scratch=$(realpath -m "$scratch")
for i in "${!also[@]}"; do
  [[ ${also[i]#*=} == */* ]] && also[i]=${also[i]%%=*}=$(realpath -m "${also[i]#*=}")
done
if ((record)); then
  # The digests are of this build's outputs alone, every one of them.
  ((${#also[@]} == 0)) || { echo "--record-digests takes no --also" >&2; exit 2; }
  only=("${paths_parts[@]}")
fi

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

# The preparation of every run: an empty directory DIR, holding hard links
# to the files $fresh_links names (wildcards allowed), when it names any.
fresh_links=
prepare_cmd() { echo "rm -rf $1 && mkdir -p $1${fresh_links:+ && ln $fresh_links $1/}"; }

# time_commands NAME FRESH HYPERFINE-COMMAND-ARGS...: the commands timed in
# turn, one run of each per round for $runs rounds (after one warm-up run of
# each), every run prepared by prepare_cmd FRESH. Taking the rounds in turn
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
      --prepare "$(prepare_cmd "$fresh")" "$@" >/dev/null 2>"$scratch/$name.err"; then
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
failures=()
bmp_on=0
for entry in "${images[@]}"; do
  selected "${entry%% *}" && bmp_on=1
done
if ((bmp_on)); then
  printf '%-10s %-10s %10s %9s %8s %10s %11s\n' image command median_ms ratio ns/px out/in peak/in >>"$report"
fi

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

# WebP inputs, made by cwebp from photo24 (through ImageMagick's PPM): lossy
# at -q 80 and lossless, each beside the BMP that ImageMagick writes of
# dwebp's decoding of it (the same pixels). In one hyperfine run: tovix on
# the WebP and on that BMP, and dwebp alone decoding the file to /dev/null.
# The target: webp <= 1.1 * (dwebp + bmp).
webp_images=("photo24webp -q 80" "photo24webpll -lossless")
webp_ok=0
if { ((${#only[@]} == 0)) || selected photo24webp || selected photo24webpll; } &&
   command -v cwebp >/dev/null && command -v dwebp >/dev/null; then
  if "$IM" "$scratch/in/small24.bmp" "$scratch/out/probe.ppm" && cwebp -quiet "$scratch/out/probe.ppm" -o "$scratch/out/probe.webp" &&
     "$tovix" "-o$scratch/out/probe.pic" "$scratch/out/probe.webp" >/dev/null 2>&1 && [[ -s $scratch/out/probe.pic ]]; then
    webp_ok=1
    printf '\n%-13s %9s %9s %9s %9s %7s %9s\n' image webp_ms dwebp_ms bmp_ms limit_ms ratio peak/bmp >>"$report"
  else
    echo "WebP inputs left out: this tovix writes no PIC from a .webp"
  fi
  rm -f "$scratch/out/probe."*
fi
for entry in "${webp_images[@]}"; do
  ((webp_ok)) || break
  read -r name opts <<<"$entry"
  selected "$name" || continue
  in=$scratch/in/$name.webp
  eq=$scratch/in/$name.bmp
  out=$scratch/out
  if [[ ! -f $in || ! -f $eq || $in -ot $scratch/in/photo24.bmp ]]; then
    "$IM" "$scratch/in/photo24.bmp" "$out/$name.ppm"
    # shellcheck disable=SC2086  # the options are words
    cwebp -quiet $opts "$out/$name.ppm" -o "$in"
    dwebp -quiet -ppm "$in" -o "$out/$name.dec.ppm"
    "$IM" "$out/$name.dec.ppm" -type truecolor "BMP3:$eq"
    rm -f "$out/$name.ppm" "$out/$name.dec.ppm"
  fi
  "$tovix" -e "-o$out/$name.webp.pic" "$in" >/dev/null
  "$tovix" -e "-o$out/$name.bmp.pic" "$eq" >/dev/null
  if ! cmp -s "$out/$name.webp.pic" "$out/$name.bmp.pic"; then
    echo "$name: the PIC from the WebP differs from the PIC from its BMP" >&2
    exit 1
  fi
  fresh=$out/fresh
  echo "== $name ($(stat -c %s "$in") bytes; equivalent $name.bmp)"
  time_commands "$name" "$fresh" -n webp "$tovix -e -o$fresh/$name.pic $in" \
    -n bmp "$tovix -e -o$fresh/$name.bmp.pic $eq" -n dwebp "dwebp -quiet -ppm $in -o /dev/null"
  peak=$(( $(peak_kb "$tovix" -e "-o$out/$name.webp.pic" "$in") * 1024 ))
  line=$(awk -v n="$name" -v t="${median[webp]}" -v d="${median[dwebp]}" -v b="${median[bmp]}" \
             -v pk="$peak" -v dec="$(stat -c %s "$eq")" 'BEGIN {
    lim = 1.1 * (d + b)
    printf "%-13s %9.1f %9.1f %9.1f %9.1f %7.3f %9.3f %s\n", n, t * 1000, d * 1000, b * 1000, lim * 1000,
           t / (d + b), pk / dec, t <= lim ? "ok" : "MISS" }')
  echo "$line" >>"$report"
  [[ $line == *MISS ]] && failures+=("$name: webp > 1.1 * (dwebp + bmp)")
  unset median
done

# JPEG inputs: the 4096 x 4096 photo and drawing written by cjpeg, the
# library's own tool (quality 90, 4:2:0; the photo progressive too), each
# beside the BMP djpeg decodes of it. For each JPEG, in one hyperfine run:
# tovix on the JPEG and on that BMP, and djpeg alone decoding the JPEG to
# /dev/null. The target: jpg <= 1.1 * (decode + bmp).
# name  BMP it is made from  cjpeg options
jpeg_images=(
  "photo24jpg photo24 -quality 90"
  "photo24jpgprog photo24 -quality 90 -progressive"
  "graphic24jpg graphic24 -quality 90"
)
jpeg_ok=0
for entry in "${jpeg_images[@]}"; do
  read -r name _ <<<"$entry"
  if ((${#only[@]} == 0)) || selected "$name"; then jpeg_ok=1; fi
done
if ((jpeg_ok)) && { ! command -v cjpeg >/dev/null || ! command -v djpeg >/dev/null; }; then
  echo "JPEG inputs left out: no cjpeg and djpeg (Debian package libjpeg-turbo-progs)"
  jpeg_ok=0
fi
if ((jpeg_ok)); then
  printf '\n%-14s %-7s %9s %9s %9s %9s %7s %9s\n' image output jpg_ms decode_ms bmp_ms limit_ms ratio peak/bmp >>"$report"
fi
for entry in "${jpeg_images[@]}"; do
  ((jpeg_ok)) || break
  read -r name src copts <<<"$entry"
  selected "$name" || continue
  in=$scratch/in/$name.jpg
  eq=$scratch/in/$name.bmp
  out=$scratch/out
  if [[ ! -s $in || ! -s $eq || $in -ot $scratch/in/$src.bmp ]]; then
    cjpeg $copts -outfile "$in" "$scratch/in/$src.bmp"
    djpeg -bmp -outfile "$eq" "$in"
  fi
  bmpsize=$(stat -c %s "$eq")
  # The PIC from the JPEG must be the PIC from djpeg's BMP, byte for byte,
  # before the times mean anything.
  "$tovix" -e "-o$out/$name.jpg.pic" "$in" >/dev/null
  "$tovix" -e "-o$out/$name.bmp.pic" "$eq" >/dev/null
  if ! cmp -s "$out/$name.jpg.pic" "$out/$name.bmp.pic"; then
    echo "$name: the PIC from the JPEG differs from the PIC from djpeg's BMP" >&2
    exit 1
  fi
  fresh=$out/fresh
  echo "== $name ($(stat -c %s "$in") bytes; equivalent BMP from djpeg)"
  time_commands "$name" "$fresh" -n jpg-e "$tovix -e -o$fresh/$name.e.pic $in" \
    -n bmp-e "$tovix -e -o$fresh/$name.bmp.e.pic $eq" -n decode "djpeg -outfile /dev/null $in"
  peak=$(( $(peak_kb "$tovix" -e "-o$out/$name.jpg.pic" "$in") * 1024 ))
  line=$(awk -v n="$name" -v t="${median[jpg-e]}" -v d="${median[decode]}" -v b="${median[bmp-e]}" \
             -v pk="$peak" -v dec="$bmpsize" 'BEGIN {
    lim = 1.1 * (d + b)
    printf "%-14s %-7s %9.1f %9.1f %9.1f %9.1f %7.3f %9.3f %s\n", n, "-e", t * 1000, d * 1000, b * 1000,
           lim * 1000, t / (d + b), pk / dec, t <= lim ? "ok" : "MISS" }')
  echo "$line" >>"$report"
  [[ $line == *MISS ]] && failures+=("$name -e: jpg > 1.1 * (decode + bmp)")
  unset median
done

# TIFF inputs. For each TIFF, in one hyperfine run: tovix on the TIFF and on
# the equivalent BMP, and the library's own tool alone decoding the TIFF
# (tiffcp -c none to /dev/null: every strip or tile decoded, stored as it
# is; it fails on writing the directory, after the pixels). The target: tif
# <= 1.1 * (decode + bmp). The files are ImageMagick's TIFF of the BMP
# (uncompressed), recompressed by tiffcp; graphic8's is a palette TIFF.
# name  source BMP  tiffcp options
tif_images=(
  "photo24tif photo24.bmp -c none"
  "photo24tiflzw photo24.bmp -c lzw -r 16"
  "photo24tifzip photo24.bmp -c zip -r 16"
  "photo24tiftiled photo24.bmp -c zip -t -w 256 -l 256"
  "graphic24tiflzw graphic24.bmp -c lzw -r 16"
  "graphic8tiflzw graphic8.bmp -c lzw -r 16"
)
tif_selected=0
for entry in "${tif_images[@]}"; do
  read -r name _ <<<"$entry"
  if ((${#only[@]})) && selected "$name"; then tif_selected=1; fi
done
((${#only[@]} == 0)) && tif_selected=1
tif_ok=0
if ((tif_selected)); then
  if ! command -v tiffcp >/dev/null; then
    echo "TIFF inputs left out: no tiffcp (tools/install-deps.sh)"
  elif "$IM" "$scratch/in/small24.bmp" -compress none "$scratch/out/probe.tif" &&
    "$tovix" "-o$scratch/out/probe.pic" "$scratch/out/probe.tif" >/dev/null 2>&1 && [[ -s $scratch/out/probe.pic ]]; then
    tif_ok=1
  else
    echo "TIFF inputs left out: this tovix writes no PIC from a .tif"
  fi
  rm -f "$scratch/out/probe.pic" "$scratch/out/probe.tif"
fi
if ((tif_ok)); then
  printf '\n%-16s %9s %9s %9s %9s %7s %9s\n' image tif_ms decode_ms bmp_ms limit_ms ratio peak/bmp >>"$report"
fi
for entry in "${tif_images[@]}"; do
  ((tif_ok)) || break
  read -r name bmp opts <<<"$entry"
  selected "$name" || continue
  eq=$scratch/in/$bmp
  in=$scratch/in/$name.tif
  out=$scratch/out
  if [[ ! -f $in || $in -ot $eq ]]; then
    "$IM" "$eq" -compress none "$out/$name.src.tif"
    # shellcheck disable=SC2086  # the options are words
    tiffcp $opts "$out/$name.src.tif" "$in"
    rm -f "$out/$name.src.tif"
  fi
  bmpsize=$(stat -c %s "$eq")
  "$tovix" -e "-o$out/$name.tif.pic" "$in" >/dev/null
  "$tovix" -e "-o$out/$name.bmp.pic" "$eq" >/dev/null
  if ! cmp -s "$out/$name.tif.pic" "$out/$name.bmp.pic"; then
    echo "$name: the PIC from $name.tif differs from the PIC from $bmp" >&2
    exit 1
  fi
  fresh=$out/fresh
  echo "== $name ($(stat -c %s "$in") bytes; equivalent $bmp)"
  time_commands "$name" "$fresh" -n tif "$tovix -e -o$fresh/$name.pic $in" \
    -n bmp "$tovix -e -o$fresh/$name.bmp.pic $eq" -n decode "tiffcp -c none $in /dev/null 2>/dev/null || true"
  peak=$(( $(peak_kb "$tovix" -e "-o$out/$name.tif.pic" "$in") * 1024 ))
  line=$(awk -v n="$name" -v t="${median[tif]}" -v d="${median[decode]}" -v b="${median[bmp]}" \
             -v pk="$peak" -v dec="$bmpsize" 'BEGIN {
    lim = 1.1 * (d + b)
    printf "%-16s %9.1f %9.1f %9.1f %9.1f %7.3f %9.3f %s\n", n, t * 1000, d * 1000, b * 1000,
           lim * 1000, t / (d + b), pk / dec, t <= lim ? "ok" : "MISS" }')
  echo "$line" >>"$report"
  [[ $line == *MISS ]] && failures+=("$name: tif > 1.1 * (decode + bmp)")
  unset median
done

# The paths table: every path users take, each against the path it should
# keep up with, in one run. The inputs come from `tovix_make_inputs --paths`
# (see bench/make_inputs.cpp): corners of photo24 and graphic24 at each
# size, 8- and 4-bit versions of them, the same pixels as PMT, DJP, raw RGB
# and PNG files, a 1 x 1 image and a folder of 500 files. Every output is
# checked against bench/paths.sha256 before its group is timed.
paths_on=0
for part in "${paths_parts[@]}"; do selected "$part" && paths_on=1; done
pin=$scratch/in/paths
digests=$root/bench/paths.sha256
untovix=$build/untovix

declare -A want_digest=() recorded=()
if ((paths_on && !record)); then
  [[ -f $digests ]] || { echo "no $digests: bash bench/compare.sh --record-digests makes it" >&2; exit 1; }
  while read -r d k; do
    [[ $d == \#* || -z $d ]] || want_digest[$k]=$d
  done <"$digests"
fi

# digest_of DIR NAME: the SHA-256 of the file DIR/NAME; for a wildcard, that
# of sha256sum's listing of the files it matches in DIR, in name order.
digest_of() {
  if [[ $2 == *[*?]* ]]; then
    # shellcheck disable=SC2086  # the wildcard is meant to expand
    (export LC_ALL=C && cd "$1" && sha256sum -- $2) | sha256sum
  else
    sha256sum <"$1/$2"
  fi | cut -d' ' -f1
}

# expect_digest KEY DIGEST [CASE]: stops the run unless bench/paths.sha256
# gives KEY that digest; with --record-digests, keeps it for the file instead.
expect_digest() {
  local what=$1${3:+ (from $3)}
  if ((record)); then
    if [[ -n ${recorded[$1]-} && ${recorded[$1]} != "$2" ]]; then
      echo "$what: two commands that should write the same bytes do not" >&2
      exit 1
    fi
    recorded[$1]=$2
  elif [[ -z ${want_digest[$1]-} ]]; then
    echo "$what: no digest in bench/paths.sha256 (bash bench/compare.sh --record-digests records them)" >&2
    exit 1
  elif [[ ${want_digest[$1]} != "$2" ]]; then
    echo "$what: not the bytes bench/paths.sha256 records (${want_digest[$1]:0:16}..., here ${2:0:16}...);" \
      "no figure is taken from an output that changed" >&2
    exit 1
  fi
}

if ((paths_on)); then
  pstamp=$pin/.made-by
  pwant=$( (cat "$root/bench/make_inputs.cpp"; echo paths) | sha256sum | cut -d' ' -f1)
  made=0
  if [[ ! -f $pstamp || $(cat "$pstamp") != "$pwant" ]]; then
    echo "making the inputs of the paths table in $pin"
    rm -rf "$pin"
    mkdir -p "$pin"
    "$build/bench/tovix_make_inputs" --paths "$pin"
    made=1
  fi
  # The inputs are the same bytes on every machine, or the outputs' digests
  # mean nothing: checked when they are made.
  if ((made || record)); then
    for f in "$pin"/*.bmp "$pin"/*.pmt "$pin"/*.djp "$pin"/*.rgb "$pin"/*.FAL; do
      expect_digest "inputs/${f##*/}" "$(digest_of "$pin" "${f##*/}")"
    done
    expect_digest "inputs/batch/*.bmp" "$(digest_of "$pin/batch" "*.bmp")"
  fi
  echo "$pwant" >"$pstamp"
  # PNG files of the readers' pictures, written by libspng; their bytes may
  # vary with zlib, but not the pixels, so the PICs from them are checked.
  paths_png=0
  if [[ -n $pnglibs ]]; then
    png_stamp=$pin/.png-made-by
    png_want=$(cat "$root/bench/make_inputs.cpp" "$root/bench/png_libs.cpp" | sha256sum | cut -d' ' -f1)
    if [[ ! -f $png_stamp || $(cat "$png_stamp") != "$png_want" ]]; then
      for f in "$pin"/*.pmt; do "$pnglibs" --png-of "${f%.pmt}.bmp" "${f%.pmt}.png"; done
      echo "$png_want" >"$png_stamp"
    fi
    rm -rf "$scratch/probe" && mkdir -p "$scratch/probe"
    if "$tovix" "-o$scratch/probe/x.pic" "$pin/photo-640x400.png" >/dev/null 2>&1 &&
      [[ -s $scratch/probe/x.pic ]]; then
      paths_png=1
    fi
  fi
  ((paths_png)) || echo "paths table: no PNG rows (no libspng in this build, or this tovix reads no PNG)"
  printf '\n%-8s %-11s %-20s %10s %8s %8s  %-20s %-8s %s\n' path size kind median_ms ns/px ratio over target \
    result >>"$report"
fi

# The cases of one group, a row of these arrays each: the name hyperfine
# knows it by, the table's path, size and kind, the pixels it converts (0:
# no ns/px), the name of the case it is a ratio to (- for none), the target
# for that ratio (- for none), its outputs (names in the output directory,
# a wildcard for a folder, - for none) and its command, {out} standing for
# the output directory.
cases_clear() {
  c_name=() c_path=() c_size=() c_kind=() c_px=() c_ref=() c_limit=() c_outs=() c_cmd=()
  fresh_links=
}
# case_add NAME PATH SIZE KIND PIXELS REF LIMIT OUTPUTS COMMAND: {tovix} in
# COMMAND is this build's tovix; each --also binary is added beside it as a
# case of its own with the same outputs, a ratio to this one (not for -j,
# which an older binary may not take).
case_add() {
  local a
  c_name+=("$1") c_path+=("$2") c_size+=("$3") c_kind+=("$4") c_px+=("$5") c_ref+=("$6") c_limit+=("$7")
  c_outs+=("$8") c_cmd+=("${9//\{tovix\}/$tovix}")
  [[ $9 == *\{tovix\}* && $9 != *" -j"* ]] || return 0
  for a in "${also[@]}"; do
    c_name+=("$1@${a%%=*}") c_path+=("$2") c_size+=("$3") c_kind+=("$4 @${a%%=*}") c_px+=("$5") c_ref+=("$1")
    c_limit+=(-) c_outs+=("$8") c_cmd+=("${9//\{tovix\}/${a#*=}}")
  done
}

# path_row PATH SIZE KIND SECONDS PIXELS RATIO OVER LIMIT [RESULT]: a row of
# the table, ok or MISS as RATIO <= LIMIT unless RESULT is given; a MISS
# counts as a missed target.
path_row() {
  local result=${9:--}
  if [[ -z ${9-} && $8 != - ]]; then
    result=MISS
    awk -v v="$6" -v l="$8" 'BEGIN { exit !(v <= l) }' && result=ok
  fi
  if [[ -n ${9-} ]]; then
    [[ $result == MISS* ]] && failures+=("$1 $2 $3: $9")
  elif [[ $result == MISS ]]; then
    failures+=("$1 $2 $3: $6 over $7 > $8")
  fi
  awk -v p="$1" -v z="$2" -v k="$3" -v s="$4" -v px="$5" -v r="$6" -v o="$7" -v l="$8" -v res="$result" 'BEGIN {
    ms = s == "-" ? "-" : sprintf("%.2f", s * 1000)
    ns = s == "-" || px == 0 ? "-" : sprintf("%.2f", s * 1e9 / px)
    rt = r == "-" ? "-" : sprintf("%.3f", r)
    printf "%-8s %-11s %-20s %10s %8s %8s  %-20s %-8s %s\n", p, z, k, ms, ns, rt, o, l == "-" ? "-" : "<=" l, res
  }' >>"$report"
}

# run_group ID: the cases added since cases_clear. Each command is run once
# in a directory of its own and its outputs checked against
# bench/paths.sha256 (under ID/NAME, so that commands which must write the
# same bytes share a line); then, unless recording, all are timed together
# and given a row each.
run_group() {
  local gid=$1 i j o dir=$scratch/check fresh=$scratch/out/fresh cmds=() outs over ratio
  for i in "${!c_name[@]}"; do
    sh -c "$(prepare_cmd "$dir")"
    if ! sh -c "${c_cmd[i]//\{out\}/$dir}" >"$scratch/check.log" 2>&1; then
      echo "$gid: ${c_name[i]} failed: ${c_cmd[i]//\{out\}/$dir}" >&2
      cat "$scratch/check.log" >&2
      exit 1
    fi
    read -r -a outs <<<"${c_outs[i]}"
    for o in "${outs[@]}"; do
      [[ $o == - ]] || expect_digest "$gid/$o" "$(digest_of "$dir" "$o")" "${c_name[i]}"
    done
  done
  rm -rf "$dir"
  ((record)) && return 0
  for i in "${!c_name[@]}"; do cmds+=(-n "${c_name[i]}" "${c_cmd[i]//\{out\}/$fresh}"); done
  echo "== paths: $gid"
  time_commands "$gid" "$fresh" "${cmds[@]}"
  for i in "${!c_name[@]}"; do
    over=- ratio=-
    for j in "${!c_name[@]}"; do
      [[ ${c_name[j]} == "${c_ref[i]}" ]] || continue
      over=${c_kind[j]}
      ratio=$(awk -v a="${median[${c_name[i]}]}" -v b="${median[${c_name[j]}]}" 'BEGIN { printf "%.6f", a / b }')
    done
    path_row "${c_path[i]}" "${c_size[i]}" "${c_kind[i]}" "${median[${c_name[i]}]}" "${c_px[i]}" "$ratio" "$over" \
      "${c_limit[i]}"
  done
}

# Each output depth of the same 24-bit picture. TYPE 0 holds at most 512
# rows: taller pictures are written as TYPE 15 at 16 and 15 bits, and as
# TYPE 15 from the palette files (-z for 4 bits).
if selected paths-depth; then
  for pic in photo graphic; do
    for size in 640x400 768x512 4096x512 4096x4096; do
      cases_clear
      in=$pin/$pic-$size
      px=$((${size%x*} * ${size#*x}))
      t16=- t8=- over_e=- tga=-
      [[ $size == 4096x512 ]] && t16=1.1
      [[ $pic == photo && ($size == 4096x512 || $size == 4096x4096) ]] && t8=1.0
      if [[ $size == 4096x4096 ]]; then
        over_e=im-tga
        tga=0.33
        [[ $pic == graphic ]] && tga=0.15
      fi
      case_add e24 "$pic" "$size" "-e 24-bit" "$px" "$over_e" "$tga" e24.pic "{tovix} -e -o{out}/e24.pic $in.bmp"
      if ((${size#*x} <= 512)); then
        case_add c16 "$pic" "$size" "TYPE 0 16-bit" "$px" e24 "$t16" c16.pic "{tovix} -o{out}/c16.pic $in.bmp"
        case_add c15 "$pic" "$size" "TYPE 0 -c15" "$px" e24 "$t16" c15.pic "{tovix} -c15 -o{out}/c15.pic $in.bmp"
        case_add p8 "$pic" "$size" "8-bit TYPE 0" "$px" e24 "$t8" p8.pic "{tovix} -o{out}/p8.pic $in-8.bmp"
        case_add p4 "$pic" "$size" "4-bit TYPE 0" "$px" e24 "$t8" p4.pic "{tovix} -o{out}/p4.pic $in-4.bmp"
      else
        case_add c16 "$pic" "$size" "-e -c16" "$px" e24 - c16.pic "{tovix} -e -c16 -o{out}/c16.pic $in.bmp"
        case_add c15 "$pic" "$size" "-e -c15" "$px" e24 - c15.pic "{tovix} -e -c15 -o{out}/c15.pic $in.bmp"
        case_add p8 "$pic" "$size" "8-bit -e" "$px" e24 "$t8" p8.pic "{tovix} -e -o{out}/p8.pic $in-8.bmp"
        case_add p4 "$pic" "$size" "4-bit -e -z" "$px" e24 "$t8" p4.pic "{tovix} -e -z -o{out}/p4.pic $in-4.bmp"
      fi
      [[ $over_e == - ]] || case_add im-tga "$pic" "$size" "ImageMagick RLE TGA" "$px" - - - \
        "$IM $in.bmp -compress RLE {out}/x.tga"
      run_group "depth-$pic-$size"
      if [[ $size == 4096x4096 ]] && ((!record)); then
        insize=$(stat -c %s "$in.bmp")
        peak=$(( $(peak_kb "$tovix" -e "-o$scratch/out/peak.pic" "$in.bmp") * 1024 ))
        path_row "$pic" "$size" "-e peak memory" - 0 "$(awk -v p="$peak" -v i="$insize" 'BEGIN { print p / i }')" \
          "input size" 1.15
        rm -f "$scratch/out/peak.pic"
      fi
    done
  done
fi

# Each reader on the same picture, the same output: -e at 4096 x 4096, the
# default at 640 x 400. Q0 files are read by the RGB reader, as .rgb files.
if selected paths-readers; then
  for pic in photo graphic; do
    for size in 640x400 4096x4096; do
      cases_clear
      in=$pin/$pic-$size
      px=$((${size%x*} * ${size#*x}))
      opt='' mode=TYPE0
      [[ $size == 4096x4096 ]] && opt=-e mode=-e
      case_add bmp "$pic" "$size" "BMP $mode" "$px" - - bmp.pic "{tovix} $opt -o{out}/bmp.pic $in.bmp"
      case_add pmt "$pic" "$size" "PMT $mode" "$px" bmp 1.1 pmt.pic "{tovix} $opt -o{out}/pmt.pic $in.pmt"
      case_add djp "$pic" "$size" "DJP $mode" "$px" bmp 1.1 djp.pic "{tovix} $opt -o{out}/djp.pic $in.djp"
      case_add rgb "$pic" "$size" "raw RGB $mode" "$px" bmp 1.1 rgb.pic "{tovix} $opt -o{out}/rgb.pic $in.rgb"
      ((paths_png)) &&
        case_add png "$pic" "$size" "PNG $mode" "$px" bmp - png.pic "{tovix} $opt -o{out}/png.pic $in.png"
      run_group "readers-$pic-$size"
    done
  done
fi

# The cost of a run itself.
if selected paths-fixed; then
  cases_clear
  case_add true fixed - /bin/true 0 - - - /bin/true
  case_add one fixed 1x1 "tovix TYPE 0" 0 true 1.3 one.pic "{tovix} -o{out}/one.pic $pin/one-1x1.bmp"
  case_add small fixed 640x400 "photo TYPE 0" $((640 * 400)) true 5 small.pic \
    "{tovix} -o{out}/small.pic $pin/photo-640x400.bmp"
  run_group fixed
fi

# A folder: one run over 500 files, each written beside its input. With -j,
# the outputs and the messages of -j1 and of the default must be the same
# bytes; the default is held to 6 times -j1's speed (on this 15-core
# machine), and to 1.7 times on two cores.
if selected paths-batch; then
  cases_clear
  bpx=$((500 * 640 * 400))
  rm -rf "$scratch/probe" && mkdir -p "$scratch/probe"
  jobs=0
  "$tovix" -j1 "-o$scratch/probe/x.pic" "$pin/one-1x1.bmp" >/dev/null 2>&1 && [[ -s $scratch/probe/x.pic ]] && jobs=1
  fresh_links="$pin/batch/*.bmp"
  if ((jobs)); then
    command -v taskset >/dev/null || { echo "missing: taskset" >&2; exit 1; }
    for j in j1 default; do
      sh -c "$(prepare_cmd "$scratch/batch-$j")"
      jopt=()
      [[ $j == j1 ]] && jopt=(-j1)
      (cd "$scratch/batch-$j" && "$tovix" "${jopt[@]}" '*.bmp' >../batch-$j.out 2>../batch-$j.err)
    done
    if ! diff -r "$scratch/batch-j1" "$scratch/batch-default" >/dev/null ||
      ! cmp -s "$scratch/batch-j1.out" "$scratch/batch-default.out" ||
      ! cmp -s "$scratch/batch-j1.err" "$scratch/batch-default.err"; then
      echo "batch: -j1 and the default differ in their outputs or messages" >&2
      exit 1
    fi
    rm -rf "$scratch/batch-j1" "$scratch/batch-default"
    case_add default batch 500x640x400 "'*.bmp' default" "$bpx" j1 0.167 "*.PIC" "cd {out} && {tovix} '*.bmp'"
    case_add j1 batch 500x640x400 "'*.bmp' -j1" "$bpx" - - "*.PIC" "cd {out} && {tovix} -j1 '*.bmp'"
    case_add two batch 500x640x400 "2 cores default" "$bpx" two-j1 0.588 "*.PIC" \
      "cd {out} && taskset -c 0,1 {tovix} '*.bmp'"
    case_add two-j1 batch 500x640x400 "2 cores -j1" "$bpx" - - "*.PIC" \
      "cd {out} && taskset -c 0,1 {tovix} -j1 '*.bmp'"
  else
    echo "-j: not supported by this tovix"
    case_add default batch 500x640x400 "'*.bmp' default" "$bpx" - - "*.PIC" "cd {out} && {tovix} '*.bmp'"
  fi
  run_group batch
  if ((!jobs && !record)); then
    # Without -j there is no ratio to take: both targets are missed.
    path_row batch 500x640x400 "default over -j1" - 0 - "'*.bmp' -j1" 0.167 "MISS (-j: not supported by this tovix)"
    path_row batch 500x640x400 "2 cores, over -j1" - 0 - "2 cores -j1" 0.588 "MISS (-j: not supported by this tovix)"
  fi
fi

# untovix on the 4096 x 4096 photo's PICs (made by this tovix, checked
# first) beside tovix -e on it, and -i on that PIC beside -i on a 1 KB one.
if selected paths-untovix; then
  cases_clear
  pics=$scratch/out/pics
  mkdir -p "$pics"
  "$tovix" -e "-o$pics/big.pic" "$pin/photo-4096x4096.bmp" >/dev/null
  "$tovix" -e -c16 "-o$pics/big16.pic" "$pin/photo-4096x4096.bmp" >/dev/null
  "$tovix" -e "-o$pics/small.pic" "$pin/photo-18x18.bmp" >/dev/null
  for f in big.pic big16.pic small.pic; do expect_digest "untovix/$f" "$(digest_of "$pics" "$f")"; done
  fresh_links="$pics/big.pic $pics/big16.pic $pics/small.pic"
  px=$((4096 * 4096))
  small_bytes=$(stat -c %s "$pics/small.pic")
  case_add tovix untovix 4096x4096 "tovix -e" "$px" - - e24.pic "{tovix} -e -o{out}/e24.pic $pin/photo-4096x4096.bmp"
  case_add u24 untovix 4096x4096 "untovix 24-bit" "$px" tovix 1.0 big.BMP "$untovix {out}/big.pic"
  case_add u16 untovix 4096x4096 "untovix 16-bit" "$px" u24 1.6 big16.BMP "$untovix {out}/big16.pic"
  case_add info untovix 4096x4096 "untovix -i" 0 info-small 2 - "$untovix -i {out}/big.pic"
  case_add info-small untovix 18x18 "untovix -i, $small_bytes B" 0 - - - "$untovix -i {out}/small.pic"
  run_group untovix
fi

# untovix -p, each PIC beside untovix's BMP output of it and ImageMagick's
# PNG of that BMP (convert X.BMP X.png: level 9 and adaptive filters, and a
# palette PNG where the picture has 256 colours or fewer), timed in one
# group: untovix -p is held to 8 times the BMP output's time and its PNG to
# 1.2 times ImageMagick's size. The pictures, 4096 x 4096: photo24 and
# graphic24 of tovix_make_inputs at 24, 16 and 15 bits (-e, -e -c16, -e
# -c15), graphic8, and ImageMagick's 256- and 16-colour versions of them;
# and three that ImageMagick draws, a plasma photo with noise, flat shapes
# with a checkerboard and a page of text, the shapes at 256 colours too. A
# PNG must hold its BMP's pixels (netpbm reads both) before it is timed.
# Not part of the digests: ImageMagick makes some of the inputs.
# ucase_selected NAME: whether the case is asked for, by untovix-png or by
# untovix-png:NAME (or by no --only at all).
ucase_selected() { selected untovix-png || selected "untovix-png:$1"; }
ucases=(
  "photo24 photo24 -e" "photo16 photo24 -e -c16" "photo15 photo24 -e -c15" "photo8 photo8 -e"
  "photo4 photo4 -e -z" "graphic24 graphic24 -e" "graphic16 graphic24 -e -c16" "graphic8 graphic8 -e"
  "graphic4 graphic4 -e -z" "plasma24 plasma24 -e" "plasma16 plasma24 -e -c16" "shapes24 shapes24 -e"
  "shapes8 shapes8 -e" "text24 text24 -e"
)
upng_on=0
for entry in "${ucases[@]}"; do ucase_selected "${entry%% *}" && upng_on=1; done
if ((upng_on && !record)); then
  uin=$scratch/in/untovix-png
  uout=$scratch/out/untovix-png
  mkdir -p "$uin" "$uout"
  command -v pngtopnm >/dev/null || { echo "missing: pngtopnm" >&2; exit 1; }
  cmake --build "$build" -j 5 --target untovix >/dev/null
  ustamp=$uin/.made-by
  uwant=$( (cat "$root/bench/make_inputs.cpp"; "$IM" -version | head -1; echo untovix-png 1) | sha256sum | cut -d' ' -f1)
  if [[ ! -f $ustamp || $(cat "$ustamp") != "$uwant" ]]; then
    echo "making the inputs of untovix-png in $uin"
    for n in photo24 graphic24 graphic8; do ln -f "$scratch/in/$n.bmp" "$uin/$n.bmp"; done
    lines=()
    for i in $(seq 0 80); do
      lines+=(-annotate "+$((40 + i % 5 * 30))+$((60 + i * 50))"
        "Line $i: the PIC format packs runs and chains; untovix writes PNG rows $((i * 37)) $((i * i))")
    done
    bmp3=(-alpha off -compress none)
    "$IM" "$uin/photo24.bmp" -colors 256 -type Palette "${bmp3[@]}" "BMP3:$uin/photo8.bmp"
    "$IM" "$uin/photo24.bmp" -colors 16 -type Palette "${bmp3[@]}" "BMP3:$uin/photo4.bmp"
    "$IM" "$uin/graphic24.bmp" -colors 16 -type Palette "${bmp3[@]}" "BMP3:$uin/graphic4.bmp"
    "$IM" -size 4096x4096 -seed 7 plasma:fractal -blur 0x3 -seed 8 -attenuate 0.4 +noise Gaussian \
      -type TrueColor "${bmp3[@]}" "BMP3:$uin/plasma24.bmp"
    "$IM" -size 4096x4096 xc:'#f4f0e8' -fill '#3060c0' -draw 'rectangle 100,100 2000,1500' \
      -fill '#d03020' -draw 'circle 3000,1000 3000,1700' -fill '#20a040' -draw 'polygon 200,3900 1800,2000 3800,3900' \
      -fill none -stroke black -strokewidth 6 -draw 'line 0,2048 4096,2048' \
      -draw 'roundrectangle 2200,2200 3900,3000 60,60' \
      \( -size 1024x1024 pattern:checkerboard -scale 400% \) -geometry +2900,3100 -composite \
      -type TrueColor "${bmp3[@]}" "BMP3:$uin/shapes24.bmp"
    "$IM" "$uin/shapes24.bmp" -colors 256 -type Palette "${bmp3[@]}" "BMP3:$uin/shapes8.bmp"
    "$IM" -size 4096x4096 xc:white -fill '#e8eef8' -draw 'rectangle 2600,0 4096,4096' -fill black \
      -pointsize 36 "${lines[@]}" -type TrueColor "${bmp3[@]}" "BMP3:$uin/text24.bmp"
    echo "$uwant" >"$ustamp"
  fi
  printf '\n%-10s %9s %9s %7s %11s %11s %7s %9s %s\n' untovix-png bmp_ms png_ms png/bmp png_bytes im_bytes \
    png/im im_ms result >>"$report"
  pics=()
  for entry in "${ucases[@]}"; do
    # name  source  tovix options
    read -r name src opts <<<"$entry"
    ucase_selected "$name" || continue
    # shellcheck disable=SC2086  # the options are words
    "$tovix" $opts "-o$uout/$name.pic" "$uin/$src.bmp" >/dev/null
    pics+=("$uout/$name.pic")
    rm -f "$uout/$name.BMP" "$uout/$name.PNG"
    "$build/untovix" "$uout/$name.pic" >/dev/null
    "$build/untovix" -p "$uout/$name.pic" >/dev/null
    if ! cmp -s <(bmptopnm "$uout/$name.BMP" 2>/dev/null) <(pngtopnm "$uout/$name.PNG" 2>/dev/null); then
      echo "untovix-png $name: the PNG does not hold the BMP's pixels" >&2
      exit 1
    fi
    "$IM" "$uout/$name.BMP" "$uout/$name.im.png"
    fresh_links="$uout/$name.pic"
    fresh=$scratch/out/fresh
    echo "== untovix-png: $name (tovix $opts)"
    time_commands "untovix-png-$name" "$fresh" -n bmp "$build/untovix $fresh/$name.pic" \
      -n png "$build/untovix -p $fresh/$name.pic" -n im "$IM $uout/$name.BMP $fresh/im.png"
    pb=$(stat -c %s "$uout/$name.PNG")
    ib=$(stat -c %s "$uout/$name.im.png")
    # The colour type of ImageMagick's PNG, byte 25 of the file.
    ikind=rgb
    [[ $(od -An -tu1 -j25 -N1 "$uout/$name.im.png" | tr -d ' ') == 3 ]] && ikind=palette
    # Where ImageMagick made a palette of a full-colour PIC's few colours,
    # its RGB PNG too (PNG24:, untimed), the kind untovix writes.
    if [[ $ikind == palette && $(od -An -tu1 -j25 -N1 "$uout/$name.PNG" | tr -d ' ') == 2 ]]; then
      "$IM" "$uout/$name.BMP" "PNG24:$uout/$name.im24.png"
      ikind="palette; its RGB PNG $(stat -c %s "$uout/$name.im24.png") bytes, png/that $(awk -v a="$(stat -c %s \
        "$uout/$name.PNG")" -v b="$(stat -c %s "$uout/$name.im24.png")" 'BEGIN { printf "%.3f", a / b }')"
    fi
    line=$(awk -v n="$name" -v b="${median[bmp]}" -v p="${median[png]}" -v i="${median[im]}" -v pb="$pb" -v ib="$ib" \
      -v k="$ikind" 'BEGIN {
      t = p / b; z = pb / ib
      r = t <= 8 && z <= 1.2 ? "ok" : (t > 8 ? "MISS time" : "") (t > 8 && z > 1.2 ? ", " : "") (z > 1.2 ? "MISS size" : "")
      printf "%-10s %9.1f %9.1f %7.2f %11d %11d %7.3f %9.1f %s (ImageMagick %s)\n", n, b * 1000, p * 1000, t, pb, ib, z,
             i * 1000, r, k }')
    echo "$line" >>"$report"
    [[ $line == *MISS* ]] && failures+=("untovix-png $name")
    unset median
  done
  fresh_links=
  if ((png_candidates)); then
    cmake --build "$build" -j 5 --target tovix_png_settings_bench >/dev/null
    echo "== untovix-png: the candidate settings"
    echo >>"$report"
    "$build/bench/tovix_png_settings_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
      "${pics[@]}" 2>/dev/null | grep -E '^BM_Png.*_min ' >>"$report" || true
  fi
fi

if ((record)); then
  {
    echo "# SHA-256 of the paths table's inputs and of every output it times, by"
    echo "# group and file name; bench/compare.sh checks them before timing."
    echo "# Made by: bash bench/compare.sh --record-digests"
    for k in "${!recorded[@]}"; do echo "${recorded[$k]}  $k"; done | LC_ALL=C sort -k2
  } >"$digests"
  echo "wrote ${#recorded[@]} digests to $digests"
  exit 0
fi
echo
if ((bmp_on)); then
  echo "ratio = tovix median / peer median; peak = maximum resident set size"
fi
if ((png_ok)); then
  echo "PNG rows: ratio = png / (decode + bmp), held to 1.1; decode = the library alone;"
  echo "peak/bmp = tovix's peak memory on the PNG over the equivalent BMP's size"
fi
if ((upng_on)); then
  echo "untovix-png rows: medians; png/bmp held to 8, png/im (sizes) to 1.2; im = ImageMagick's"
  echo "convert of untovix's BMP to PNG (palette where it has 256 colours or fewer)"
fi
if ((paths_on)); then
  echo "paths rows: ratio = median / the median of the row under 'over' (same group of"
  echo "commands, timed in turn); ns/px = median / pixels, the cost of a run included;"
  echo "every output matched bench/paths.sha256 before its group was timed"
fi
cat "$report"
if ((${#failures[@]})); then
  echo "targets missed: ${#failures[@]}"
fi
