#!/usr/bin/env bash
# A journal goes only to the servers it was written for, and a storage root
# serves one program at a time. A, on on-disk servers, writes files that
# flush, pauses its journal, writes more files each synced, and is killed;
# B, with the same home on memory servers, shows none of them and keeps A's
# journal aside as it is, in its status and its error list; A again on its
# servers has every file, and so has a fresh home on them. A second program
# on the storage root of a running one stops at start, naming the root and
# the holder.
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin jservers
folder=$dir/private/u1
other=$(mktemp -d /tmp/tarn-jservers-other-XXXXXX)
fresh=$(mktemp -d /tmp/tarn-jservers-fresh-XXXXXX)

# since_start: the log of the last start only.
since_start() { tail -n +"$start_line" "$log"; }
start() {
  start_line=$(($(cat "$log" 2>/dev/null | wc -l) + 1))
  mount_drive -mount-type=default
}

# until_flushed: waits until nothing in the folder is dirty and its journal
# holds no revision.
until_flushed() {
  for _ in $(seq 600); do
    status=$(cat "$folder/.tarn_status" 2>/dev/null)
    grep -q '"DirtyPaths": null' <<<"$status" && grep -q '"RevisionEnd": 0' <<<"$status" && return 0
    sleep 0.1
  done
  fail "the folder did not flush: $status"
}

# expect_all_files: the ten files with what A wrote.
expect_all_files() {
  local i got
  for i in $(seq 10); do
    got=$(cat "$folder/f$i" 2>&1) || fail "$1: reading f$i: $got"
    [ "$got" = "file $i" ] || fail "$1: f$i holds: $got"
  done
}

servers=("${disk_servers[@]}")
start
for i in $(seq 5); do printf 'file %d' "$i" >"$folder/f$i" || fail "writing f$i"; done
until_flushed
echo 1 >"$folder/.tarn_pause_journal_background_work" || fail "pausing the journal"
for i in $(seq 6 10); do
  printf 'file %d' "$i" >"$folder/f$i" && sync "$folder/f$i" || fail "writing and syncing f$i"
done
kill -KILL "$pid"
wait "$pid" 2>/dev/null
pid=

servers=("${memory_servers[@]}")
start
listed=$(ls -A "$folder" 2>&1) || fail "listing the folder on memory servers: $listed"
[ -z "$listed" ] || fail "memory servers list: $listed"
drive=$(cat "$dir/.tarn_status")
grep -q '"KeptAside": \[' <<<"$drive" || fail "the status keeps no journal aside: $drive"
grep -q "it was written for other servers (metadata server dir:$home/servers" <<<"$drive" ||
  fail "the status does not say why: $drive"
grep -q "is kept aside as it is, unflushed: it was written for other servers" "$dir/.tarn_error" ||
  fail "the error list does not say so: $(cat "$dir/.tarn_error")"
unmount_by_file
since_start | grep -q "Unauthorized" && fail "the memory servers were sent another's journal"

servers=("${disk_servers[@]}")
start
expect_all_files "on the first servers again"
until_flushed
unmount_by_file
since_start | grep -q "Unauthorized" && fail "the first servers refused their own journal"
since_start | grep -q "Couldn't archive blocks" && fail "blocks went missing"

home_before=$home
home=$fresh
start
expect_all_files "from a fresh home on the first servers"
unmount_by_file
home=$home_before

start
HOME=$home XDG_RUNTIME_DIR=$home timeout 120 "$bin" "${memory_servers[@]}" -mount-type=default "$other" >"$home/second" 2>&1
rc=$?
[ "$rc" = 1 ] || fail "a second program on the storage root: exit code $rc: $(cat "$home/second")"
grep -q "The storage root $home/.* is in use by another running program (tarndokan, process $pid, on -mdserver=dir:" \
  "$home/second" || fail "the second program does not name the root and the holder: $(cat "$home/second")"
mountpoint -q "$other" && fail "the second program mounted"
ls "$folder/f1" >/dev/null || fail "the first program's drive went"
unmount_by_file

rm -rf "$dir" "$home" "$other" "$fresh"
echo "ok"
