#!/usr/bin/env bash
# The program on on-disk servers with the journal on, killed (kill -9) right
# after it synced a large file and a few small ones: the next start flushes
# its journal to the servers, and a program with a fresh home on the same
# servers (another device's view) reads every one of those files byte for
# byte. In one round the kill comes while the journal is still flushing; in
# the other the journal was held back (paused), so all of it waits, among it
# a revision of many long names whose changes go into blocks of their own,
# and another device writes before the restart: the journal then becomes a
# branch, and conflict resolution reads all of it back from the journal.
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin killflush
servers=("${disk_servers[@]}")
writer_home=$home
folder=$dir/private/u1
big_mib=48
# 90 creates of 246-byte names: more than a revision holds itself, and fewer
# than the 100 operations that start a sync at once.
long_names=90

long_name() { printf "%s-%03d-%0240d" "$1" "$2" 0; }

# check_files ROUND WHO: every file of the round reads as written.
check_files() {
  local f i
  for f in big small1 small2 small3; do
    cmp "$writer_home/$1.$f" "$folder/$1.$f" >/dev/null 2>&1 ||
      fail "round $1, $2: $f differs: $(cmp "$writer_home/$1.$f" "$folder/$1.$f" 2>&1)"
  done
  [ -e "$writer_home/$1.names" ] || return 0
  for i in $(seq "$long_names"); do
    [ -e "$folder/$(long_name "$1" "$i")" ] || fail "round $1, $2: long name $i is missing"
  done
  [ "$(cat "$folder/$1.other" 2>&1)" = other ] || fail "round $1, $2: the other device's file reads wrong"
}

# as_fresh_device COMMAND...: runs the command with a program of a fresh
# home mounted on the same servers. It has no journal: what it writes goes
# straight to the servers.
as_fresh_device() {
  home=$(mktemp -d "/tmp/tarn-killflush-device-XXXXXX")
  mount_drive -enable-journal=false
  "$@"
  unmount_by_file
  rm -rf "$home"
  home=$writer_home
}

for round in 1 2; do
  head -c $((big_mib << 20)) /dev/urandom >"$writer_home/$round.big"
  for i in 1 2 3; do head -c $((i * 5000)) /dev/urandom >"$writer_home/$round.small$i"; done

  mount_drive
  if [ "$round" = 2 ]; then
    echo 1 >"$folder/.tarn_pause_journal_background_work" || fail "pausing the journal"
    : >"$writer_home/$round.names"
  fi
  dd if="$writer_home/$round.big" of="$folder/$round.big" bs=1M conv=fsync status=none || fail "writing the big file"
  if [ -e "$writer_home/$round.names" ]; then
    (cd "$folder" && for i in $(seq "$long_names"); do : >"$(long_name "$round" "$i")"; done) ||
      fail "creating the long names"
  fi
  for i in 1 2 3; do
    dd if="$writer_home/$round.small$i" of="$folder/$round.small$i" conv=fsync status=none ||
      fail "writing small file $i"
  done
  kill_drive
  if [ -e "$writer_home/$round.names" ]; then
    as_fresh_device sh -c "echo other >'$folder/$round.other'" || fail "the other device's write"
  fi

  mount_drive
  wait_for_flush
  check_files "$round" "the restarted program"
  unmount_by_file

  as_fresh_device check_files "$round" "a fresh device"
done

rm -rf "$dir" "$home"
echo "ok"
