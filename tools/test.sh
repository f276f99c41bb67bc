#!/usr/bin/env bash
# Builds everything twice and runs every test in both builds:
#  - with AddressSanitizer and UndefinedBehaviorSanitizer, fuzz targets
#    included (each for a bounded time);
#  - optimised as users run it (-O2, NDEBUG, no sanitizers), so that a fault
#    that only optimised code shows cannot land.
# The test binaries' own code takes less optimisation in both (cmake/tarn.cmake).
# Warnings are errors in both. Arguments go to both ctest runs.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

jobs=$(tools/jobs.sh)
asan=${TARN_BUILD_DIR:-build/asan}
release=${TARN_RELEASE_BUILD_DIR:-build/release-tests}
# Both link the packages as shared libraries: a hundred test binaries that each
# embed the generated protocol code would take gigabytes.
# The benchmarks are built by the optimised build only: no test runs them, and
# a sanitized benchmark measures nothing.
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARN_SANITIZE=ON -DTARN_WERROR=ON \
      -DTARN_SHARED_LIBS=ON -DTARN_BENCH=OFF \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_FUZZ=OFF -DTARN_WERROR=ON \
      -DTARN_SHARED_LIBS=ON \
      -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
# Every core: each compile waits for the memory it needs (tools/compile_gate.sh),
# so builds started later on the machine are counted too.
build_jobs=${TARN_JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Tests wait more than they compute: twice the compile jobs, at most a test
# per core. Several runs on one machine then share its memory as their
# builds do.
test_jobs=$(( 2 * jobs < $(nproc) ? 2 * jobs : $(nproc) ))

cmake --build "$asan" -j "$build_jobs"
# The sanitizer tests run while the optimised build compiles: they leave
# most of the cores idle, which the compiles take, and the compiles wait at
# the memory gate for what the tests hold. Their output follows the build's.
asan_log="$asan/Testing/test.log"
mkdir -p "$(dirname "$asan_log")"
echo "== tests with the sanitizers ($asan), while the optimised build compiles"
ctest --test-dir "$asan" --output-on-failure -j "$test_jobs" "$@" >"$asan_log" 2>&1 &
asan_tests=$!
# Whatever stops the optimised build, the sanitizer tests end and report first.
release_built=0
cmake --build "$release" -j "$build_jobs" || release_built=$?
asan_passed=0
wait "$asan_tests" || asan_passed=$?
echo "== tests with the sanitizers ($asan)"
cat "$asan_log"
(( release_built == 0 )) || exit "$release_built"
(( asan_passed == 0 )) || exit "$asan_passed"

tools/check-odr.sh "$release"
# Each build compiles its sources in batches (cmake/batch.cmake): no two
# sources of a batch may share a file-local function name, and the sources
# changed here must also compile alone (--all checks every one).
tools/check-batches.py "$asan"
tools/check-batches.py "$release"
tools/check-alone.py "$release" --changed

echo "== tests of the optimised build ($release)"
ctest --test-dir "$release" --output-on-failure -j "$test_jobs" "$@"
