#!/bin/bash
# Without -localuser the program works through the local service: with
# nobody on the service's socket it ends at once, naming the socket it tried;
# with a service there it mounts.
set -u
bin=$1
fake_service=$2
servers=(-bserver=memory -mdserver=memory)
. "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin svc  # a short name: the pipe folders live under its home
service_pid=
trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null; rm -rf "$dir" "$home"' EXIT

# No service: exit code 1 well before the time-out, and the pipe in the error.
HOME=$home XDG_RUNTIME_DIR=$home timeout 60 "$bin" "${servers[@]}" "$dir" >"$log" 2>&1
rc=$?
[ "$rc" = 1 ] || fail "exit code $rc without a local service"
grep -F 'problem creating service: cannot reach the local service at \\.\pipe\ruvizovur' "$log" | grep -qF "$home" ||
  fail "the error does not name the service's socket"
mountpoint -q "$dir" && fail "mounted without a local service"

# A service on the socket: the program mounts and ends on Ctrl-C.
HOME=$home XDG_RUNTIME_DIR=$home "$fake_service" >"$home/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 300); do
  grep -q ready "$home/service.out" 2>/dev/null && break
  kill -0 "$service_pid" 2>/dev/null || fail "the fake service ended: $(cat "$home/service.out")"
  sleep 0.1
done
grep -q ready "$home/service.out" || fail "the fake service never listened"
: >"$log"
mount_drive
interrupt
echo PASS
