#!/usr/bin/env bash
# drive_bench.sh [BENCHMARK_FLAG...]: the drive on in-memory servers against
# gocryptfs (when installed), tmpfs, a FUSE passthrough of tmpfs (when bindfs
# is installed) and the in-memory test file system served through our own
# Dokan library, in one run, every backing store on one tmpfs: listing, stat
# and open of the root, the folder lists and the user's folder, 1 MiB writes
# and reads, 4 KiB random reads, an untar of /usr/include, 200 nested folders
# made and walked, 3,500 empty files made, and programs that sync: 2,000
# sqlite inserts each in its own transaction, and git add and commit of 400
# files of our own sources. Prints the drive's rates as a share of each
# baseline's. The flags go to the benchmark program (for example
# --benchmark_filter='Sqlite|Git'); TARN_SERVERS as for drive_mount.sh.
# Needs root, sqlite3 and git (apt-get install gocryptfs bindfs for those
# baselines).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/drive_mount.sh
drive_build drive_ops dokan_serve

base=$(mktemp -d /tmp/tarn-bench-base-XXXXXX)
tarball=$base.tar
sources=$base-src.tar
fuse_pids=() fuse_dirs=()
cleanup() {
  set +e  # every step runs, whatever the one before gave
  drive_unmount
  local i
  for i in "${!fuse_dirs[@]}"; do
    # Each unmounts itself on SIGTERM (a background job ignores SIGINT); the
    # wait lasts until it lets go of its backing files. One that ended badly
    # leaves its mount.
    kill -TERM "${fuse_pids[$i]}" 2>/dev/null && wait "${fuse_pids[$i]}" 2>/dev/null
    mountpoint -q "${fuse_dirs[$i]}" && { fusermount3 -u "${fuse_dirs[$i]}" || umount -l "${fuse_dirs[$i]}"; }
  done
  umount "$base" 2>/dev/null
  rm -rf "$base" "$tarball" "$sources"
}
trap cleanup EXIT
# Without its links: the drive, as a Windows drive, makes none, and the untar
# is measured only when tar succeeds.
(cd /usr && find include ! -type l -print0 | tar -cf "$tarball" --null --no-recursion -T -)
# head ends the list early, which sort may see as a broken pipe: only tar's
# status counts.
(set +o pipefail; find src -type f -print0 | sort -z | head -z -n 400 | tar -cf "$sources" --null -T -)
drive_mount
mount -t tmpfs -o size=2g tmpfs "$base"

# Each baseline gets the drive's shape: the three lists and the user's folder.
layout() { mkdir -p "$1/private/u1" "$1/public" "$1/team"; }
targets=()
# fuse_target NAME DIR COMMAND...: runs COMMAND, a FUSE file system in the
# foreground that mounts itself at DIR, and adds DIR as target NAME once
# mounted.
fuse_target() {
  local name=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  "$@" &
  fuse_pids+=($!) fuse_dirs+=("$dir")
  for _ in $(seq 300); do mountpoint -q "$dir" && break; sleep 0.1; done
  if ! mountpoint -q "$dir"; then
    echo "drive bench: $name did not mount; measured without it" >&2
    return 0
  fi
  layout "$dir"
  targets+=("$name=$dir")
}
if command -v gocryptfs >/dev/null; then
  mkdir -p "$base/crypt-back"
  echo pw >"$base/crypt-pass"
  gocryptfs -init -passfile "$base/crypt-pass" -q "$base/crypt-back" >/dev/null
  fuse_target gocryptfs "$base/crypt" gocryptfs -fg -passfile "$base/crypt-pass" -q "$base/crypt-back" "$base/crypt"
fi
layout "$base/tmpfs"
targets+=("tmpfs=$base/tmpfs")
if command -v bindfs >/dev/null; then
  mkdir -p "$base/bind-back"
  fuse_target passthrough "$base/bind" bindfs -f "$base/bind-back" "$base/bind"
fi
fuse_target memfs "$base/memfs" "$build/bench/dokan_serve" "$base/memfs"

"$build/bench/drive_ops" "$@" private/u1 "$tarball" "$sources" "drive=$drive_dir" "${targets[@]}"
