# What the mount tests share: the rule for skipping, their folders, failing
# with the program's log, mounting and stopping. Sourced with `bin` set; a
# test sets `servers` (often to $memory_servers or $disk_servers) before it
# mounts.

# mount_test_begin NAME: skips without root or FUSE, else makes $dir (the
# mount point) and $home (the program's home), names $log (the program's
# log, in $home unless the test moves it) and the usual server flags.
mount_test_begin() {
  if [ "$(id -u)" != 0 ] || [ ! -e /dev/fuse ]; then
    echo "skipped: mounting needs root and /dev/fuse"
    exit 77
  fi
  dir=$(mktemp -d "/tmp/tarn-$1-XXXXXX")
  home=$(mktemp -d "/tmp/tarn-$1-home-XXXXXX")
  log=$home/log
  pid=
  # The servers most tests start on: in memory, or on disk in $home/servers.
  memory_servers=(-bserver=memory -mdserver=memory -localuser=u1 -local-fav-storage=memory)
  disk_servers=(-bserver="dir:$home/servers" -mdserver="dir:$home/servers" -localuser=u1 -local-fav-storage=memory)
}

fail() {
  echo "FAIL: $*"
  cat "$log"
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  umount -l "$dir" 2>/dev/null
  exit 1
}

# mount_drive [FLAG...]: starts the program at $dir on $servers with the
# flags, and waits until the drive lists its root there. Every start's
# output is added to the log.
mount_drive() {
  HOME=$home XDG_RUNTIME_DIR=$home "$bin" "${servers[@]}" "$@" "$dir" >>"$log" 2>&1 &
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

# kill_drive: kill -9, and the dead program's mount cleared.
kill_drive() {
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  pid=
  umount -l "$dir" 2>/dev/null
}

# interrupt: Ctrl-C ends the program with 0 and leaves nothing mounted.
interrupt() {
  kill -INT "$pid"
  wait "$pid"
  rc=$?
  pid=
  [ "$rc" = 0 ] || fail "exit code $rc after Ctrl-C"
  mountpoint -q "$dir" && fail "still mounted after exit"
}

# unmount_by_file [any]: opening the unmount file ends the program with 0
# (given "any", 0 or 1: changes it could not write) and leaves no mount.
unmount_by_file() {
  # The open never returns a file: the program goes first.
  timeout 60 cat "$dir/.tarn_unmount" >/dev/null 2>&1
  wait "$pid"
  local rc=$?
  pid=
  [ "$rc" = 0 ] || { [ "${1:-}" = any ] && [ "$rc" = 1 ]; } || fail "exit code $rc after opening the unmount file"
  mountpoint -q "$dir" && fail "still mounted after the unmount file"
}

# expect_state_checked: the program's last stop found a folder's merged
# state consistent, as it checks on local servers (the journal on or not).
expect_state_checked() {
  local n last=0
  n=$(grep -c "Merged state of folder [0-9a-f]* is consistent" "$log")
  [ "${state_checks_log:-}" = "$log" ] && last=$state_checks
  [ "$n" -gt "$last" ] || fail "the stop checked no folder's merged state"
  state_checks=$n
  state_checks_log=$log
}

# status_number FIELD: the first number of FIELD in $status, a folder's
# status as read last.
status_number() {
  grep -o "\"$1\": [0-9]*" <<<"$status" | head -1 | grep -o '[0-9]*$'
}

# until_synced: waits until nothing in $folder is dirty and its head is the
# journal's last revision: the folder's changes are in the journal.
until_synced() {
  for _ in $(seq 600); do
    status=$(cat "$folder/.tarn_status" 2>/dev/null)
    if grep -q '"DirtyPaths": null' <<<"$status" && [ -n "$(status_number RevisionEnd)" ] &&
      [ "$(status_number Revision)" = "$(status_number RevisionEnd)" ]; then
      return 0
    fi
    sleep 0.1
  done
  fail "the folder did not sync: $status"
}

# wait_for_flush: up to 3 minutes (a sanitizer build on a busy machine) for
# the journal of $folder to hold nothing: no revision, no unflushed byte, and
# the folder not on a branch of its own.
wait_for_flush() {
  local compact
  for _ in $(seq 1800); do
    compact=$(cat "$folder/.tarn_status" 2>/dev/null | tr -d ' \n')
    case $compact in
      *'"Staged":false'*'"RevisionEnd":0,'*'"UnflushedBytes":0,'*) return 0 ;;
    esac
    kill -0 "$pid" 2>/dev/null || fail "the program ended while flushing"
    sleep 0.1
  done
  fail "the journal did not flush: $compact $(cat "$folder/.tarn_error" 2>&1)"
}
