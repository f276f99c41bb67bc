#!/usr/bin/env bash
# A new file, a new directory, a rename, an unlink and a rmdir in one
# directory, made to last the way programs make a rename last: a sync of the
# directory that holds them (fsync on the directory, not on any file). The
# program is killed (kill -9) as soon as that sync returns, on on-disk
# servers with the journal on; the same start again has every one of the
# changes. One round changes a directory inside the folder, the other the
# folder's own root.
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin fsyncdir
servers=("${disk_servers[@]}")
folder=$dir/private/u1

# prepare AT: what the changes work on, made to last by a file's sync.
prepare() {
  mkdir -p "$1/empty" || fail "making $1/empty"
  echo old >"$1/old" || fail "writing $1/old"
  echo gone >"$1/gone" || fail "writing $1/gone"
  echo anchor | dd of="$1/anchor" conv=fsync status=none || fail "syncing $1/anchor"
}

# change AT: the changes, then the sync of AT alone.
change() {
  mkdir "$1/made" || fail "mkdir in $1"
  echo new >"$1/new" || fail "a new file in $1"
  mv "$1/old" "$1/renamed" || fail "a rename in $1"
  rm "$1/gone" || fail "unlink in $1"
  rmdir "$1/empty" || fail "rmdir in $1"
  sync "$1" || fail "syncing the directory $1"
}

# expect_changed AT ROUND: every change is there, and nothing it removed.
expect_changed() {
  local at=$1 round=$2 listing
  listing=$(ls -A "$at" 2>&1 | tr '\n' ' ')
  [ -d "$at/made" ] || fail "round $round: the new directory is missing: $listing"
  [ "$(cat "$at/new" 2>&1)" = new ] || fail "round $round: the new file reads $(cat "$at/new" 2>&1): $listing"
  [ "$(cat "$at/renamed" 2>&1)" = old ] || fail "round $round: the renamed file reads $(cat "$at/renamed" 2>&1): $listing"
  for gone in old gone empty; do
    [ -e "$at/$gone" ] && fail "round $round: $gone is still there: $listing"
  done
  return 0
}

round=0
for at in "$folder/d" "$folder"; do
  round=$((round + 1))
  mount_drive
  prepare "$at"
  change "$at"
  kill_drive

  mount_drive
  expect_changed "$at" "$round"
  # What the restart found reaches the servers, and the stop says so.
  unmount_by_file
done

rm -rf "$dir" "$home"
echo "ok"
