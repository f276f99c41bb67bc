#!/usr/bin/env bash
# The program on on-disk servers with the journal on, killed (kill -9) in
# the middle of a large copy that nobody synced, several times over, at
# different points of the copy: a sync of the file may then be under way,
# with some of its blocks journaled and some flushed, and no revision yet
# to name them. Each restart flushes the journal, and every stop after it,
# of the restarted program and of a fresh device on the same servers, ends
# with 0 and a passing check of the folder's merged state: no block that no
# revision names is left on the servers. The file reads as a prefix of
# what was copied, or is absent.
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin killcopy
servers=("${disk_servers[@]}")
writer_home=$home
folder=$dir/private/u1
copy_mib=64
head -c $((copy_mib << 20)) /dev/urandom >"$home/source.bin"

# The copy's bytes on the drive, as the drive reports them.
copied_bytes() { stat -c %s "$folder/$1" 2>/dev/null || echo 0; }

# A file that survived a kill holds a prefix of the source, as far as its
# last journaled revision reached; or the file is gone.
check_prefix() {
  local size
  [ -e "$folder/$1" ] || return 0
  size=$(copied_bytes "$1")
  cmp -n "$size" "$folder/$1" "$home/source.bin" >/dev/null 2>&1 ||
    fail "$1 ($size bytes) is no prefix of the copy: $(cmp -n "$size" "$folder/$1" "$home/source.bin" 2>&1)"
}

# How many blocks the journal holds, counted on its disk: the drive's status
# would wait for the sync under way.
journal_blocks() {
  find "$home" -path '*/tarn_journal/*/blocks/*' -name data 2>/dev/null | wc -l
}

for round in 1 2 3; do
  mount_drive
  # In one round the journal holds everything back, so that only the blocks
  # of the cut sync wait in it.
  [ "$round" = 2 ] && { echo 1 >"$folder/.tarn_pause_journal_background_work" || fail "pausing the journal"; }
  # The copy runs unsynced; the kill comes once a sync of it is putting its
  # blocks into the journal, later each round.
  cp "$home/source.bin" "$folder/copy$round.bin" &
  copier=$!
  before=$(journal_blocks)
  for _ in $(seq 1200); do
    [ "$(journal_blocks)" -ge $((before + round * 5)) ] && break
    kill -0 "$copier" 2>/dev/null || break
    sleep 0.02
  done
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  pid=
  wait "$copier" 2>/dev/null
  umount -l "$dir" 2>/dev/null

  mount_drive
  ls "$folder" >/dev/null || fail "round $round: listing the folder after the restart"
  wait_for_flush
  for i in $(seq "$round"); do check_prefix "copy$i.bin"; done
  unmount_by_file
  expect_state_checked

  # Another device's view of the same servers ends as cleanly.
  home=$(mktemp -d "/tmp/tarn-killcopy-device-XXXXXX")
  log_of_writer=$log
  log=$home/log
  mount_drive -enable-journal=false
  ls "$folder" >/dev/null || fail "round $round: a fresh device lists nothing"
  unmount_by_file
  expect_state_checked
  rm -rf "$home"
  home=$writer_home
  log=$log_of_writer
done

rm -rf "$dir" "$home"
echo "ok"
