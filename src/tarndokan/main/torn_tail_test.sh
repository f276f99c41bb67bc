#!/usr/bin/env bash
# A power loss after the journal took a write that no sync covered, on
# on-disk servers: a file flushed, the journal's background work paused,
# five files each fsync'd, one more written without a sync, kill -9; then
# one file of the newest, unsynced entry cut to half, emptied or its last 16
# bytes garbled, as the loss may leave it, and the program started again.
# The start cuts only what the loss tore (nothing, for a torn "LATEST") and
# names the cut in .tarn_error; the folder lists, the journal flushes to the
# end, and a fresh device on the same servers reads every synced file.
# After the program's path come the files to tear (md-entry, md-latest,
# md-data, block-entry, block-data; all of them when none is named): each
# tear starts from the same saved home, so a run may take any of them.
set -u
bin=$1
shift
tear_what=("$@")
[ ${#tear_what[@]} -gt 0 ] || tear_what=(md-entry md-latest md-data block-entry block-data)
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin torntail
servers=("${disk_servers[@]}")
writer_home=$home
folder=$dir/private/u1
files=$(mktemp -d /tmp/tarn-torntail-files-XXXXXX)
saved=$(mktemp -d /tmp/tarn-torntail-saved-XXXXXX)

# synced_files_read WHO: the five synced files read as written.
synced_files_read() {
  local i
  for i in 1 2 3 4 5; do
    cmp "$files/f$i" "$folder/f$i" >/dev/null 2>&1 || fail "$1: f$i differs: $(cmp "$files/f$i" "$folder/f$i" 2>&1)"
  done
}

# tear FILE HOW: what a power loss may leave of a file written after the
# last sync.
tear() {
  local size
  size=$(stat -c %s "$1")
  case $2 in
    half) truncate -s $((size / 2)) "$1" ;;
    empty) truncate -s 0 "$1" ;;
    garbage)
      dd if=/dev/urandom of="$1" bs=1 seek=$((size > 16 ? size - 16 : 0)) count=16 conv=notrunc status=none ;;
  esac
}

# newest DIR NAME: the file called NAME below DIR written last.
newest() {
  find "$1" -type f -name "$2" -printf '%T@ %p\n' | sort -n | tail -1 | cut -d' ' -f2-
}

# last_entry DIR: the record of DIR's ordinal journal with the highest ordinal.
last_entry() {
  find "$1" -maxdepth 1 -type f -regextype posix-extended -regex '.*/[0-9a-f]{16}' | sort | tail -1
}

for i in 1 2 3 4 5; do head -c $((i * 3000)) /dev/urandom >"$files/f$i"; done
head -c 4000 /dev/urandom >"$files/unsynced"

mount_drive
printf 'first' >"$folder/first" || fail "writing the first file"
wait_for_flush
echo 1 >"$folder/.tarn_pause_journal_background_work" || fail "pausing the journal"
for i in 1 2 3 4 5; do
  dd if="$files/f$i" of="$folder/f$i" conv=fsync status=none || fail "writing f$i"
done
cp "$files/unsynced" "$folder/unsynced" || fail "writing the unsynced file"
until_synced
kill_drive
cp -a "$home/." "$saved/" || fail "saving the home"

journal=$(dirname "$(find "$saved" -type d -name md_journal | head -1)")
[ -d "$journal" ] || fail "no folder journal below $saved"
declare -A target=(
  [md-entry]=$(last_entry "$journal/md_journal")
  [md-latest]=$journal/md_journal/LATEST
  [md-data]=$(newest "$journal/mds" data)
  [block-entry]=$(last_entry "$journal/block_journal")
  [block-data]=$(newest "$journal/blocks" data)
)
for what in "${tear_what[@]}"; do
  [ -n "${target[$what]+set}" ] || fail "no file called $what to tear"
  [ -f "${target[$what]}" ] || fail "no $what to tear: ${target[$what]}"
  for how in half empty garbage; do
    rm -rf "$home" && cp -a "$saved" "$home" || fail "restoring the home"
    torn=${target[$what]/#$saved/$home}
    tear "$torn" "$how"
    : >"$log.$what.$how"
    log_before=$log
    log=$log.$what.$how

    mount_drive
    ls "$folder" >/dev/null || fail "$what $how: listing the folder"
    wait_for_flush
    synced_files_read "$what $how, the restarted program"
    errors=$(cat "$dir/.tarn_error")
    if [ "$what" = md-latest ]; then
      # Every entry reads whole: nothing is cut.
      cmp "$files/unsynced" "$folder/unsynced" >/dev/null 2>&1 || fail "$what $how: the unsynced file was lost"
    else
      grep -q "A power loss tore the journal of folder [0-9a-f]* after its last sync: cut revision" <<<"$errors" ||
        fail "$what $how: .tarn_error does not name the cut: $errors"
      # The cut revision's record still reads when only its blocks tore.
      case $what in
        block-*) grep -q "the changes cut: " <<<"$errors" || fail "$what $how: the cut names no change: $errors" ;;
      esac
      # What is left of the unsynced file is what a kept revision made of
      # it: nothing, the file created empty, or all of it.
      if [ -s "$folder/unsynced" ] && ! cmp -s "$files/unsynced" "$folder/unsynced"; then
        fail "$what $how: the unsynced file came back with other bytes"
      fi
    fi
    unmount_by_file

    home=$(mktemp -d "/tmp/tarn-torntail-device-XXXXXX")
    mount_drive -enable-journal=false
    synced_files_read "$what $how, a fresh device"
    unmount_by_file
    rm -rf "$home"
    home=$writer_home
    log=$log_before
  done
done

rm -rf "$dir" "$home" "$files" "$saved"
echo "ok"
