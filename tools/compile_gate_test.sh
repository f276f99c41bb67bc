#!/usr/bin/env bash
# compile_gate.sh in a folder of its own: a compile is told to wait while
# another one holds the memory it needs, and reservations of compiles that
# have ended are dropped rather than holding every later compile back.
set -u
gate=$(dirname "$0")/compile_gate.sh
work=$(mktemp -d /tmp/tarn-compile-gate-test-XXXXXX)
export TMPDIR=$work
holder=
trap '[[ -n "$holder" ]] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
huge=$(( 1 << 30 ))  # MiB: more than any machine has

failures=0
# expect WANT MIB: what a compile of MIB is told now.
expect() {
  local got
  got=$("$gate" --check "$2")
  if [[ "$got" != "$1" ]]; then
    echo "FAIL: a compile of $2 MiB: $got, want $1"
    failures=$((failures + 1))
  fi
}
# wait_for FILE: polls for FILE, failing after a minute.
wait_for() {
  for _ in $(seq 600); do
    [[ -e "$1" ]] && return 0
    sleep 0.1
  done
  echo "FAIL: $1 never appeared"
  exit 1
}

# Alone on the machine a compile runs, however much it asks for.
expect admit "$huge"
"$gate" "$huge" touch "$work/ran" || { echo "FAIL: the lone compile failed"; failures=$((failures + 1)); }
[[ -e "$work/ran" ]] || { echo "FAIL: the lone compile did not run"; failures=$((failures + 1)); }

# One holding more than the machine has: the next one waits, for any size.
"$gate" "$huge" sh -c "touch '$work/holding'; while [ ! -e '$work/release' ]; do sleep 0.1; done" &
holder=$!
wait_for "$work/holding"
expect wait 1
expect wait "$huge"
touch "$work/release"
wait "$holder"
holder=
expect admit 1

# A reservation whose compile has ended (no such process) is dropped.
echo $(( huge * 1024 )) >"$work/tarn-compile-gate-$(id -u)/999999999.1.res"
expect admit 1

# With a log, each compile adds its line (waited, peak KiB, CPU, asked MiB,
# output) and still ends as the compile did.
log=$work/gate.log
TARN_GATE_LOG=$log "$gate" 7 sh -c 'exit 3' -o "$work/failed.o"
[[ $? == 3 ]] || { echo "FAIL: a logged compile's status was lost"; failures=$((failures + 1)); }
TARN_GATE_LOG=$log "$gate" 7 sh -c 'touch "$1"' -o "$work/made.o" ||
  { echo "FAIL: a logged compile failed"; failures=$((failures + 1)); }
want="^[0-9.]+ [0-9]+ [0-9.]+ 7 $work/failed.o
[0-9.]+ [0-9]+ [0-9.]+ 7 $work/made.o\$"
[[ "$(cat "$log")" =~ $want ]] || { echo "FAIL: the log reads: $(cat "$log")"; failures=$((failures + 1)); }

if (( failures > 0 )); then
  exit 1
fi
echo "compile_gate: all cases pass"
