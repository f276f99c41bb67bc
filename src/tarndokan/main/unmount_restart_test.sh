#!/usr/bin/env bash
# The program on on-disk servers: a file written through the drive just
# before the unmount file is opened is kept. The program exits with 0, no
# mount is left, and the next start on the same servers reads the file back.
set -u
bin=$1
if [ "$(id -u)" != 0 ] || [ ! -e /dev/fuse ]; then
  echo "skipped: mounting needs root and /dev/fuse"
  exit 77
fi
dir=$(mktemp -d /tmp/tarn-restart-XXXXXX)
home=$(mktemp -d /tmp/tarn-restart-home-XXXXXX)
pid=
fail() {
  echo "FAIL: $*"
  cat "$home/log"
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  umount -l "$dir" 2>/dev/null
  exit 1
}

servers=(-bserver="dir:$home/servers" -mdserver="dir:$home/servers" -localuser=u1 -local-fav-storage=memory)

# Starts the program at $dir and waits until the drive lists its root.
mount_drive() {
  HOME=$home XDG_RUNTIME_DIR=$home "$bin" "${servers[@]}" "$dir" >>"$home/log" 2>&1 &
  pid=$!
  # Up to a minute: sanitizer builds start slowly on a busy machine.
  for _ in $(seq 600); do
    [ "$(ls "$dir" 2>/dev/null | tr '\n' ' ')" = "private public team " ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended before mounting"
    sleep 0.1
  done
  fail "no drive at $dir: $(ls "$dir" 2>&1)"
}

# Opening the unmount file ends the program with 0 and leaves no mount.
unmount_by_file() {
  # The open never returns a file: the program goes first.
  timeout 60 cat "$dir/.tarn_unmount" >/dev/null 2>&1
  wait "$pid"
  rc=$?
  pid=
  [ "$rc" = 0 ] || fail "exit code $rc after opening the unmount file"
  mountpoint -q "$dir" && fail "still mounted after the unmount file"
}

content="written just before the unmount $(date +%s%N)"
mount_drive
printf '%s' "$content" >"$dir/private/u1/kept.txt" || fail "writing through the drive"
unmount_by_file

mount_drive
got=$(cat "$dir/private/u1/kept.txt" 2>&1) || fail "reading after the restart: $got"
[ "$got" = "$content" ] || fail "after the restart the file holds: $got"
unmount_by_file

rm -rf "$dir" "$home"
echo "ok"
