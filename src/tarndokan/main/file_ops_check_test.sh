#!/usr/bin/env bash
# Random writes, truncates and reads on files in the user's folder of the
# drive, checked byte for byte and by size against a model (file_ops_check),
# on memory servers and on on-disk servers, journal on. One mix only changes
# one file for long, as a user's program does, with syncs coming from the
# program's own flushes; the others close and reopen the file often, flush
# after each write, truncate by small steps, or sync the folder after every
# operation from another thread, so that syncs overlap the reads and changes.
# The long part also replays the cases in file_ops_cases, operations on one
# file that once went wrong, alone and with syncs and reopens between them.
# TARN_FILE_OPS_SEEDS and TARN_FILE_OPS_OPS scale the runs up, and
# TARN_FILE_OPS_FIRST_SEED (1 by default) moves every mix to other seeds.
# A run takes the servers (memory or disk) and the mixes (long: the one that
# changes one file for long; short: the others), so that its four parts run
# side by side; each mix keeps its seeds whichever part runs it.
set -u
bin=$1
check=$2
kind=$3
part=$4
case $kind in
  memory | disk) ;;
  *) echo "file_ops_check_test.sh: the servers are memory or disk, not '$kind'" >&2; exit 2 ;;
esac
case $part in
  long) picked=(0) ;;
  short) picked=(1 2 3 4 5 6) ;;
  *) echo "file_ops_check_test.sh: the part is long or short, not '$part'" >&2; exit 2 ;;
esac
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin fileops
seeds=${TARN_FILE_OPS_SEEDS:-3}
first_seed=${TARN_FILE_OPS_FIRST_SEED:-1}
ops=${TARN_FILE_OPS_OPS:-1000}

# Every mix, the long one first. A flush after each write takes a sync each,
# so those mixes are short.
mixes=("--ops=$((ops * 10))" "--ops=$ops --reopen=20 --syncer" "--ops=$ops --syncer --truncates=small"
  "--ops=$ops --reopen=20" "--ops=$((ops / 20)) --flush=fsync" "--ops=$((ops / 20)) --flush=fsync --reopen=7"
  "--ops=$((ops / 20)) --flush=fdatasync --syncer")

# check_mixes: runs the part's mixes in the user's folder, mix i on seeds of
# its own; a mismatch fails the test with the exerciser's report.
check_mixes() {
  local i out
  for i in "${picked[@]}"; do
    # shellcheck disable=SC2086 # a mix is several flags
    out=$("$check" --seeds=$((first_seed + i * seeds)):$seeds ${mixes[i]} "$dir/private/u1" 2>&1) ||
      fail "mix '${mixes[i]}': $out"
  done
}

# check_cases: in the long part, replays each case file on a file of its
# own, as listed and with the other thread's syncs and reopens.
check_cases() {
  [ "$part" = long ] || return 0
  local case_file flags out rc
  # A case that lists no run is refused before anything runs.
  for case_file in "write 0x0 0x10 0x0\nread 0x0 zz 0x10" "write 0x0 0x10 0x0\nread 0x0 0x10 0x20"; do
    printf '%b\n' "$case_file" >"$home/bad_case"
    out=$("$check" --replay="$home/bad_case" "$dir/private/u1" 2>&1)
    rc=$?
    [ "$rc" = 2 ] || fail "a bad case ended with $rc, not 2: $out"
  done
  for case_file in "$(dirname "$0")"/file_ops_cases/*.txt; do
    for flags in "" "--syncer --reopen=20"; do
      # shellcheck disable=SC2086 # several flags
      out=$("$check" --replay="$case_file" $flags "$dir/private/u1" 2>&1) ||
        fail "case $(basename "$case_file") ${flags:-as listed}: $out"
    done
  done
}

if [ "$kind" = memory ]; then
  servers=("${memory_servers[@]}")
else
  store=$home/store
  servers=(-bserver="dir:$store/blocks" -mdserver="dir:$store/md" -localuser=u1 -local-fav-storage="dir:$store/fav")
fi
mount_drive -mount-type=default
check_mixes
check_cases
# The stop checks the folder's merged state only once the journal has
# flushed, and gives that flush a share of its own time limit, which a slow
# machine can use up: the test waits for the flush before it stops.
folder=$dir/private/u1
wait_for_flush
interrupt
expect_state_checked

rm -rf "$dir" "$home"
echo "ok"
