#!/usr/bin/env bash
# The check of every folder's merged state that the program runs as it
# shuts down on local servers, with the journal on: it passes over what the
# drive wrote (also when it stops right after a removal, and after kills
# that left blocks unarchived, on this device or a fresh one), and a block
# reference planted on the on-disk block server
# while the program is stopped makes the next shutdown fail with exit code 1.
# After the program's path comes the part to run, each on a drive of its
# own: "stops" (the stops and the planted reference) or "kills ROUNDS" (at
# most ROUNDS kills, then a fresh device); everything, with 12 kills, when
# none is named.
set -u
bin=$1
part=${2:-all}
rounds=${3:-12}
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin statecheck
servers=("${disk_servers[@]}")
folder=$dir/private/u1

check_stops() {
mount_drive -mount-type=default
mkdir "$folder/d" || fail "making a directory"
head -c 300000 /dev/urandom >"$folder/d/big.bin" || fail "writing a file of several blocks"
printf 'small' >"$folder/small" || fail "writing a file"
rm "$folder/small" || fail "removing a file"
unmount_by_file
expect_state_checked

# A stop right after a tree is removed: the folder is up to date with the
# servers while the archives of its blocks may still be under way, which
# the check must wait for rather than count those blocks live.
mount_drive -mount-type=default
mkdir -p "$folder/tree/sub" || fail "making a tree"
for i in $(seq 40); do
  printf 'file %s' "$i" >"$folder/tree/f$i" || fail "writing a file of the tree"
  head -c 200000 /dev/urandom >"$folder/tree/sub/b$i" || fail "writing a large file of the tree"
done
wait_for_flush
rm -rf "$folder/tree" || fail "removing the tree"
unmount_by_file
expect_state_checked
}

# Kills (kill -9) while a database commits: a kill between a revision's
# flush and the archive of the blocks it unreferenced leaves them live on
# the block server. That loses nothing, so the next stops pass; rounds go on
# until a stop found such blocks.
check_kills() {
commits=$home/commits
leftovers() { grep -c "unreferenced blocks are still live on the block server, their archive cut short" "$log"; }
before=$(leftovers)
for round in $(seq "$rounds"); do
  mount_drive -mount-type=default
  rm -f "$commits"
  python3 - "$folder/db.sqlite" "$commits" <<'PY' 2>/dev/null &
import os, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("create table if not exists t(a integer primary key, b blob)")
n = 0
while True:
    db.execute("insert into t(b) values(?)", (os.urandom(2000),))
    db.commit()
    n += 1
    if n % 10 == 0:
        with open(sys.argv[2], "w") as f:
            f.write(str(n))
PY
  writer=$!
  for _ in $(seq 600); do
    [ "$(cat "$commits" 2>/dev/null || echo 0)" -ge 40 ] && break
    kill -0 "$writer" 2>/dev/null || fail "the database writer ended in round $round"
    sleep 0.1
  done
  [ "$(cat "$commits" 2>/dev/null || echo 0)" -ge 40 ] || fail "the database writer made no progress in round $round"
  kill_drive
  kill "$writer" 2>/dev/null
  wait "$writer" 2>/dev/null
  mount_drive -mount-type=default
  check=$(python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("pragma integrity_check").fetchone()[0])' "$folder/db.sqlite" 2>&1)
  [ "$check" = ok ] || fail "the database after the kill of round $round: $check"
  unmount_by_file
  expect_state_checked
  [ "$(leftovers)" -gt "$before" ] && break
done
# Whether a kill falls in that window is the machine's timing: every stop
# above passed either way, and the checker's own tests pin the leftovers.
[ "$(leftovers)" -gt "$before" ] || echo "note: no kill left unarchived blocks behind in $round rounds"

# A fresh device on the same servers finds the same leftovers, and passes;
# it removes the database and what its kills left beside it, which leaves
# the folder as it was.
device=$home
home=$device/fresh
mkdir -p "$home"
mount_drive -mount-type=default
rm "$folder"/db.sqlite* || fail "removing the database on a fresh device"
unmount_by_file
expect_state_checked
home=$device
}

# A copy of one block under another ID: a reference that no revision made.
check_planted() {
block=$(dirname "$(find "$home/servers/tarn_block" -name ksh | head -1)")
[ -d "$block" ] || fail "no block on the block server"
id=$(cat "$block/id")
flipped=$([ "${id:20:1}" = 0 ] && echo 1 || echo 0)
planted=${id:0:20}$flipped${id:21}
store=$(dirname "$(dirname "$block")")
mkdir -p "$store/${planted:0:4}/${planted:4:30}" || fail "planting a block"
cp "$block"/* "$store/${planted:0:4}/${planted:4:30}/" || fail "planting a block"
printf '%s' "$planted" >"$store/${planted:0:4}/${planted:4:30}/id"

mount_drive -mount-type=default
[ "$(ls "$folder")" = d ] || fail "the folder lists: $(ls "$folder")"
timeout 60 cat "$dir/.tarn_unmount" >/dev/null 2>&1
wait "$pid"
rc=$?
pid=
[ "$rc" = 1 ] || fail "exit code $rc at a shutdown over a planted block reference"
grep -q "Folder [0-9a-f]* has inconsistent state" "$log" || fail "no inconsistency reported"
mountpoint -q "$dir" && fail "still mounted after the failed check"
}

case $part in
  stops) check_stops; check_planted ;;
  kills) check_kills ;;
  all) check_stops; check_kills; check_planted ;;
  *) fail "no part called $part" ;;
esac

rm -rf "$dir" "$home"
echo "ok"
