#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a bounded time,
# starting from its seed corpus (fuzz/corpus/<target>/) and its kept findings
# (fuzz/regressions/<target>/). Fails when any target finds a crash, a failed
# check, a sanitizer report, a leak, a hang (an input taking over 10 s) or
# unbounded memory (over 2048 MB).
#
#   tools/fuzz.sh                    every target for 60 s, two at a time (CI)
#   tools/fuzz.sh -t 3600 -j 4       every target for an hour, four at a time
#   tools/fuzz.sh -t 600 fuzz_bmp    one target for ten minutes
#   tools/fuzz.sh -o DIR ...         keep the run's files in DIR
#
# Findings (crash-*, leak-*, timeout-*, oom-*) and the inputs a run discovers
# go to a scratch directory outside the checkout, printed at the end. To keep
# a finding: fix it, then copy the input into fuzz/regressions/<target>/,
# where the plain and sanitizer builds of tools/test.sh replay it with the
# corpus (CTest fuzz_replay.<target>). fuzz_make_seeds rewrites the corpora.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
parallel=2
work=
while getopts "t:j:o:h" opt; do
  case "$opt" in
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    o) work=$OPTARG ;;
    *) sed -n '2,17p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

# Longest input each target is given: room for its headers, palette and some rows.
declare -A max_len=(
  [fuzz_bmp]=8192 [fuzz_rgb]=4096 [fuzz_pmt]=8192 [fuzz_djp]=4096
  [fuzz_match]=260 [fuzz_options]=1024 [fuzz_writer]=4096 [fuzz_decode]=8192
  [fuzz_png]=16384 [fuzz_gif]=16384
  [fuzz_webp]=16384
  [fuzz_jpeg]=16384
  [fuzz_tiff]=16384
)
targets=("$@")
((${#targets[@]})) || targets=(fuzz_bmp fuzz_rgb fuzz_pmt fuzz_djp fuzz_match fuzz_options fuzz_writer fuzz_decode fuzz_png fuzz_gif fuzz_webp fuzz_jpeg fuzz_tiff)
for t in "${targets[@]}"; do
  [ -n "${max_len[$t]:-}" ] || { echo "unknown target: $t" >&2; exit 2; }
done

bash tools/install-deps.sh fuzz
jobs=$(nproc)
((jobs <= 8)) || jobs=8
# Every option given, so that a build-fuzz/ configured otherwise before is set back.
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVIX_FUZZ=ON -DTOVIX_SANITIZE=ON -DTOVIX_TESTS=OFF -DTOVIX_BENCH=OFF -DTOVIX_SCALAR=OFF \
  -DTOVIX_WERROR=ON -DTOVIX_PNG=ON -DTOVIX_GIF=ON -DTOVIX_WEBP=ON -DTOVIX_JPEG=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"

[ -n "$work" ] || work=$(mktemp -d /tmp/tovix-fuzz-run-XXXXXX)
mkdir -p "$work"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
  local t=$1 dir=$work/$1
  mkdir -p "$dir/corpus" "$dir/findings"
  local seeds=(fuzz/corpus/"$t")
  [ -d fuzz/regressions/"$t" ] && seeds+=(fuzz/regressions/"$t")
  local status=0
  build-fuzz/fuzz/"$t" "$dir/corpus" "${seeds[@]}" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len="${max_len[$t]}" -artifact_prefix="$dir/findings/" \
    -print_final_stats=1 >"$dir/log" 2>&1 || status=$?
  echo "$status" >"$dir/status"
}

echo "fuzzing ${#targets[@]} targets for ${seconds} s each, $parallel at a time; files in $work"
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
for t in "${targets[@]}"; do
  dir=$work/$t
  status=$(cat "$dir/status")
  stat() { sed -n "s/^stat::$1: *//p" "$dir/log" | tail -1; }
  if [ "$status" = 0 ]; then
    printf '%-13s ok      %10s runs  %6s/s  %4s new inputs  peak %s MB\n' "$t" \
      "$(stat number_of_executed_units)" "$(stat average_exec_per_sec)" "$(stat new_units_added)" \
      "$(stat peak_rss_mb)"
  else
    failed=1
    printf '%-13s FAILED  (status %s)\n' "$t" "$status"
    tail -n 60 "$dir/log" | sed "s/^/  $t: /"
    ls "$dir/findings" | sed "s|^|  finding: $dir/findings/|"
  fi
done
echo "logs, discovered inputs and findings: $work"
exit "$failed"
