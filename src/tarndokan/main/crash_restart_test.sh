#!/usr/bin/env bash
# The program killed (kill -9) on on-disk servers leaves a dead mount behind;
# the same start command again clears it (and says so in its log), mounts,
# and has what was synced before the kill. What it must not clear ends a
# start at once, with an error that names the folder and the fix: the live
# drive of another run, and a foreign file system. A second program on the
# same servers is told they are in use.
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin crash
servers=("${disk_servers[@]}")
other=$(mktemp -d /tmp/tarn-crash-other-XXXXXX)
cleanup() {
  umount -l "$dir" 2>/dev/null
  rm -rf "$dir" "$home" "$other"
}

# refused NAME DIR FLAG...: starts the program at DIR with the flags and its
# own home, which must end it on its own with an error; its output is left
# in $home/NAME.
refused() {
  local name=$1 at=$2 rc
  shift 2
  mkdir -p "$home/$name-home"
  HOME=$home/$name-home XDG_RUNTIME_DIR=$home/$name-home timeout 120 "$bin" "$@" "$at" >"$home/$name" 2>&1
  rc=$?
  [ "$rc" = 124 ] && fail "$name: still running: $(cat "$home/$name")"
  [ "$rc" != 0 ] || fail "$name: exit code 0: $(cat "$home/$name")"
  grep -q "Failed to mount dokan filesystem" "$home/$name" && fail "$name: retried: $(cat "$home/$name")"
}

content="synced before the kill $(date +%s%N)"
mount_drive -mount-type=default
printf '%s' "$content" >"$dir/private/u1/kept.txt" || fail "writing through the drive"
sync "$dir/private/u1/kept.txt" || fail "syncing through the drive"
kill -KILL "$pid"
wait "$pid" 2>/dev/null
pid=
stat "$dir" 2>&1 | grep -q "Transport endpoint is not connected" || fail "no dead mount after the kill: $(stat "$dir" 2>&1)"

mount_drive -mount-type=default
grep -q "Removed the stale mount at $dir" "$home/log" || fail "the log does not tell of the stale mount"
got=$(cat "$dir/private/u1/kept.txt" 2>&1) || fail "reading after the restart: $got"
[ "$got" = "$content" ] || fail "after the restart the file holds: $got"

refused same-servers "$other" "${servers[@]}" -mount-type=default
grep -q "already in use by another running program" "$home/same-servers" ||
  fail "a second program on the same servers: $(cat "$home/same-servers")"
mountpoint -q "$other" && fail "a second program on the same servers mounted"

refused live-mount "$dir" "${memory_servers[@]}" -mount-type=default
grep -q "cannot mount at $dir: .*fusermount3 -u $dir" "$home/live-mount" ||
  fail "a start at the live drive: $(cat "$home/live-mount")"
ls "$dir/private/u1/kept.txt" >/dev/null || fail "the live drive went"

timeout 60 cat "$dir/.tarn_unmount" >/dev/null 2>&1
wait "$pid" || fail "exit code $? after opening the unmount file"
pid=

mount -t tmpfs -o size=1m tmpfs "$dir" || fail "mounting a tmpfs"
for mode in default force; do
  refused "foreign-$mode" "$dir" "${memory_servers[@]}" -mount-type=$mode
  grep -q "cannot mount at $dir: another file system is mounted there.*fusermount3 -u $dir" "$home/foreign-$mode" ||
    fail "a start at a tmpfs in $mode mode: $(cat "$home/foreign-$mode")"
done
[ "$(stat -f -c %T "$dir")" = tmpfs ] || fail "the tmpfs went"
umount "$dir" || fail "unmounting the tmpfs"

cleanup
echo "ok"
