#!/usr/bin/env bash
# The program on on-disk servers that share one small file system with its
# folder, as the disk fills: the journal holds what it cannot flush, for the
# servers have no room. A removal still enters the journal and lasts across
# a restart, and a write that returned 0 is there after the restart: a write
# that could not be kept failed.
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
source "$(dirname "$0")/full_disk_lib.sh"
full_disk_begin fulldiskrm 64m
older=$log.older
# Room that the test gives back before the restart: the on-disk servers
# write their own files as they start, which a full disk refuses.
ballast=$home/ballast

head -c 1048576 /dev/zero >"$ballast"
head -c 300000 /dev/urandom >"$older"
mount_drive
cp "$older" "$u1/older.bin" && sync "$u1/older.bin" || fail "writing the older file"

# Three times what the file system holds: the write or its sync fails.
out=$(timeout 180 dd if=/dev/zero of="$u1/big.bin" bs=1M count=192 conv=fsync 2>&1)
rc=$?
alive "after writing past the disk's space"
[ "$rc" = 124 ] && fail "the write past the disk's space hangs"
[ "$rc" = 0 ] && fail "a write past the disk's space succeeded: $out"

timeout 120 rm "$u1/big.bin" || fail "removing the big file on the full disk"
alive "after the removal"
[ -e "$u1/big.bin" ] && fail "the removed file is still listed"
# Small writes, each synced: those whose sync returned 0 must last.
kept=()
for i in 1 2; do
  if (printf "small %d" "$i" >"$u1/small$i.txt" && timeout 120 sync "$u1/small$i.txt") 2>/dev/null; then
    kept+=("$i")
  fi
  alive "after small write $i"
done
echo "small writes kept: ${kept[*]:-none}"

# The stop writes what is cached; what it cannot write fails it.
kill -INT "$pid"
wait "$pid"
rc=$?
pid=
[ "$rc" = 0 ] || { [ "$rc" = 1 ] && grep -q "^tarndokan error: (1) shutting down the file system: " "$log"; } ||
  fail "exit code $rc after Ctrl-C"
mountpoint -q "$dir" && fail "still mounted after Ctrl-C"

rm -f "$ballast"
mount_drive
cmp "$older" "$u1/older.bin" || fail "the older file reads other bytes after the restart"
[ -e "$u1/big.bin" ] && fail "the removed file is back after the restart"
for i in "${kept[@]}"; do
  [ "$(cat "$u1/small$i.txt" 2>&1)" = "small $i" ] || fail "small write $i returned 0 and is lost after the restart"
done
unmount_by_file any
echo "ok"
