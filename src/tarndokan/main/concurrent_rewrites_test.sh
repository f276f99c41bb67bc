#!/usr/bin/env bash
# Four writers in one mount on memory servers with the journal on, each
# rewriting a file of many blocks from the start (an open that truncates it)
# and syncing it, round after round: each writer's file, and in a second run
# one file they all share (whose bytes then mix). The files together are
# more than the clean cache holds, and one writer's fsync syncs the others'
# files while they are cut and written again. The blocks a rewrite gives up
# were flushed and let go by the journal, so the servers give their sizes.
# Each file reads back as its last rewrite, the shared one reads whole, and
# the stop ends with 0 and a passing check of the folder's merged state:
# every revision charged the bytes it wrote.
set -u
bin=$1
rounds=${2:-4}
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin rewrites
servers=("${memory_servers[@]}")
folder=$dir/private/u1

# writer W SHARED: rewrites its file ROUNDS times with sizes from its own
# seed, keeping each rewrite's bytes beside the program's home.
writer() {
  local w=$1 name=$2 size r
  RANDOM=$((w * 7919 + ${#name}))
  for r in $(seq "$rounds"); do
    size=$(((RANDOM % 18000 + 6000) * 1024 + RANDOM))
    head -c "$size" /dev/urandom >"$home/w$w.$r"
    cat "$home/w$w.$r" >"$folder/$name" || { echo "writer $w: rewrite $r failed"; return 1; }
    sync "$folder/$name" || { echo "writer $w: fsync $r failed"; return 1; }
    [ "$r" -gt 1 ] && rm -f "$home/w$w.$((r - 1))"
  done
}

for shared in no yes; do
  mount_drive -mount-type=default
  writers=()
  for w in 1 2 3 4; do
    name=f$w
    [ "$shared" = yes ] && name=shared
    writer "$w" "$name" >>"$home/writers" 2>&1 &
    writers+=($!)
  done
  for p in "${writers[@]}"; do wait "$p" || fail "a writer failed: $(cat "$home/writers")"; done
  for w in 1 2 3 4; do
    if [ "$shared" = no ]; then
      cmp -s "$folder/f$w" "$home/w$w.$rounds" || fail "f$w is not its last rewrite"
    fi
  done
  if [ "$shared" = yes ]; then
    # Rewrites that overlap mix their bytes; the file reads whole.
    [ "$(cat "$folder/shared" | wc -c)" = "$(stat -c %s "$folder/shared")" ] || fail "the shared file does not read whole"
  fi
  unmount_by_file
  expect_state_checked
  rm -f "$home"/w*.*
done

rm -rf "$dir" "$home"
echo "ok"
