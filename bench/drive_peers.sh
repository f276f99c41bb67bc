#!/usr/bin/env bash
# drive_peers.sh PEERS_BENCH: mounts the drive on in-memory servers and runs
# the peer comparison script PEERS_BENCH (for example
# ../shared/bench/peers-bench.sh from the main checkout) with the user's
# private folder as its extra directory, so that the drive is measured in the
# same run as its peers. Needs root.
set -euo pipefail
if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 PEERS_BENCH (an executable script)" >&2
  exit 2
fi
peers=$(realpath "$1")
cd "$(dirname "$0")/.."
. bench/drive_mount.sh
drive_build
trap drive_unmount EXIT
drive_mount
"$peers" "$drive_dir/private/u1"
