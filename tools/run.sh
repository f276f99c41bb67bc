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
# No argument: a fresh directory. On-disk servers instead of memory:
#   TARN_SERVERS=dir:/path/to/store tools/run.sh [DIR]
dir=${1:-$(mktemp -d /tmp/tarn-drive-XXXXXX)}
mkdir -p "$dir"
servers=${TARN_SERVERS:-memory}
echo "tarndokan: mounting at $dir (Ctrl-C unmounts); the fake user is u1"
exec "$build/src/tarndokan/tarndokan" -bserver="$servers" -mdserver="$servers" -localuser=u1 \
  -local-fav-storage=memory -mount-type=default "$dir"
