#!/usr/bin/env bash
# The program on on-disk servers: a file written through the drive just
# before the unmount file is opened is kept. The program exits with 0, no
# mount is left, and the next start on the same servers reads the file back.
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin restart
servers=("${disk_servers[@]}")

content="written just before the unmount $(date +%s%N)"
mount_drive
printf '%s' "$content" >"$dir/private/u1/kept.txt" || fail "writing through the drive"
unmount_by_file
expect_state_checked

mount_drive
got=$(cat "$dir/private/u1/kept.txt" 2>&1) || fail "reading after the restart: $got"
[ "$got" = "$content" ] || fail "after the restart the file holds: $got"
unmount_by_file
expect_state_checked

rm -rf "$dir" "$home"
echo "ok"
