#!/usr/bin/env bash
# Edge cases of the POSIX file interface through the drive: the times that a
# create, removal or rename inside a directory gives it stay once the folder
# syncs; a file keeps its inode number across renames, within a directory
# and across directories, through the sync that follows and after the kernel
# forgot the file, and has it under every name that reaches it; the change
# time is the entry's own.
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin posix-edges
servers=("${memory_servers[@]}")
folder=$dir/private/u1

# mtime PATH: the modification time in nanoseconds, asked of the program and
# not of the kernel's cache.
mtime() {
  local t
  t=$(stat --cached=never -c %.9Y "$1") || fail "stat of $1"
  echo "${t/./}"
}
ino() { stat --cached=never -c %i "$1" || fail "stat of $1"; }
# ctime PATH: the change time in nanoseconds, asked of the program.
ctime() {
  local t
  t=$(stat --cached=never -c %.9Z "$1") || fail "stat of $1"
  echo "${t/./}"
}
# The folder writes everything it holds at an fsync of any of its files.
sync_folder() { sync "$folder/anchor" || fail "fsync in the folder"; }
# The kernel drops the names nothing uses (where it lets this test ask).
forget_names() { echo 2 2>/dev/null >/proc/sys/vm/drop_caches || true; }

mount_drive
mkdir "$folder/d" || fail "mkdir"
: >"$folder/anchor" || fail "creating a file"
: >"$folder/d/old" || fail "creating a file"
sync_folder

# change DIR COMMAND...: runs the command, which changes DIR; DIR's time
# moves on, and stays at the next sync.
change() {
  local at=$1 before after synced
  shift
  before=$(mtime "$at")
  "$@" || fail "$*"
  after=$(mtime "$at")
  [ "$after" -gt "$before" ] || fail "$*: the time of $at did not move on from $before (now $after)"
  sync_folder
  synced=$(mtime "$at")
  [ "$synced" = "$after" ] || fail "$*: the sync took the time of $at from $after to $synced"
}
change "$folder/d" touch "$folder/d/new"
change "$folder/d" mkdir "$folder/d/sub"
change "$folder/d" rm "$folder/d/new"
change "$folder/d" mv "$folder/d/old" "$folder/d/renamed"
change "$folder" touch "$folder/top"
change "$folder" rm "$folder/top"

# same NUMBER PATH WHEN: PATH still has inode number NUMBER.
same() { [ "$(ino "$2")" = "$1" ] || fail "$3: $2 has number $(ino "$2"), not $1"; }
mkdir "$folder/a" "$folder/b" || fail "mkdir"
echo x >"$folder/a/f" || fail "writing a file"
file=$(ino "$folder/a/f")
mv "$folder/a/f" "$folder/a/g" || fail "mv in a directory"
same "$file" "$folder/a/g" "a rename in the directory"
mv "$folder/a/g" "$folder/b/g" || fail "mv across directories"
same "$file" "$folder/b/g" "a rename across directories"
sync_folder
same "$file" "$folder/b/g" "the sync after the renames"
forget_names
same "$file" "$folder/b/g" "a lookup after the kernel forgot the file"
mv "$folder/b/g" "$folder/a/h" || fail "mv back"
forget_names
same "$file" "$folder/a/h" "a rename of a forgotten file"
parent=$(ino "$folder/a")
mv "$folder/a" "$folder/c" || fail "mv of a directory"
forget_names
sync_folder
same "$parent" "$folder/c" "a renamed directory"
same "$file" "$folder/c/h" "a file in a renamed directory"

# Every name that reaches a file gives its number: below the upper-case
# folder list, names match without case.
same "$(ino "$folder/c/h")" "$dir/PRIVATE/U1/C/H" "the upper-case name of a file"
same "$(ino "$folder/c")" "$dir/PRIVATE/u1/C" "the upper-case name of a directory"
same "$(ino "$folder")" "$dir/PRIVATE/U1" "the upper-case name of the folder"
same "$(ino "$dir/private")" "$dir/PRIVATE" "the upper-case folder list"
[ "$(ino "$folder/c/h")" != "$(ino "$folder/c")" ] || fail "a file and its directory have one number"

# The change time is the entry's own: a rename and a new modification time
# move it on; a rename leaves the modification time alone.
echo t >"$folder/t" || fail "writing a file"
written=$(mtime "$folder/t")
changed=$(ctime "$folder/t")
[ "$changed" -ge "$written" ] || fail "a new file changed at $changed, before its write at $written"
mv "$folder/t" "$folder/t2" || fail "mv"
[ "$(mtime "$folder/t2")" = "$written" ] || fail "a rename moved the modification time from $written"
renamed=$(ctime "$folder/t2")
[ "$renamed" -gt "$changed" ] || fail "a rename left the change time at $changed ($renamed)"
touch -m -d @1000000000 "$folder/t2" || fail "setting the modification time"
[ "$(mtime "$folder/t2")" = 1000000000000000000 ] || fail "the modification time is $(mtime "$folder/t2")"
[ "$(ctime "$folder/t2")" -gt "$renamed" ] || fail "a new modification time left the change time at $renamed"
sync_folder
[ "$(ctime "$folder/t2")" -gt "$renamed" ] || fail "the sync took the change time back to $(ctime "$folder/t2")"

kill -INT "$pid"
wait "$pid"
rc=$?
pid=
[ "$rc" = 0 ] || fail "exit code $rc after Ctrl-C"
rm -rf "$dir" "$home"
echo "ok"
