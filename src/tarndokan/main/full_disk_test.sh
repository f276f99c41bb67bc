#!/usr/bin/env bash
# The program on on-disk servers whose folder, like its journal and caches,
# is on a small file system. Writing more than it holds fails the writer
# with ENOSPC or EIO and nothing worse: the program stays up, an older file
# reads back intact, files can be removed and their removal frees space and
# lasts, and the next start reads the older file and fails a new write
# cleanly if it finds no room.
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
source "$(dirname "$0")/full_disk_lib.sh"
full_disk_begin fulldisk 24m
older=$log.older
removed=$log.removed

head -c 300000 /dev/urandom >"$older"
head -c 200000 /dev/urandom >"$removed"
mount_drive
cp "$older" "$u1/older.bin" && sync "$u1/older.bin" || fail "writing the older file"
cp "$removed" "$u1/removed.bin" && sync "$u1/removed.bin" || fail "writing the file to remove"

roomy=$(free_kib)
# Twice what the file system holds, synced at the end: the write or the sync
# must fail, with no space or an I/O error, within the time limit.
out=$(timeout 120 dd if=/dev/zero of="$u1/big.bin" bs=1M count=48 conv=fsync 2>&1)
rc=$?
alive "after writing past the disk's space"
[ "$rc" = 124 ] && fail "the write past the disk's space hangs"
[ "$rc" = 0 ] && fail "a write past the disk's space succeeded: $out"
echo "$out" | grep -qE "No space left on device|Input/output error" || fail "the big write failed with: $out"

cmp "$older" "$u1/older.bin" || fail "the older file reads other bytes on the full disk"
cmp "$removed" "$u1/removed.bin" || fail "the file to remove reads other bytes on the full disk"
# What the failed write left in the journal goes, and the removals are
# written: the disk gets room back. The servers keep what the journal
# flushed of the failed write before it failed, so not all of it.
timeout 120 rm "$u1/removed.bin" "$u1/big.bin" || fail "removing files on the full disk"
timeout 120 sync "$u1" || fail "syncing the removals"
alive "after removing files"
[ -e "$u1/removed.bin" ] && fail "the removed file is still listed"
[ -e "$u1/big.bin" ] && fail "the removed big file is still listed"
# The journal flushes in the background: wait for the room, bounded.
for _ in $(seq 600); do
  [ "$(free_kib)" -gt $((roomy / 4)) ] && break
  sleep 0.1
done
[ "$(free_kib)" -gt $((roomy / 4)) ] ||
  fail "the disk got no room back: $roomy KiB free before the big write, $(free_kib) after the removals"
# What the servers kept of the failed write no revision names: the check of
# the folder's state at the stop may find those references, and only that
# may fail the stop.
timeout 60 cat "$dir/.tarn_unmount" >/dev/null 2>&1
wait "$pid"
rc=$?
pid=
[ "$rc" = 0 ] || { [ "$rc" = 1 ] && grep -q "^tarndokan error: (1) shutting down the file system: Folder [0-9a-f]* has inconsistent state$" "$log"; } ||
  fail "exit code $rc after opening the unmount file"
mountpoint -q "$dir" && fail "still mounted after the unmount file"

mount_drive
cmp "$older" "$u1/older.bin" || fail "the older file reads other bytes after the restart"
[ -e "$u1/removed.bin" ] && fail "the removed file is back after the restart"
[ -e "$u1/big.bin" ] && fail "the removed big file is back after the restart"
# A flush after the restart: it may find no room, but it fails cleanly.
out=$( (printf 'small' >"$u1/small.txt" && timeout 120 sync "$u1/small.txt") 2>&1)
alive "after a flush after the restart"
[ -z "$out" ] || echo "$out" | grep -qE "No space left on device|Input/output error" ||
  fail "a small write after the restart failed with: $out"
unmount_by_file any
echo "ok"
