#!/usr/bin/env bash
# A restart over a journal that holds many MB of unflushed writes, its last
# revision with so many changes that they were moved out into blocks (the
# removal of a file of some 200 blocks): right after the remount, while the
# journal is still flushing, the user's folder lists and holds what was
# synced before the kill.
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin unflushed
servers=("${disk_servers[@]}")
folder=$dir/private/u1

mount_drive -mount-type=default
printf 'first' >"$folder/first" || fail "writing the first file"
echo 1 >"$folder/.tarn_pause_journal_background_work" || fail "pausing the journal"
head -c $((8 * 1024 * 1024)) /dev/urandom >"$home/kept.bin"
cp "$home/kept.bin" "$folder/kept.bin" || fail "writing the kept file"
sync "$folder/kept.bin" || fail "syncing the kept file"
head -c $((100 * 1024 * 1024)) /dev/zero | tr '\0' x >"$folder/gone.bin" || fail "writing the removed file"
sync "$folder/gone.bin" || fail "syncing the removed file"
until_synced
rm "$folder/gone.bin" || fail "removing the file"
until_synced
[ "$(status_number UnflushedBytes)" -gt $((50 * 1024 * 1024)) ] || fail "the journal holds too little: $status"
kill -KILL "$pid"
wait "$pid" 2>/dev/null
pid=

mount_drive -mount-type=default
got=$(ls "$folder" 2>&1) || fail "listing the folder right after the restart: $got"
[ "$(tr '\n' ' ' <<<"$got")" = "first kept.bin " ] || fail "the folder lists: $got"
cmp "$folder/kept.bin" "$home/kept.bin" || fail "the kept file reads other bytes"

timeout 60 cat "$dir/.tarn_unmount" >/dev/null 2>&1
wait "$pid" || fail "exit code $? after opening the unmount file"
pid=
rm -rf "$dir" "$home"
echo "ok"
