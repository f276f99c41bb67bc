#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them (all, or those matching $1).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
build=${TARN_BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(tools/jobs.sh)"
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  if [ $# -eq 0 ] || [[ "$(basename "$b")" == *"$1"* ]]; then "$b"; fi
done
