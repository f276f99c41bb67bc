#!/usr/bin/env bash
# The program on on-disk servers whose folder, like its journal and caches,
# is on a small file system. Writing more than it holds fails the writer
# with ENOSPC or EIO and nothing worse: the program stays up, an older file
# reads back intact, the big file can be removed, and the next start on the
# still full disk reads the older file and fails a new write cleanly.
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin fulldisk
mount -t tmpfs -o size=24m,mode=0700 tarn-fulldisk "$home" 2>/dev/null || {
  rmdir "$dir" "$home"
  echo "skipped: cannot mount a small tmpfs"
  exit 77
}
# The log goes beside the test's folders: on the small file system it would
# fail with the rest.
log=$(mktemp "/tmp/tarn-fulldisk-log-XXXXXX")
older=$log.older
servers=(-bserver="dir:$home/servers" -mdserver="dir:$home/servers" -localuser=u1 -local-fav-storage=memory)
u1=$dir/private/u1

cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  umount -l "$dir" 2>/dev/null
  umount -l "$home" 2>/dev/null
  rm -rf "$dir" "$home" "$log" "$older"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  df -k "$home"
  tail -c 20000 "$log"
  exit 1
}

alive() { kill -0 "$pid" 2>/dev/null || fail "the program died: $*"; }

head -c 300000 /dev/urandom >"$older"
mount_drive
cp "$older" "$u1/older.bin" && sync "$u1/older.bin" || fail "writing the older file"

# Twice what the file system holds, synced at the end: the write or the sync
# must fail, with no space or an I/O error, within the time limit.
out=$(timeout 120 dd if=/dev/zero of="$u1/big.bin" bs=1M count=48 conv=fsync 2>&1)
rc=$?
alive "after writing past the disk's space"
[ "$rc" = 124 ] && fail "the write past the disk's space hangs"
[ "$rc" = 0 ] && fail "a write past the disk's space succeeded: $out"
echo "$out" | grep -qE "No space left on device|Input/output error" || fail "the big write failed with: $out"

cmp "$older" "$u1/older.bin" || fail "the older file reads other bytes on the full disk"
timeout 120 rm "$u1/big.bin" || fail "removing the big file on the full disk"
timeout 120 sync "$u1" || fail "syncing the removal"
alive "after removing the big file"
[ -e "$u1/big.bin" ] && fail "the removed file is still listed"
# What cannot be written before the end makes the program end with an error.
unmount_by_file any

# The disk is still full.
mount_drive
cmp "$older" "$u1/older.bin" || fail "the older file reads other bytes after the restart"
# The first flush after the restart: it may find no room, but it fails cleanly.
out=$( (printf 'small' >"$u1/small.txt" && timeout 120 sync "$u1/small.txt") 2>&1)
alive "after a flush on the still full disk"
[ -z "$out" ] || echo "$out" | grep -qE "No space left on device|Input/output error" ||
  fail "a small write on the still full disk failed with: $out"
unmount_by_file any
echo "ok"
