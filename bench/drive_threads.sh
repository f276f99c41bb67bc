#!/usr/bin/env bash
# drive_threads.sh: how many threads the mounted drive runs and makes, and how
# much memory it holds, through everyday workloads: an untar of /usr/include,
# ls -lR of it, a 128 MiB write and read, 16 writers and then 16 readers at
# once, 500 folders, and the shared folders of nine pairs of users (each a
# folder of its own to the engine, with its own journal). On on-disk servers
# (TARN_SERVERS=dir: or dir:PATH) also a 1 GiB write, whose peak memory must
# not follow the data. Prints, per workload, its time, the peak thread count,
# the threads it made and the peak and final resident memory, and the peaks
# over the whole run. TARN_SERVERS as for drive_mount.sh. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/drive_mount.sh
drive_build

work=$(mktemp -d /tmp/tarn-bench-threads-XXXXXX)
tarball=$work/include.tar
perf_pid= sampler_pid=
cleanup() {
  set +e
  [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null
  [ -n "$perf_pid" ] && stop_perf
  drive_unmount
  rm -rf "$work"
}
trap cleanup EXIT
# TARN_UNTAR=DIR untars another tree for a shorter run.
untar_dir=${TARN_UNTAR:-/usr/include}
(cd "$(dirname "$untar_dir")" && find "$(basename "$untar_dir")" ! -type l -print0 |
  tar -cf "$tarball" --null --no-recursion -T -)
drive_mount
folder=$drive_dir/private/u1
status=/proc/$drive_pid/status

field() { awk -v k="$1:" '$1 == k { print $2 }' "$status"; }

# sample_threads OUT: writes the highest thread count seen to OUT until killed.
sample_threads() {
  local max=0 key value rest
  trap 'echo "$max" >"$1"; exit 0' TERM
  for (( ; ; )); do
    while read -r key value rest; do
      [ "$key" = Threads: ] && (( value > max )) && max=$value
    done <"$status"
    sleep 0.02
  done
}

have_perf=
perf stat -e task:task_newtask -- true >/dev/null 2>&1 && have_perf=1

most_threads=0 most_kib=0
printf '%-22s %8s %8s %8s %10s %10s\n' workload seconds threads made "peak MiB" "end MiB"
# measure NAME COMMAND...: runs COMMAND with the drive watched.
measure() {
  local name=$1 start end made=- peak threads
  shift
  echo 5 >"/proc/$drive_pid/clear_refs"  # restarts the peak resident size
  sample_threads "$work/threads" &
  sampler_pid=$!
  if [ -n "$have_perf" ]; then
    # Counts for as long as its sleep runs; a background job ignores SIGINT.
    perf stat -x, -e task:task_newtask -p "$drive_pid" -o "$work/perf" -- sleep infinity 2>/dev/null &
    perf_pid=$!
  fi
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  if [ -n "$perf_pid" ]; then
    stop_perf
    perf_pid=
    made=$(awk -F, '/task_newtask/ { print $1 }' "$work/perf")
  fi
  kill "$sampler_pid"
  wait "$sampler_pid" 2>/dev/null || true
  sampler_pid=
  peak=$(field VmHWM) threads=$(cat "$work/threads")
  printf '%-22s %8.2f %8s %8s %10d %10d\n' "$name" "$(echo "$end - $start" | bc)" "$threads" \
    "$made" $((peak / 1024)) $(($(field VmRSS) / 1024))
  (( threads > most_threads )) && most_threads=$threads
  (( peak > most_kib )) && most_kib=$peak
  return 0
}

# stop_perf: ends perf's sleep, so that perf writes its counts and ends.
stop_perf() {
  local sleeper
  for _ in $(seq 100); do
    sleeper=$(pgrep -P "$perf_pid" -x sleep) && break
    sleep 0.05
  done
  [ -n "$sleeper" ] && kill "$sleeper"
  wait "$perf_pid" 2>/dev/null || true
}

untar() { mkdir "$folder/untar" && tar -xf "$tarball" -C "$folder/untar"; }
list() { ls -lR "$folder/untar" >/dev/null; }
# drop FILE...: forgets the kernel's cached pages, so reads reach the drive.
drop() { local f; for f in "$@"; do dd if="$f" iflag=nocache count=0 status=none; done; }
write_big() { dd if=/dev/zero of="$folder/big" bs=1M count="$1" conv=fsync status=none; }
read_big() { drop "$folder/big"; dd if="$folder/big" of=/dev/null bs=1M status=none; }
# together COMMAND...: runs each command in the background and waits for them
# (not for the watchers, which run in the background too).
together() {
  local pids=() cmd pid
  for cmd in "$@"; do
    eval "$cmd" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
}
parallel_write() {
  local i cmds=()
  for i in $(seq 16); do cmds+=("dd if=/dev/zero of='$folder/par$i' bs=1M count=16 conv=fsync status=none"); done
  together "${cmds[@]}"
}
parallel_read() {
  local i cmds=()
  drop "$folder"/par*
  for i in $(seq 16); do cmds+=("dd if='$folder/par$i' of=/dev/null bs=1M status=none"); done
  together "${cmds[@]}"
}
# 20 folders of 25 folders, each with a small file.
folders() {
  local i j
  for i in $(seq 20); do
    for j in $(seq 25); do
      mkdir -p "$folder/tree/$i/$j" && echo "$i $j" >"$folder/tree/$i/$j/f"
    done
  done
}
# The shared folders of u1 with each other fake user, written at once.
shared() {
  local u d cmds=()
  for u in $(seq 2 10); do
    d="$drive_dir/private/u1,u$u/d"
    cmds+=("mkdir -p '$d' && dd if=/dev/zero of='$d/f' bs=1M count=4 conv=fsync status=none")
  done
  together "${cmds[@]}"
}

measure "untar $(basename "$untar_dir")" untar
measure "ls -lR" list
measure "write 128 MiB" write_big 128
measure "read 128 MiB" read_big
measure "16 writers x 16 MiB" parallel_write
measure "16 readers x 16 MiB" parallel_read
measure "500 folders" folders
measure "9 shared folders" shared
if [[ ${TARN_SERVERS:-memory} == dir:* ]]; then
  measure "write 1 GiB" write_big 1024
  measure "read 1 GiB" read_big
fi
echo "peak over the run: $most_threads threads, $((most_kib / 1024)) MiB resident"
