#!/usr/bin/env bash
# Builds the archive reader with libFuzzer and AddressSanitizer (clang, apart
# from the main gcc build) and fuzzes it for a bounded time over seeds made
# from valid archives.  Usage: run-fuzz.sh [seconds]   (default 60)
# Exits non-zero when the fuzzer finds a crash.
set -euo pipefail

seconds="${1:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="${ARCHIVE_FUZZ_WORK:-$(mktemp -d /tmp/archive-fuzz.XXXXXX)}"
build="$work/build"
mkdir -p "$build" "$work/corpus"

cxx="clang++"
if command -v ccache >/dev/null 2>&1; then cxx="ccache clang++"; fi
qt_cflags="$(pkg-config --cflags Qt6Core)"
qt_libs="$(pkg-config --libs Qt6Core)"
flags="-std=c++20 -O1 -g -fPIC -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer -I$root -I$root/platform $qt_cflags"

sources=()
for src in "$root"/archive/*.cpp; do
  case "$src" in *qtarchivedialogs.cpp) ;; *) sources+=("$src") ;; esac
done
sources+=("$root/platform/text/gbk.cpp" "$root/platform/text/oserror.cpp" "$root/platform/text/lockfile.cpp"
         "$root/platform/text/savefile.cpp"
         "$here/reader_fuzz.cpp")
pids=()
objects=()
for src in "${sources[@]}"; do
  obj="$build/$(basename "$(dirname "$src")")_$(basename "$src" .cpp).o"
  objects+=("$obj")
  $cxx $flags -c "$src" -o "$obj" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
clang++ -fsanitize=fuzzer,address "${objects[@]}" -o "$build/reader_fuzz" $qt_libs -lz

rm -rf "$work/seeds"
ARCHIVE_FUZZ_SEEDS="$work/seeds" "$build/reader_fuzz"

cd "$work"
"$build/reader_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$work/seeds"
