#!/usr/bin/env bash
# Builds the parsers of hostile texts with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, apart from the main gcc build) and fuzzes
# each for a bounded time from its seeds: the recordset filter and sort
# texts, and the condition language of the statistics definitions.
# Usage: run-text-fuzz.sh [seconds per target]   (default 30)
# Exits non-zero when a fuzzer finds a crash, a sanitizer report or a
# runaway input.
set -euo pipefail

seconds="${1:-30}"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${TEXT_FUZZ_WORK:-$(mktemp -d /tmp/text-fuzz.XXXXXX)}"
build="$work/build"
mkdir -p "$build"

cxx="clang++"
if command -v ccache >/dev/null 2>&1; then cxx="ccache clang++"; fi
qt_cflags="$(pkg-config --cflags Qt6Core)"
qt_libs="$(pkg-config --libs Qt6Core)"
sanitizers="address,undefined"
flags="-std=c++20 -O1 -g -fPIC -fsanitize=fuzzer-no-link,$sanitizers -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer -I$root -I$root/platform $qt_cflags"

# Sources shared by both targets: the data-access layer's error, value and
# number handling that the parsers use.
common=(platform/ado/typemap.cpp platform/ado/decimal.cpp platform/text/delphinum.cpp)
declare -A targets=(
  [filter]="platform/ado/filter.cpp platform/ado/fuzz/filter_fuzz.cpp"
  [condition]="statout/statcondition.cpp statout/fuzz/condition_fuzz.cpp"
)
declare -A seeds=([filter]=platform/ado/fuzz/seeds [condition]=statout/fuzz/seeds)

compile() {
  local src="$1"
  local obj="$build/$(echo "$src" | tr '/' '_' | sed 's/\.cpp$/.o/')"
  # shellcheck disable=SC2086
  $cxx $flags -c "$root/$src" -o "$obj"
  echo "$obj"
}

pids=()
for src in "${common[@]}" ${targets[filter]} ${targets[condition]}; do
  compile "$src" >/dev/null &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

status=0
for name in filter condition; do
  objects=()
  for src in "${common[@]}" ${targets[$name]}; do
    objects+=("$build/$(echo "$src" | tr '/' '_' | sed 's/\.cpp$/.o/')")
  done
  # shellcheck disable=SC2086
  clang++ -fsanitize=fuzzer,$sanitizers "${objects[@]}" -o "$build/${name}_fuzz" $qt_libs
  mkdir -p "$work/corpus-$name"
  echo "Fuzzing the $name parser for $seconds s"
  if ! (cd "$work" && "$build/${name}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
          -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$name-" \
          "$work/corpus-$name" "$root/${seeds[$name]}"); then
    echo "$name parser fuzzing failed (artifacts in $work)"
    status=1
  fi
done
exit "$status"
