#!/usr/bin/env bash
# The program on its default servers: it mounts the drive, ordinary programs
# see the folder lists, and Ctrl-C (or, with "unmount-file", opening the
# drive's unmount file) unmounts it and ends the program cleanly.
set -u
bin=$1
ending=${2:-ctrl-c}
if [ "$(id -u)" != 0 ] || [ ! -e /dev/fuse ]; then
  echo "skipped: mounting needs root and /dev/fuse"
  exit 77
fi
dir=$(mktemp -d /tmp/tarn-smoke-XXXXXX)
home=$(mktemp -d /tmp/tarn-smoke-home-XXXXXX)
fail() {
  echo "FAIL: $*"
  cat "$home/log"
  kill -KILL "$pid" 2>/dev/null
  umount -l "$dir" 2>/dev/null
  exit 1
}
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
ls "$dir/private" | grep -qx u1 || fail "private lists: $(ls "$dir/private")"
if [ "$ending" = unmount-file ]; then
  # The open never returns a file: the program goes first.
  timeout 60 cat "$dir/.tarn_unmount" >/dev/null 2>&1
else
  kill -INT "$pid"
fi
wait "$pid"
rc=$?
[ "$rc" = 0 ] || fail "exit code $rc after $ending"
mountpoint -q "$dir" && fail "still mounted after exit"
rm -rf "$dir" "$home"
echo "ok"
