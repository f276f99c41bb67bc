#!/usr/bin/env bash
# The program on its default servers ends itself when its unmount file is
# opened: it exits with 0 and leaves no mount behind.
set -u
bin=$1
if [ "$(id -u)" != 0 ] || [ ! -e /dev/fuse ]; then
  echo "skipped: mounting needs root and /dev/fuse"
  exit 77
fi
dir=$(mktemp -d /tmp/tarn-unmount-XXXXXX)
home=$(mktemp -d /tmp/tarn-unmount-home-XXXXXX)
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
ls "$dir/private" | grep -qx u1 || fail "private lists: $(ls "$dir/private")"
# The open never returns a file: the program goes first.
timeout 60 cat "$dir/.tarn_unmount" >/dev/null 2>&1
wait "$pid"
rc=$?
[ "$rc" = 0 ] || fail "exit code $rc after opening the unmount file"
mountpoint -q "$dir" && fail "still mounted after exit"
rm -rf "$dir" "$home"
echo "ok"
