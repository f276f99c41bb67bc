#!/usr/bin/env bash
# The program on its default servers: it mounts the drive, ordinary programs
# see the folder lists and work in the user's folder as on any disk, and
# Ctrl-C unmounts it and ends the program cleanly. On disk servers what was
# written just before Ctrl-C is there after a restart.
# A drive unmounted from outside leaves the program running without it until
# Ctrl-C, which then ends it cleanly too. Opening the drive's unmount file
# ends the program as Ctrl-C does. Force mode mounts over the remains
# of a killed program; a start-up failure exits with 1.
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin smoke
servers=("${memory_servers[@]}")

# run DESCRIPTION COMMAND...: runs the command in the user's folder; its
# failure fails the test with its output.
run() {
  local what=$1 out
  shift
  out=$(cd "$dir/private/u1" && "$@" 2>&1) || fail "$what: $out"
}

# A source tree with nested directories, an empty file, a file of several
# blocks and names with blanks, for the copies, the archive and the commit.
src=$home/src
mkdir -p "$src/a/b/c" "$src/e"
printf 'top\n' >"$src/top.txt"
: >"$src/a/empty"
head -c 300000 /dev/urandom >"$src/a/b/c/big.bin"
printf 'with blank\n' >"$src/e/with blank.txt"
for i in $(seq 20); do echo "line $i" >"$src/a/f$i"; done
tar -cf "$home/src.tar" -C "$src" .

mount_drive -mount-type=default
ls "$dir/private" | grep -qx u1 || fail "private lists: $(ls "$dir/private")"
df "$dir" >/dev/null || fail "df: $(df "$dir" 2>&1)"
df "$dir/private/u1" >/dev/null || fail "df of the folder: $(df "$dir/private/u1" 2>&1)"
run "mkdir -p" mkdir -p x/y/z
[ -d "$dir/private/u1/x/y/z" ] || fail "mkdir -p made no x/y/z"
run "cp -r" cp -r "$src" copy
run "diff of the copy" diff -r "$src" copy
run "mv of a file" mv copy/top.txt x/y/z/top.txt
run "mv of a directory" mv copy/a x/a
[ "$(cat "$dir/private/u1/x/y/z/top.txt")" = top ] || fail "the moved file reads wrong"
run "diff of the moved directory" diff -r "$src/a" x/a
run "rm -r" rm -r copy x
[ -z "$(ls -A "$dir/private/u1")" ] || fail "rm -r left: $(ls -A "$dir/private/u1")"
run touch touch t
[ -f "$dir/private/u1/t" ] && [ ! -s "$dir/private/u1/t" ] || fail "touch made no empty file"
run "truncate up" truncate -s 100000 t
[ "$(stat -c %s "$dir/private/u1/t")" = 100000 ] || fail "truncate gave size $(stat -c %s "$dir/private/u1/t")"
[ "$(tr -d '\0' <"$dir/private/u1/t" | wc -c)" = 0 ] || fail "an extended file reads other than zeros"
run "truncate down" truncate -s 10 t
[ "$(stat -c %s "$dir/private/u1/t")" = 10 ] || fail "truncate down gave size $(stat -c %s "$dir/private/u1/t")"
run dd dd if="$src/a/b/c/big.bin" of=d.bin bs=64k
run "dd at an offset" dd if="$src/top.txt" of=d.bin bs=1 seek=70000 conv=notrunc
{ head -c 70000 "$src/a/b/c/big.bin"; cat "$src/top.txt"; tail -c +70005 "$src/a/b/c/big.bin"; } >"$home/want.bin"
cmp "$dir/private/u1/d.bin" "$home/want.bin" || fail "dd wrote other bytes"
run ">>" sh -c 'echo one >>log && echo two >>log'
[ "$(cat "$dir/private/u1/log")" = "$(printf 'one\ntwo')" ] || fail "appends read: $(cat "$dir/private/u1/log")"
run "tar x" sh -c "mkdir untar && tar -xf '$home/src.tar' -C untar"
run "diff of the archive" diff -r "$src" untar
if command -v git >/dev/null; then
  run "git init" git init -q repo
  run "git config" sh -c 'cd repo && git config core.symlinks false && git config core.filemode false &&
    git config user.name u1 && git config user.email u1@example.invalid'
  run "git add" sh -c "cp -r '$src'/. repo/ && cd repo && git add -A"
  run "git commit" sh -c 'cd repo && git commit -qm first && echo changed >>top.txt && git commit -qam second'
  [ "$(cd "$dir/private/u1/repo" && git rev-list --count HEAD)" = 2 ] || fail "git has not two commits"
  [ -z "$(cd "$dir/private/u1/repo" && git status --porcelain)" ] || fail "git status after the commits is not clean"
  run "git fsck" sh -c 'cd repo && git fsck --no-progress'
fi
interrupt
expect_state_checked

# On disk servers, what was written just before Ctrl-C is there after a
# restart, and the program leaves nothing mounted in between.
store=$home/store
servers=(-bserver="dir:$store/blocks" -mdserver="dir:$store/md" -localuser=u1 -local-fav-storage="dir:$store/fav")
mount_drive -mount-type=default
run "write before the interrupt" sh -c "mkdir kept && cp '$src/a/b/c/big.bin' kept/ && echo last >kept/last"
interrupt
expect_state_checked
mount_drive -mount-type=default
cmp "$dir/private/u1/kept/big.bin" "$src/a/b/c/big.bin" || fail "the file written before the restart differs"
[ "$(cat "$dir/private/u1/kept/last")" = last ] || fail "the last write before the restart is lost"
interrupt
expect_state_checked
servers=("${memory_servers[@]}")

mount_drive -mount-type=default
unmount_by_file

mount_drive -mount-type=default
umount "$dir" || fail "umount from outside"
mountpoint -q "$dir" && fail "still mounted after umount"
kill -0 "$pid" 2>/dev/null || fail "the program ended with its drive"
interrupt

mount_drive -mount-type=default
kill -KILL "$pid"
wait "$pid" 2>/dev/null
pid=
ls "$dir" >/dev/null 2>&1 && fail "a killed program's drive still answers"
mount_drive -mount-type=force
interrupt

: >"$home/file"
HOME=$home XDG_RUNTIME_DIR=$home "$bin" "${servers[@]}" -runtime-dir="$home/file" "$dir" >"$home/log" 2>&1
rc=$?
[ "$rc" = 1 ] || fail "exit code $rc for an unwritable runtime folder"
grep -q "^tarndokan error: (1) " "$home/log" || fail "no error line for the start-up failure"
mountpoint -q "$dir" && fail "mounted although start-up failed"

rm -rf "$dir" "$home"
echo "ok"
