#!/usr/bin/env bash
# Builds everything twice and runs every test in both builds:
#  - with AddressSanitizer and UndefinedBehaviorSanitizer, fuzz targets
#    included (each for a bounded time);
#  - optimised as users run it (-O2, NDEBUG, no sanitizers), so that a fault
#    that only optimised code shows cannot land.
# Beside the optimised build, builds the tests of the packages that run
# threads (label "threads") with ThreadSanitizer, and runs them.
# The test binaries' own code takes less optimisation (cmake/tarn.cmake).
# Warnings are errors in all three. Arguments go to every ctest run.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

jobs=$(tools/jobs.sh)
asan=${TARN_BUILD_DIR:-build/asan}
release=${TARN_RELEASE_BUILD_DIR:-build/release-tests}
tsan=${TARN_TSAN_BUILD_DIR:-build/tsan}
# Both link the packages as shared libraries: a hundred test binaries that each
# embed the generated protocol code would take gigabytes.
# The benchmarks are built by the optimised build only: no test runs them, and
# a sanitized benchmark measures nothing.
# The three configure at once: each is one core's work for seconds.
configure() {  # DIR [CMAKE ARG...]
  cmake -S . -B "$1" -G Ninja -DTARN_WERROR=ON -DTARN_SHARED_LIBS=ON "${@:2}" >/dev/null
}
configure "$asan" -DCMAKE_BUILD_TYPE=Debug -DTARN_SANITIZE=ON -DTARN_BENCH=OFF \
          -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" &
configured_asan=$!
configure "$release" -DCMAKE_BUILD_TYPE=Release -DTARN_FUZZ=OFF \
          -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" &
configured_release=$!
# ThreadSanitizer needs a little optimisation and line tables, no more.
configure "$tsan" -DCMAKE_BUILD_TYPE=Debug -DTARN_TSAN=ON -DTARN_BENCH=OFF -DTARN_FUZZ=OFF \
          -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" &
configured_tsan=$!
wait "$configured_asan"
wait "$configured_release"
wait "$configured_tsan"
# Every core: each compile waits for the memory it needs (tools/compile_gate.sh),
# so builds started later on the machine are counted too.
build_jobs=${TARN_JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# ThreadSanitizer's memory layout does not fit the wider address
# randomisation of newer kernels (vm.mmap_rnd_bits above 28): its runs go
# without address randomisation, which needs no change to the machine.
# A thread that ends unjoined is reported: every pool joins its threads when
# the process's shared pools end.
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/tools/tsan.supp:second_deadlock_stack=1}
# Tests wait more than they compute: twice the compile jobs, at most a test
# per core. Several runs on one machine then share its memory as their
# builds do.
test_jobs=$(( 2 * jobs < $(nproc) ? 2 * jobs : $(nproc) ))

# Each test run goes on while the next build compiles: the tests leave most
# cores idle, which the compiles take, and the compiles wait at the memory
# gate for what the tests hold. A run's output follows when it has ended; it
# leaves Testing/ended in its folder then, for first_ended.
declare -A test_pid
start_tests() {  # NAME DIR [CTEST ARG...]; runs ctest under $runner if set
  local name=$1 dir=$2
  shift 2
  mkdir -p "$dir/Testing"
  rm -f "$dir/Testing/ended"
  {
    local rc=0
    ${runner:-} ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" "$@" >"$dir/Testing/test.log" 2>&1 || rc=$?
    : >"$dir/Testing/ended"
    exit "$rc"
  } &
  test_pid[$name]=$!
}
first_ended() {  # DIR...: waits until the run started in one of the folders has ended
  local dir
  while true; do
    for dir in "$@"; do
      [ ! -e "$dir/Testing/ended" ] || return 0
    done
    sleep 1
  done
}
finish_tests() {  # NAME DIR: prints the run's output, and its status is the run's
  local rc=0
  wait "${test_pid[$1]}" || rc=$?
  echo "== $1 ($2)"
  cat "$2/Testing/test.log"
  return "$rc"
}

# The checks of the build itself read what the optimised build made and
# the batches that configuring wrote, so they run beside the next build.
checks() {
  tools/check-odr.sh "$release"
  # Each build compiles its sources in batches (cmake/batch.cmake), the
  # ThreadSanitizer one in batches of its own: no two
  # sources of a batch may share a file-local function name, and the sources
  # changed here must also compile alone (--all checks every one). What
  # changed is every commit since the branch left the commit CI compares with
  # (TARN_COMPARE_WITH) or its upstream, else the last commit.
  tools/check-batches.py "$asan"
  tools/check-batches.py "$release"
  tools/check-batches.py "$tsan"
  tools/check-alone.py "$release" --changed
  # No include that the change adds to a source may go unused, and each
  # source read for that must be readable (--all, by hand, reads every source).
  tools/check-iwyu.py "$release" --changed
}

# Whatever fails, every run started ends and reports before the command fails.
failed=0
cmake --build "$asan" -j "$build_jobs"
start_tests "tests with the sanitizers" "$asan" "$@"
# The ThreadSanitizer build compiles beside the optimised one: each build's
# last steps, a few long compiles and links, leave most cores idle, which the
# other's compiles take. Its output follows when it has ended.
mkdir -p "$tsan/Testing"
cmake --build "$tsan" -j "$build_jobs" --target thread_tests >"$tsan/Testing/build.log" 2>&1 &
tsan_build_pid=$!
cmake --build "$release" -j "$build_jobs" || failed=1
checks_pid=
if (( ! failed )); then
  start_tests "tests of the optimised build" "$release" "$@"
  checks >"$release/Testing/checks.log" 2>&1 &
  checks_pid=$!
fi
wait "$tsan_build_pid" || failed=1
echo "== ThreadSanitizer build ($tsan)"
cat "$tsan/Testing/build.log"
# At most two test runs at once, as the memory of a sanitized run allows: the
# ThreadSanitizer tests start as soon as the first of the other two ends.
# Waiting for the sanitizer run, which the longest mount tests set, they
# ran after it a minute or more while the optimised run had long ended.
if [ -n "${test_pid[tests of the optimised build]:-}" ]; then
  first_ended "$asan" "$release"
fi
(( failed )) || runner="setarch $(uname -m) -R" \
  start_tests "tests of the packages that run threads, with ThreadSanitizer" "$tsan" -L threads "$@"
finish_tests "tests with the sanitizers" "$asan" || failed=1
[ -z "${test_pid[tests of the optimised build]:-}" ] || finish_tests "tests of the optimised build" "$release" || failed=1
[ -z "${test_pid[tests of the packages that run threads, with ThreadSanitizer]:-}" ] ||
  finish_tests "tests of the packages that run threads, with ThreadSanitizer" "$tsan" || failed=1
if [ -n "$checks_pid" ]; then
  wait "$checks_pid" || failed=1
  cat "$release/Testing/checks.log"
fi
(( failed == 0 )) || exit 1
