#!/usr/bin/env bash
# Builds every test program once more with AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build folder of its own (build-sanitize/),
# and runs the whole test suite there.  Any report ends the test that made
# it, so a memory or undefined-behaviour fault fails the run.
# Usage: run-sanitizer-tests.sh [--build-only | --tests-only] [jobs]
#   (jobs: default the number of processors).  CI builds first, beside its
#   other steps, and runs the tests after them.
set -euo pipefail
cd "$(dirname "$0")/.."
phase=all
case "${1:-}" in
  --build-only) phase=build; shift ;;
  --tests-only) phase=tests; shift ;;
esac
jobs="${1:-$(nproc)}"
dir="${SANITIZER_BUILD_DIR:-build-sanitize}"
start=$(date +%s)

if [ "$phase" != tests ]; then
  # -O1 keeps the build and the runs short; line tables (-g1) are all the
  # stacks of a report need; frame pointers give whole stacks.  A unity
  # build compiles a few sources of a target as one, so the headers they
  # share are read and instrumented once (cmake/UnityBuild.cmake lists the
  # sources compiled alone).
  sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DCMAKE_UNITY_BUILD=ON \
    -DCMAKE_C_FLAGS_SANITIZE="-O1 -g1 $sanitize" -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g1 $sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS_SANITIZE="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS_SANITIZE="$sanitize" \
    -DCMAKE_MODULE_LINKER_FLAGS_SANITIZE="$sanitize" >/dev/null
  # The test programs and what they need (the program for the smoke test),
  # without the benchmarks.
  cmake --build "$dir" --parallel "$jobs" --target test_programs
  echo "sanitizer build: $(( $(date +%s) - start )) s"
  [ "$phase" = build ] && exit 0
fi
built=$(date +%s)

# Leaks are not looked for: Qt and fontconfig keep their caches to the end
# of the process by design.  The link order is not checked, since tests run
# children with a small library preloaded ahead of the sanitizer's runtime
# (a flock that fails).
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:suppressions=$PWD/scripts/asan.supp:verify_asan_link_order=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
status=0
# The main window's test compares pictures of a window painted twice; at
# the sanitizers' pace beside other tests its first picture is not yet
# settled, so it runs alone after the others.
alone='^workbook_ui_tests$'
# A program a test starts (the statement program) writes its reports to the
# test's output, where the test may not fail on them: the output of every
# test is searched as well.
report='==[0-9]+==ERROR: [A-Za-z]+Sanitizer|: runtime error: '
reports() {
  if grep -qE "$report" "$dir/Testing/Temporary/LastTest.log"; then
    echo "sanitizer reports in the tests' output:"
    grep -E "$report" "$dir/Testing/Temporary/LastTest.log" | head -20 || true
    status=1
  fi
}
ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" -E "$alone" || status=$?
reports
ctest --test-dir "$dir" --output-on-failure -R "$alone" || status=$?
reports
end=$(date +%s)
echo "sanitizer tests: $((end - built)) s"
exit "$status"
