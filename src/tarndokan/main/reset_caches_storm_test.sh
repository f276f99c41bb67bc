#!/usr/bin/env bash
# Cache resets beside writes, on on-disk servers: for a bounded time one loop
# writes the reset-caches file again and again while others write and fsync
# 64 KiB files, flush the journal, and turn updates off and on. The program
# stays up, no fsync fails, and after a stop the next start reads back every
# file whose write returned.
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin resetstorm
servers=("${disk_servers[@]}")
folder=$dir/private/u1
writers=4
storm_seconds=20

mount_drive
for k in $(seq "$writers"); do head -c 65536 /dev/urandom >"$home/source$k"; done
end=$((SECONDS + storm_seconds))

reset_loop() {
  local done=0
  while [ "$SECONDS" -lt "$end" ]; do
    echo 1 2>/dev/null >"$dir/.tarn_reset_caches" && done=$((done + 1))
  done
  echo "$done" >"$home/resets"
}

# Each file starts with its own name, so that no two hold the same bytes.
write_loop() {
  local k=$1 i=0 name
  while [ "$SECONDS" -lt "$end" ]; do
    i=$((i + 1))
    name=w$k-$i
    if printf '%-16s' "$name" | cat - "$home/source$k" | head -c 65536 2>/dev/null >"$folder/$name"; then
      echo "$name" >>"$home/written$k"
      sync "$folder/$name" 2>>"$home/fsync_errors" || echo "fsync of $name failed" >>"$home/fsync_errors"
    fi
  done
}

control_loop() {
  while [ "$SECONDS" -lt "$end" ]; do
    echo 1 2>/dev/null >"$folder/.tarn_flush_journal"
    echo 1 2>/dev/null >"$folder/.tarn_disable_updates"
    echo 1 2>/dev/null >"$folder/.tarn_enable_updates"
  done
}

loops=()
reset_loop &
loops+=($!)
control_loop &
loops+=($!)
for k in $(seq "$writers"); do
  write_loop "$k" &
  loops+=($!)
done
wait "${loops[@]}"

kill -0 "$pid" 2>/dev/null || fail "the program ended during the storm"
[ -s "$home/fsync_errors" ] && fail "fsyncs failed: $(head -5 "$home/fsync_errors")"
[ "$(cat "$home/resets")" -gt 0 ] || fail "no cache reset went through during the storm"
written=$(cat "$home"/written* | wc -l)
[ "$written" -gt 0 ] || fail "no write returned during the storm"
unmount_by_file
grep -q "CRITICAL" "$log" && fail "the log reports a critical error"

mount_drive
for k in $(seq "$writers"); do
  [ -f "$home/written$k" ] || continue
  while read -r name; do
    expected=$(printf '%-16s' "$name" | cat - "$home/source$k" | head -c 65536 | md5sum)
    got=$(md5sum <"$folder/$name" 2>&1) || fail "$name, whose write returned, is missing after the restart"
    [ "$got" = "$expected" ] || fail "$name reads other bytes after the restart"
  done <"$home/written$k"
done
unmount_by_file

echo "ok: $written files written beside $(cat "$home/resets") cache resets"
rm -rf "$dir" "$home"
