#!/usr/bin/env bash
# Prints how many jobs to run at once: every core, but no more than the free
# memory allows (a sanitizer compile of the larger sources takes up to 2 GiB),
# so that several builds or test runs on one machine do not run it out of
# memory. Those already running share the cores, since their memory is not
# yet taken when several start at once. TARN_JOBS overrides. Compiles also
# wait at tools/compile_gate.sh for the memory free when they start.
set -euo pipefail
if [[ -n "${TARN_JOBS:-}" ]]; then
  echo "$TARN_JOBS"
  exit 0
fi
cores=$(nproc)
avail_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
by_memory=$(( avail_kib / (2 * 1024 * 1024) ))
others=$(pgrep -x ninja 2>/dev/null | wc -l || true)
share=$(( cores / (others + 1) ))
jobs=$(( by_memory < cores ? by_memory : cores ))
jobs=$(( share < jobs ? share : jobs ))
echo $(( jobs < 2 ? 2 : jobs ))
