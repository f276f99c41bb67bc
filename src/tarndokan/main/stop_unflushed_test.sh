#!/usr/bin/env bash
# A stop while the journal still flushes 500 MB to on-disk servers ends with
# 0: the flush gets its share of the stop, and what it has not flushed by
# then stays in the journal, as the log says (a sanitizer build always gets
# there; an optimised one may flush it all and check the folder). The next
# start flushes the rest, and a fresh device on the same servers reads every
# byte.
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin stopflush
servers=("${disk_servers[@]}")
folder=$dir/private/u1
files=(a.bin b.bin c.bin d.bin e.bin)

mount_drive -mount-type=default
printf 'first' >"$folder/first" || fail "writing the first file"
# Held back, so that the stop finds it all unflushed.
echo 1 >"$folder/.tarn_pause_journal_background_work" || fail "pausing the journal"
for name in "${files[@]}"; do
  head -c $((100 * 1024 * 1024)) /dev/urandom >"$home/$name"
  cp "$home/$name" "$folder/$name" || fail "writing $name"
done
sync "$folder/${files[-1]}" || fail "syncing"
until_synced
echo 1 >"$folder/.tarn_resume_journal_background_work" || fail "resuming the journal"
unflushed=$(status_number UnflushedBytes)
[ "$unflushed" -gt $((450 * 1024 * 1024)) ] || fail "the journal holds too little: $status"
unmount_by_file
# The flush's share may run out when only revisions are left: it keeps 0 bytes.
grep -q "Folder [0-9a-f]* keeps [0-9][0-9]* unflushed bytes in its journal for the next start" "$log" ||
  expect_state_checked

mount_drive -mount-type=default
wait_for_flush
for name in "${files[@]}"; do
  cmp "$folder/$name" "$home/$name" || fail "$name reads other bytes after the restart"
done
unmount_by_file
expect_state_checked

# Another device on the same servers, without a journal of its own.
home_of_writer=$home
home=$(mktemp -d "/tmp/tarn-stopflush-device-XXXXXX")
log_of_writer=$log
log=$home/log
mount_drive -mount-type=default -enable-journal=false
for name in "${files[@]}"; do
  cmp "$folder/$name" "$home_of_writer/$name" || fail "$name reads other bytes on a fresh device"
done
unmount_by_file
rm -rf "$dir" "$home" "$home_of_writer"
echo "ok"
