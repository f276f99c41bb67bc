#!/usr/bin/env bash
# The program on its default servers: it mounts the drive, ordinary programs
# see the folder lists, and Ctrl-C unmounts it and ends the program cleanly.
# A drive unmounted from outside leaves the program running without it until
# Ctrl-C, which then ends it cleanly too. Opening the drive's unmount file
# ends the program as Ctrl-C does. Force mode mounts over the remains
# of a killed program; a start-up failure exits with 1.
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

servers=(-bserver=memory -mdserver=memory -localuser=u1 -local-fav-storage=memory)

# Starts the program at $dir in the given mount type and waits until the
# drive lists its root there.
mount_drive() {
  HOME=$home XDG_RUNTIME_DIR=$home "$bin" "${servers[@]}" -mount-type="$1" "$dir" >"$home/log" 2>&1 &
  pid=$!
  # Up to a minute: sanitizer builds start slowly on a busy machine, and a
  # forced mount first pauses before removing what is in the way.
  for _ in $(seq 600); do
    [ "$(ls "$dir" 2>/dev/null | tr '\n' ' ')" = "private public team " ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended before mounting"
    sleep 0.1
  done
  fail "no drive at $dir: $(ls "$dir" 2>&1)"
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

mount_drive default
ls "$dir/private" | grep -qx u1 || fail "private lists: $(ls "$dir/private")"
interrupt

mount_drive default
# The open never returns a file: the program goes first.
timeout 60 cat "$dir/.tarn_unmount" >/dev/null 2>&1
wait "$pid"
rc=$?
pid=
[ "$rc" = 0 ] || fail "exit code $rc after opening the unmount file"
mountpoint -q "$dir" && fail "still mounted after the unmount file"

mount_drive default
umount "$dir" || fail "umount from outside"
mountpoint -q "$dir" && fail "still mounted after umount"
kill -0 "$pid" 2>/dev/null || fail "the program ended with its drive"
interrupt

mount_drive default
kill -KILL "$pid"
wait "$pid" 2>/dev/null
pid=
ls "$dir" >/dev/null 2>&1 && fail "a killed program's drive still answers"
mount_drive force
interrupt

: >"$home/file"
HOME=$home XDG_RUNTIME_DIR=$home "$bin" "${servers[@]}" -runtime-dir="$home/file" "$dir" >"$home/log" 2>&1
rc=$?
[ "$rc" = 1 ] || fail "exit code $rc for an unwritable runtime folder"
grep -q "^tarndokan error: (1) " "$home/log" || fail "no error line for the start-up failure"
mountpoint -q "$dir" && fail "mounted although start-up failed"

rm -rf "$dir" "$home"
echo "ok"
