# Sourced by the drive's bench scripts (from the top of the checkout): builds
# what they run, optimised, and mounts the drive on in-memory servers with the
# built-in fake user u1, whose folder is private/u1. TARN_SERVERS=dir:PATH
# puts the servers on disk instead (a bare dir: keeps them in the drive's
# home, which goes with the unmount). The drive's home (its journal, caches
# and log) sits on a tmpfs of its own, as the peers' backing stores do;
# TARN_HOME_ON_DISK=1 keeps it on the disk instead.
build=${TARN_BUILD_DIR:-build/bench}

# drive_build TARGET...: builds the program and the given targets; an existing
# build folder keeps its own configuration. TARN_NO_BUILD=1 runs what the
# build folder holds as it is (a build of another revision, say).
drive_build() {
  [ -z "${TARN_NO_BUILD:-}" ] || return 0
  tools/setup.sh
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARN_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" -j "$(tools/jobs.sh)" --target tarndokan dokan1 "$@"
}

# drive_mount: mounts the drive at a fresh directory, $drive_dir, and waits for
# it; drive_unmount ends it with Ctrl-C.
drive_mount() {
  if [ "$(id -u)" != 0 ] || [ ! -e /dev/fuse ]; then
    echo "drive bench: mounting needs root and /dev/fuse" >&2
    exit 1
  fi
  drive_dir=$(mktemp -d /tmp/tarn-bench-drive-XXXXXX)
  drive_home=$(mktemp -d /tmp/tarn-bench-home-XXXXXX)
  if [ -z "${TARN_HOME_ON_DISK:-}" ]; then
    mount -t tmpfs -o size=8g,mode=0700 tmpfs "$drive_home"
    drive_home_tmpfs=1
  fi
  local servers=${TARN_SERVERS:-memory}
  [ "$servers" = dir: ] && servers=dir:$drive_home/servers
  HOME=$drive_home XDG_RUNTIME_DIR=$drive_home "$build/src/tarndokan/tarndokan" -bserver="$servers" \
    -mdserver="$servers" -localuser=u1 -local-fav-storage=memory -mount-type=default "$drive_dir" \
    >"$drive_home/log" 2>&1 &
  drive_pid=$!
  for _ in $(seq 600); do
    mountpoint -q "$drive_dir" && return 0
    kill -0 "$drive_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "drive bench: the drive did not mount; its log:" >&2
  cat "$drive_home/log" >&2
  exit 1
}

drive_unmount() {
  [ -n "${drive_pid:-}" ] || return 0
  # A drive that already ended, or ended badly, stops no clean-up.
  kill -INT "$drive_pid" 2>/dev/null || true
  wait "$drive_pid" 2>/dev/null || true
  drive_pid=
  umount -l "$drive_dir" 2>/dev/null || true  # a killed drive leaves its mount
  rmdir "$drive_dir" 2>/dev/null || true
  if [ -n "${drive_home_tmpfs:-}" ]; then
    umount "$drive_home" 2>/dev/null || umount -l "$drive_home" 2>/dev/null || true
    drive_home_tmpfs=
  fi
  rm -rf "$drive_home"
}
