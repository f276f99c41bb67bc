#!/usr/bin/env bash
# The journal's unflushed paths in the drive's status files: while the
# journal's background work is paused, the folder's status and the drive's
# own list the files whose writes synced into the journal; once the journal
# has flushed them, neither lists any. After a restart, before any folder
# opens, the drive's status counts what the journal still holds.
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin journalstatus
servers=("${memory_servers[@]}")
folder=$dir/private/u1

# unflushed TEXT: the unflushed paths a status lists, one a line.
unflushed() {
  sed -n '/"UnflushedPaths": \[/,/\]/p' <<<"$1" | grep -o '"[^"]*"' | grep -vx '"UnflushedPaths"' | tr -d '"'
}

# listed: nothing in the folder is dirty and both statuses list the two
# files written while the journal is paused.
listed() {
  grep -q '"DirtyPaths": null' <<<"$status" &&
    unflushed "$status" | grep -qx u1/a.txt && unflushed "$status" | grep -qx u1/sub/b.txt &&
    unflushed "$drive" | grep -qx u1/a.txt && unflushed "$drive" | grep -qx u1/sub/b.txt
}

# flushed: neither status lists an unflushed path.
flushed() {
  grep -q '"UnflushedPaths": null' <<<"$status" && grep -q '"UnflushedPaths": null' <<<"$drive"
}

# until_statuses TEST WHAT: waits until TEST holds over the folder's status
# ($status) and the drive's ($drive), else fails with WHAT.
until_statuses() {
  for _ in $(seq 600); do
    status=$(cat "$folder/.tarn_status" 2>/dev/null)
    drive=$(cat "$dir/.tarn_status" 2>/dev/null)
    "$1" && return 0
    sleep 0.1
  done
  fail "$2; folder: $status; drive: $drive"
}

mount_drive -mount-type=default
printf 'first' >"$folder/first" || fail "writing the first file"
echo 1 >"$folder/.tarn_pause_journal_background_work" || fail "pausing the journal"
mkdir "$folder/sub" || fail "making a directory"
printf 'a' >"$folder/a.txt" && sync "$folder/a.txt" || fail "writing a file"
printf 'b' >"$folder/sub/b.txt" && sync "$folder/sub/b.txt" || fail "writing a file in the directory"
until_statuses listed "the unflushed files are not listed"
echo 1 >"$folder/.tarn_resume_journal_background_work" || fail "resuming the journal"
until_statuses flushed "the journal did not flush"
[ "$(cat "$folder/sub/b.txt")" = b ] || fail "the flushed file reads: $(cat "$folder/sub/b.txt")"
unmount_by_file
expect_state_checked

# journal_number FIELD: the first number of FIELD in the drive status's
# journal record.
journal_number() {
  sed -n '/"JournalServer"/,$p' <<<"$drive" | grep -o "\"$1\": [0-9-]*" | head -1 | grep -o '[0-9-]*$'
}

# On on-disk servers the journal outlives the program. A block store the
# flush cannot write keeps the restarted journal from flushing.
servers=("${disk_servers[@]}")
mount_drive -mount-type=default
printf 'first' >"$folder/first" || fail "writing the first file"
until_statuses flushed "the first file did not flush"
echo 1 >"$folder/.tarn_pause_journal_background_work" || fail "pausing the journal"
head -c $((2 * 1024 * 1024)) /dev/urandom >"$home/held.bin"
cp "$home/held.bin" "$folder/held.bin" && sync "$folder/held.bin" || fail "writing the held file"
for _ in $(seq 600); do
  drive=$(cat "$dir/.tarn_status")
  held=$(journal_number UnflushedBytes)
  [ "${held:-0}" -ge $((2 * 1024 * 1024)) ] && break
  sleep 0.1
done
[ "${held:-0}" -ge $((2 * 1024 * 1024)) ] || fail "the journal does not hold the file: $drive"
kill -KILL "$pid"
wait "$pid" 2>/dev/null
pid=
# The store's name becomes a link to a plain file, so that it is put back by
# one rename: the flush retries meanwhile, and a store missing for a moment
# would be made anew, empty, by its next put.
mv "$home/servers/tarn_block" "$home/servers/tarn_block.away" && touch "$home/servers/no_store" &&
  ln -s no_store "$home/servers/tarn_block" || fail "setting the block store aside"

mount_drive -mount-type=default
drive=$(cat "$dir/.tarn_status")
[ "$(journal_number UnflushedBytes)" = "$held" ] || fail "right after the restart the status counts: $drive"
[ "$(journal_number StoredBytes)" -ge "$held" ] || fail "the stored bytes: $drive"
unflushed "$drive" | grep -qx '[.][.][.]' || fail "the unopened folder's paths are not marked unknown: $drive"
usage=$(grep -o '"UsageBytes": [0-9-]*' <<<"$drive" | grep -o '[0-9-]*$')
[ "$usage" -ge "$held" ] || fail "the usage leaves out the journal: $drive"

ln -s tarn_block.away "$home/servers/tarn_block.back" &&
  mv -T "$home/servers/tarn_block.back" "$home/servers/tarn_block" || fail "putting the block store back"
echo 1 >"$folder/.tarn_flush_journal" || fail "flushing the journal"
cmp "$folder/held.bin" "$home/held.bin" || fail "the held file reads other bytes"
until_statuses flushed "the journal did not flush after the restart"
unmount_by_file

rm -rf "$dir" "$home"
echo "ok"
