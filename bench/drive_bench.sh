#!/usr/bin/env bash
# drive_bench.sh: the drive on in-memory servers against tmpfs, a FUSE
# passthrough of tmpfs (when bindfs is installed) and the in-memory test file
# system served through our own Dokan library, in one run: listing, stat and
# open of the root, the folder lists and the user's folder, 1 MiB writes and
# reads, 4 KiB random reads, an untar of /usr/include, 200 nested folders made
# and walked, 3,500 empty files made, and programs that sync: 2,000 sqlite
# inserts each in its own transaction, and git add and commit of 400 files of
# our own sources. Prints the drive's rates as a share of each baseline's.
# Needs root, sqlite3 and git.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/drive_mount.sh
drive_build drive_ops dokan_serve

base=$(mktemp -d /tmp/tarn-bench-base-XXXXXX)
tarball=$base.tar
sources=$base-src.tar
serve_pid= bind=
cleanup() {
  set +e  # every step runs, whatever the one before gave
  drive_unmount
  [ -n "$serve_pid" ] && kill -INT "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
  [ -n "$bind" ] && { fusermount3 -u "$bind" 2>/dev/null || umount "$bind"; }
  umount "$base" 2>/dev/null
  rm -rf "$base" "$tarball" "$sources"
}
trap cleanup EXIT
# Without its links: the drive, as a Windows drive, makes none, and the untar
# is measured only when tar succeeds.
(cd /usr && find include ! -type l -print0 | tar -cf "$tarball" --null --no-recursion -T -)
find src -type f -print0 | sort -z | head -z -n 400 | tar -cf "$sources" --null -T -
drive_mount
mount -t tmpfs -o size=2g tmpfs "$base"

# Each baseline gets the drive's shape: the three lists and the user's folder.
layout() { mkdir -p "$1/private/u1" "$1/public" "$1/team"; }
targets=("tmpfs=$base/tmpfs")
layout "$base/tmpfs"
if command -v bindfs >/dev/null; then
  layout "$base/bind-back"
  mkdir -p "$base/bind"
  bindfs "$base/bind-back" "$base/bind"
  bind=$base/bind
  targets+=("passthrough=$bind")
fi
mkdir -p "$base/memfs"
"$build/bench/dokan_serve" "$base/memfs" &
serve_pid=$!
for _ in $(seq 300); do mountpoint -q "$base/memfs" && break; sleep 0.1; done
if mountpoint -q "$base/memfs"; then
  layout "$base/memfs"
  targets+=("memfs=$base/memfs")
fi

"$build/bench/drive_ops" private/u1 "$tarball" "$sources" "drive=$drive_dir" "${targets[@]}"
