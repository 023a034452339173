#!/usr/bin/env bash
# Lists the variables of static storage that the code can write, layer by
# layer: the objects objdump finds in each layer's library in the writable
# data sections (.data, .bss and their thread-local forms): namespace-scope
# variables, static members, function-local statics, thread-locals. What the
# compiler makes itself (the guards of function-local statics, TLS helpers,
# the unwinder's references) and what the standard library's templates keep
# are left out, and so is read-only data, relocated or not (.rodata,
# .data.rel.ro: tables of constants that hold pointers).
#
#   tools/mutable_state.sh [BUILD_DIR]    default build-test
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
total=0
for layer in common platform image readers pic app; do
  lib=$(find "$build/src" -name "libtovix_$layer.a" 2>/dev/null | head -1)
  [[ -n $lib ]] || continue
  names=$(objdump -t -C "$lib" |
    awk '{ for (i = 2; i < NF; ++i) if ($i ~ /^\./) break
           sec = $i; if (sec !~ /^\.(t?data|t?bss)($|\.)/ || sec ~ /^\.data\.rel\.ro/) next
           if (sec !~ /^\.t/ && $(i - 1) != "O") next
           name = ""; for (j = i + 2; j <= NF; ++j) name = name (j > i + 2 ? " " : "") $j
           print name }' |
    grep -Ev '^(guard variable for|__tls_guard|TLS init function|TLS wrapper function|\.hidden|std::)' | sort -u || true)
  count=0
  [[ -n $names ]] && count=$(printf '%s\n' "$names" | wc -l)
  total=$((total + count))
  echo "$layer: $count"
  [[ -n $names ]] && printf '%s\n' "$names" | sed 's/^/  /'
done
echo "total: $total"
