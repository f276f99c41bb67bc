#!/usr/bin/env bash
# Listings beside writers, on memory servers with the journal on: eight
# writers each create files in a directory of their own (every other one
# exclusively, which syncs at once), sync them and remove older ones, while
# two loops list the whole folder with every entry's attributes. A listing
# may miss a name removed between its two looks, but nothing else fails:
# every listing is whole, the folder's error file names no failure, and the
# stop ends with 0 and a passing check of the folder's merged state.
set -u
bin=$1
rounds=${2:-100}
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin listing
servers=("${memory_servers[@]}")
folder=$dir/private/u1

# writer W: ROUNDS files in w$W, each synced, the one five before removed.
writer() {
  local w=$1 i
  mkdir "$folder/w$w" || { echo "writer $w: mkdir failed"; return 1; }
  for i in $(seq "$rounds"); do
    if [ $((i % 2)) = 0 ]; then
      (set -C && head -c $((4096 + i * 512)) /dev/urandom >"$folder/w$w/f$i.bin") ||
        { echo "writer $w: exclusive create $i failed"; return 1; }
    else
      head -c $((4096 + i * 512)) /dev/urandom >"$folder/w$w/f$i.bin" || { echo "writer $w: create $i failed"; return 1; }
    fi
    sync "$folder/w$w/f$i.bin" || { echo "writer $w: fsync $i failed"; return 1; }
    if [ "$i" -gt 5 ]; then
      rm "$folder/w$w/f$((i - 5)).bin" || { echo "writer $w: removal $((i - 5)) failed"; return 1; }
    fi
  done
}

# lister N: lists the folder until the writers are done.
lister() {
  while [ ! -e "$home/writers-done" ]; do
    ls -lR "$folder" >/dev/null 2>>"$home/listing-errors.$1"
  done
}

mount_drive -mount-type=default
for l in 1 2; do
  lister "$l" &
  listers+=($!)
done
writers=()
for w in $(seq 8); do
  writer "$w" >>"$home/writers" 2>&1 &
  writers+=($!)
done
for p in "${writers[@]}"; do wait "$p" || fail "a writer failed: $(cat "$home/writers")"; done
touch "$home/writers-done"
for p in "${listers[@]}"; do wait "$p"; done

# Only a name removed between a listing's two looks may fail it.
errors=$(cat "$home"/listing-errors.* | grep -v "No such file or directory")
[ -z "$errors" ] || fail "listings failed beside the writers: $(head -5 <<<"$errors")"
for w in $(seq 8); do
  [ "$(ls "$folder/w$w" | wc -l)" = 5 ] || fail "w$w lists: $(ls "$folder/w$w")"
done
grep -q "No cached dir entry" "$folder/.tarn_error" && fail "the folder's error file: $(cat "$folder/.tarn_error")"
unmount_by_file
expect_state_checked

rm -rf "$dir" "$home"
echo "ok"
