#!/usr/bin/env bash
# Builds the program optimised and runs its main job: the drive mounted on
# in-memory servers with the built-in fake users.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

build=${TARN_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(tools/jobs.sh)"
if [ ! -x "$build/src/tarndokan/tarndokan" ]; then
  echo "tarndokan: everything built, but the mount program is not built yet."
  exit 0
fi
exec "$build/src/tarndokan/tarndokan" "$@"
