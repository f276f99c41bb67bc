#!/usr/bin/env bash
# A stop in the middle of a storm of control-file writes and plain writes on
# on-disk servers: loops toggle the folder's updates, flush the journal,
# unstage the folder, reset the caches and read the status files while
# others write 64 KiB files. Ctrl-C then ends the program with 0, and after a restart every file
# whose write returned reads back its bytes.
# STORM_SECONDS sets how long the loops run (10 s by default).
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin storm
servers=("${disk_servers[@]}")
folder=$dir/private/u1
seconds=${STORM_SECONDS:-10}
written=$home/written
loops=()

# each_round BODY...: runs BODY again and again until the storm ends; every
# round opens and writes once, and a refused write is no fault of the stop.
each_round() {
  local end=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$end" ]; do
    "$@" 2>/dev/null
  done
}

toggle_updates() { echo 1 >"$folder/.tarn_disable_updates" && echo 1 >"$folder/.tarn_enable_updates"; }
disable_updates() { echo 1 >"$folder/.tarn_disable_updates"; }
flush_journal() { echo 1 >"$folder/.tarn_flush_journal"; }
unstage() { echo async >"$folder/.tarn_unstage"; }
reset_caches() { echo 1 >"$dir/.tarn_reset_caches"; }
read_status() { cat "$dir/.tarn_status" "$folder/.tarn_status" >/dev/null; }

# write_files TAG: writes 64 KiB files, 500 to a folder, and lists in
# $written each one whose write returned.
write_files() {
  local end=$((SECONDS + seconds)) n=0 sub name
  while [ "$SECONDS" -lt "$end" ]; do
    sub=$folder/$1-$((n / 500))
    [ $((n % 500)) = 0 ] && { mkdir -p "$sub" || return; }
    name=$sub/$n
    head -c 65536 "$home/block" >"$name" && echo "$name" >>"$written.$1"
    n=$((n + 1))
  done
}

mount_drive -mount-type=default
head -c 65536 /dev/urandom >"$home/block"
for loop in toggle_updates disable_updates flush_journal unstage unstage reset_caches read_status; do
  each_round "$loop" &
  loops+=($!)
done
for tag in a b; do
  write_files "$tag" &
  loops+=($!)
done
for loop in "${loops[@]}"; do wait "$loop"; done
cat "$written".* >"$written" 2>/dev/null
count=$(wc -l <"$written")
[ "$count" -gt 0 ] || fail "no write returned during the storm"
stop_began=$SECONDS
interrupt
echo "stopped in $((SECONDS - stop_began)) s after $count files"

mount_drive -mount-type=default
missing=0
while read -r name; do
  cmp -s "$name" "$home/block" || missing=$((missing + 1))
done <"$written"
[ "$missing" = 0 ] || fail "$missing of $count written files are missing or differ after the restart"
unmount_by_file
rm -rf "$dir" "$home"
echo "ok"
