#!/usr/bin/env bash
# Builds the tests of platform/, archive/ and workbook/ once more with
# AddressSanitizer and UndefinedBehaviorSanitizer, in a build folder of their
# own (build-sanitize/), and runs them.  Any report ends the test that made
# it, so a memory or undefined-behaviour fault fails the run.
# Usage: run-sanitizer-tests.sh [jobs]   (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${1:-$(nproc)}"
dir="${SANITIZER_BUILD_DIR:-build-sanitize}"
tests=(platform_text_tests platform_ini_tests platform_ui_tests platform_ado_tests
       platform_cell_formula_tests platform_cell_tests platform_cell_view_tests platform_office_tests
       archive_tests
       workbook_units_tests workbook_core_tests workbook_flow_tests workbook_office_tests
       workbook_exchange_tests)
start=$(date +%s)

# -O1 keeps the build and the runs short; frame pointers give whole stacks.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
  -DCMAKE_C_FLAGS_SANITIZE="-O1 -g $sanitize" -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g $sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS_SANITIZE="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS_SANITIZE="$sanitize" \
  -DCMAKE_MODULE_LINKER_FLAGS_SANITIZE="$sanitize" >/dev/null
cmake --build "$dir" --parallel "$jobs" --target "${tests[@]}"
built=$(date +%s)

# Leaks are not looked for: Qt and fontconfig keep their caches to the end
# of the process by design.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
pattern="^($(IFS='|'; echo "${tests[*]}"))\$"
status=0
ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" -R "$pattern" || status=$?
end=$(date +%s)
echo "sanitizer tests: build $((built - start)) s, tests $((end - built)) s"
exit "$status"
