# What the full-disk tests share: the program's home on a small tmpfs that
# also holds the on-disk servers, the log beside it, and failing with the
# disk's state. Sourced after mount_test_lib.sh.

# full_disk_begin NAME SIZE: as mount_test_begin, with $home a tmpfs of SIZE
# (skips when it cannot be mounted); $log outside it, and every extra file
# a test names in $log.* goes with it.
full_disk_begin() {
  mount_test_begin "$1"
  mount -t tmpfs -o "size=$2,mode=0700" "tarn-$1" "$home" 2>/dev/null || {
    rmdir "$dir" "$home"
    echo "skipped: cannot mount a small tmpfs"
    exit 77
  }
  # On the small file system the log would fail with the rest.
  log=$(mktemp "/tmp/tarn-$1-log-XXXXXX")
  servers=("${disk_servers[@]}")
  u1=$dir/private/u1
  trap full_disk_cleanup EXIT
}

full_disk_cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  umount -l "$dir" 2>/dev/null
  umount -l "$home" 2>/dev/null
  rm -rf "$dir" "$home" "$log".*
  # A failed run's whole log stays for reading; only its tail is printed.
  [ -n "${failed:-}" ] || rm -f "$log"
}

fail() {
  echo "FAIL: $*"
  df -k "$home"
  tail -c 20000 "$log"
  failed=1
  echo "the whole log is kept in $log"
  exit 1
}

alive() { kill -0 "$pid" 2>/dev/null || fail "the program died: $*"; }

# free_kib: what the small file system has free.
free_kib() { df -k --output=avail "$home" | tail -1 | tr -d ' '; }
