#!/usr/bin/env bash
# Random writes, truncates and reads on files in the user's folder of the
# drive, checked byte for byte and by size against a model (file_ops_check),
# on memory servers and on on-disk servers, journal on. One mix only changes
# one file for long, as a user's program does, with syncs coming from the
# program's own flushes; the others close and reopen the file often, flush
# after each write, truncate by small steps, or sync the folder after every
# operation from another thread, so that syncs overlap the reads and changes.
# TARN_FILE_OPS_SEEDS and TARN_FILE_OPS_OPS scale the runs up.
set -u
bin=$1
check=$2
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin fileops
seeds=${TARN_FILE_OPS_SEEDS:-3}
ops=${TARN_FILE_OPS_OPS:-1000}

# check_mixes: runs every mix in the user's folder; a mismatch fails the test
# with the exerciser's report. A flush after each write takes a sync each,
# so those mixes are short.
check_mixes() {
  local mix out first=1
  for mix in "--ops=$((ops * 10))" "--ops=$ops --reopen=20 --syncer" "--ops=$ops --syncer --truncates=small" \
    "--ops=$ops --reopen=20" "--ops=$((ops / 20)) --flush=fsync" "--ops=$((ops / 20)) --flush=fsync --reopen=7" \
    "--ops=$((ops / 20)) --flush=fdatasync --syncer"; do
    # shellcheck disable=SC2086 # a mix is several flags
    out=$("$check" --seeds=$first:$seeds $mix "$dir/private/u1" 2>&1) || fail "mix '$mix': $out"
    first=$((first + seeds))
  done
}

servers=("${memory_servers[@]}")
mount_drive -mount-type=default
check_mixes
interrupt
expect_state_checked

# A home of its own: the journal the memory servers' run left names folders
# these servers never had.
rm -rf "$home"
home=$(mktemp -d /tmp/tarn-fileops-home-XXXXXX)
log=$home/log
store=$home/store
servers=(-bserver="dir:$store/blocks" -mdserver="dir:$store/md" -localuser=u1 -local-fav-storage="dir:$store/fav")
mount_drive -mount-type=default
check_mixes
interrupt
expect_state_checked

rm -rf "$dir" "$home"
echo "ok"
