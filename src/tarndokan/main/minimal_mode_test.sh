#!/usr/bin/env bash
# The drive in the minimal mode, which keeps no nodes: it mounts, and what
# needs a folder's files (a create, a write, a read, a listing) fails with
# "operation not supported" while the program keeps running; Ctrl-C then
# ends it cleanly.
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin minimal
servers=("${memory_servers[@]}")
folder=$dir/private/u1

# refused DESCRIPTION COMMAND...: the command fails as not supported, and
# the program is still there.
refused() {
  local what=$1 out
  shift
  out=$("$@" 2>&1) && fail "$what succeeded: $out"
  kill -0 "$pid" 2>/dev/null || fail "$what: the program ended"
  echo "$out" | grep -q "not supported" || fail "$what: $out"
}

mount_drive -mode=minimal
refused "a create" sh -c ": >'$folder/new.txt'"
refused "a write" sh -c "echo hello >'$folder/new.txt'"
refused "a read" cat "$folder/new.txt"
refused "a listing" ls "$folder"
refused "a mkdir" mkdir "$folder/d"
interrupt
echo PASS
