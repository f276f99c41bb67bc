#!/usr/bin/env bash
# The program on its default servers: it mounts the drive, ordinary programs
# see the folder lists, and Ctrl-C unmounts it and ends the program cleanly.
# A drive unmounted from outside leaves the program running without it until
# Ctrl-C, which then ends it cleanly too.
set -u
bin=$1
if [ "$(id -u)" != 0 ] || [ ! -e /dev/fuse ]; then
  echo "skipped: mounting needs root and /dev/fuse"
  exit 77
fi
dir=$(mktemp -d /tmp/tarn-smoke-XXXXXX)
home=$(mktemp -d /tmp/tarn-smoke-home-XXXXXX)
pid=
fail() {
  echo "FAIL: $*"
  cat "$home/log"
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  umount -l "$dir" 2>/dev/null
  exit 1
}

# Starts the program at $dir and waits for its mount.
mount_drive() {
  HOME=$home XDG_RUNTIME_DIR=$home "$bin" -bserver=memory -mdserver=memory -localuser=u1 \
    -local-fav-storage=memory -mount-type=default "$dir" >"$home/log" 2>&1 &
  pid=$!
  # Up to a minute for the mount: sanitizer builds start slowly on a busy machine.
  for _ in $(seq 600); do
    mountpoint -q "$dir" && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended before mounting"
    sleep 0.1
  done
  mountpoint -q "$dir" || fail "no mount at $dir"
  [ "$(ls "$dir" | tr '\n' ' ')" = "private public team " ] || fail "root lists: $(ls "$dir")"
}

# Ctrl-C ends the program with 0 and leaves nothing mounted.
interrupt() {
  kill -INT "$pid"
  wait "$pid"
  rc=$?
  pid=
  [ "$rc" = 0 ] || fail "exit code $rc after Ctrl-C"
  mountpoint -q "$dir" && fail "still mounted after exit"
}

mount_drive
ls "$dir/private" | grep -qx u1 || fail "private lists: $(ls "$dir/private")"
interrupt

mount_drive
umount "$dir" || fail "umount from outside"
mountpoint -q "$dir" && fail "still mounted after umount"
kill -0 "$pid" 2>/dev/null || fail "the program ended with its drive"
interrupt

rm -rf "$dir" "$home"
echo "ok"
