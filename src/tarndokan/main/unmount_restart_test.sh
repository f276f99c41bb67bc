#!/usr/bin/env bash
# The program on on-disk servers: a file written through the drive just
# before the unmount file is opened is kept. The program exits with 0, no
# mount is left, and the next start on the same servers reads the file back.
# The user's folder shows its size and time from the first look after the
# start, before anything in it is read.
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin restart
servers=("${disk_servers[@]}")

content="written just before the unmount $(date +%s%N)"
mount_drive
printf '%s' "$content" >"$dir/private/u1/kept.txt" || fail "writing through the drive"
mtime=$(stat -c %Y "$dir/private/u1") || fail "no time of the folder"
unmount_by_file
expect_state_checked

mount_drive
read -r size mtime_after < <(stat -c '%s %Y' "$dir/private/u1") || fail "no attributes of the folder after the restart"
[ "$mtime_after" = "$mtime" ] || fail "after the restart the folder's time is $mtime_after, was $mtime"
[ "$size" -gt 0 ] || fail "after the restart the folder's size is $size"
got=$(cat "$dir/private/u1/kept.txt" 2>&1) || fail "reading after the restart: $got"
[ "$got" = "$content" ] || fail "after the restart the file holds: $got"
unmount_by_file
expect_state_checked

rm -rf "$dir" "$home"
echo "ok"
