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
# gate for what the tests hold. A run's output follows when it has ended.
# Runs are named by a key, a word; a run leaves Testing/KEY.ended in its
# build's folder when it ends, and its output in Testing/KEY.log.
declare -A test_pid test_name test_dir
start_tests() {  # KEY NAME DIR [CTEST ARG...]; runs ctest under $runner if set
  local key=$1 dir=$3
  test_name[$key]=$2
  test_dir[$key]=$dir
  shift 3
  mkdir -p "$dir/Testing"
  rm -f "$dir/Testing/$key.ended"
  {
    local rc=0
    ${runner:-} ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" "$@" >"$dir/Testing/$key.log" 2>&1 || rc=$?
    : >"$dir/Testing/$key.ended"
    exit "$rc"
  } &
  test_pid[$key]=$!
}
ended() {  # KEY: whether that run has ended
  [ -e "${test_dir[$1]}/Testing/$1.ended" ]
}
finish_tests() {  # KEY: prints the run's output, and its status is the run's
  local rc=0
  [ -n "${test_pid[$1]:-}" ] || return 0
  wait "${test_pid[$1]}" || rc=$?
  echo "== ${test_name[$1]} (${test_dir[$1]})"
  cat "${test_dir[$1]}/Testing/$1.log"
  return "$rc"
}
# A build in the background leaves its status in DIR/Testing/build.rc and
# its output in DIR/Testing/build.log.
start_build() {  # DIR [CMAKE BUILD ARG...]
  local dir=$1
  shift
  mkdir -p "$dir/Testing"
  rm -f "$dir/Testing/build.rc"
  { cmake --build "$dir" -j "$build_jobs" "$@" >"$dir/Testing/build.log" 2>&1; echo $? >"$dir/Testing/build.rc"; } &
}
built() {  # DIR: whether its build has ended
  [ -e "$1/Testing/build.rc" ]
}
finish_build() {  # DIR NAME: prints its output, and its status is the build's
  echo "== $2 ($1)"
  cat "$1/Testing/build.log"
  return "$(cat "$1/Testing/build.rc")"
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
start_tests asan "tests with the sanitizers" "$asan" "$@"
# The ThreadSanitizer build compiles beside the optimised one: each build's
# last steps, a few long compiles and links, leave most cores idle, which the
# other's compiles take.
start_build "$tsan" --target thread_tests
# The optimised build makes the program first: its mount tests, which mostly
# wait, run beside the rest of the build instead of after it. A failure
# to make it fails the command, as the rest of the build would.
cmake --build "$release" -j "$build_jobs" --target mount_tests || failed=1
(( failed )) || start_tests mount "mount tests of the optimised build" "$release" -L mount "$@"
start_build "$release"
# Each run starts as soon as its build has ended, the ThreadSanitizer one
# once the sanitizer run has ended too: at most two sanitized runs' memory
# at once is one too many.
checks_pid=
tsan_started=false
release_started=false
while ! $tsan_started || ! $release_started; do
  if ! $tsan_started && built "$tsan" && ended asan; then
    tsan_started=true
    if finish_build "$tsan" "ThreadSanitizer build"; then
      runner="setarch $(uname -m) -R" \
        start_tests threads "tests of the packages that run threads, with ThreadSanitizer" "$tsan" -L threads "$@"
    else
      failed=1
    fi
  fi
  if ! $release_started && built "$release"; then
    release_started=true
    if finish_build "$release" "optimised build"; then
      start_tests release "other tests of the optimised build" "$release" -LE mount "$@"
      checks >"$release/Testing/checks.log" 2>&1 &
      checks_pid=$!
    else
      failed=1
    fi
  fi
  sleep 1
done
finish_tests asan || failed=1
finish_tests mount || failed=1
finish_tests release || failed=1
finish_tests threads || failed=1
if [ -n "$checks_pid" ]; then
  wait "$checks_pid" || failed=1
  cat "$release/Testing/checks.log"
fi
(( failed == 0 )) || exit 1
