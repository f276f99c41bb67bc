#!/usr/bin/env bash
# compile_gate.sh MIB COMMAND...
# compile_gate.sh --check MIB: prints "admit" or "wait", what a compile of MIB
# would be told now, and reserves nothing.
# Runs COMMAND (a compile) once the machine has MIB MiB free for it, counting
# what the compiles already admitted, of every build on the machine, may still
# take. Ninja's job count is fixed when a build starts and cannot see builds
# that start later; this gate, asked before each compile, can.
#
# Each admitted compile leaves a reservation (its pid and start time, named by
# a file) for as long as it runs. A reservation still owed is its size less
# the memory its processes hold now: MemAvailable already lacks that part.
# A compile is admitted when MemAvailable less what is owed covers its size,
# or when no other compile runs (one always may, lest a build wait forever).
#
# With TARN_GATE_LOG set to a file, each compile appends a line to it: the
# seconds it waited here, the peak resident KiB of its largest process, its
# CPU seconds, what it asked for (MiB) and its output file, to set the
# estimates from and to see what a build waited for.
set -euo pipefail

# Prints "running owed_kib" over the reservations, removing those whose
# compile has ended.
reservations() {
  cat /proc/[0-9]*/stat 2>/dev/null | awk -v dir="$dir" '
    {
      pid = $1
      sub(/^.*\) /, "")  # after the name: $2 is the parent, $20 the start time, $22 the RSS pages
      parent[pid] = $2; rss[pid] = $22 * 4; started[pid] = $20
    }
    END {
      while (("ls " dir " 2>/dev/null") | getline name) {
        if (split(name, key, ".") != 3 || key[3] != "res") continue
        if (!(key[1] in started) || started[key[1]] != key[2]) { system("rm -f " dir "/" name); continue }
        getline size < (dir "/" name); close(dir "/" name)
        held[key[1]] = 0; want[key[1]] = size
      }
      for (pid in parent)
        for (p = pid; p in parent && p > 1; p = parent[p])
          if (p in held) { held[p] += rss[pid]; break }
      for (r in want) { running++; left = want[r] - held[r]; if (left > 0) owed += left }
      printf "%.0f %.0f\n", running, owed
    }'
}

free_kib() { awk '/^MemAvailable:/ {print $2}' /proc/meminfo; }

admissible() {
  local running owed
  read -r running owed < <(reservations)
  (( running == 0 || $(free_kib) - owed >= need_kib ))
}

# The flow is a function, read whole before it runs: a build that edits this
# file leaves the compiles already waiting here unharmed.
main() {
  check=false
  if [[ "$1" == --check ]]; then
    check=true
    shift
  fi
  need_kib=$(( $1 * 1024 ))
  shift
  dir=${TMPDIR:-/tmp}/tarn-compile-gate-$(id -u)
  mkdir -p "$dir"

  exec 8>"$dir/admit"
  if $check; then
    flock -x 8
    if admissible; then echo admit; else echo wait; fi
    exit 0
  fi
  asked=$(date +%s.%N)
  while true; do
    flock -x 8
    if admissible; then break; fi
    flock -u 8
    sleep 0.5
  done
  start=$(awk '{sub(/^.*\) /, ""); print $20}' /proc/$$/stat)
  reservation="$dir/$$.$start.res"
  trap 'rm -f "$reservation" "$reservation.time"' EXIT
  echo "$need_kib" >"$reservation"
  flock -u 8
  exec 8>&-
  if [[ -z "${TARN_GATE_LOG:-}" ]]; then
    "$@"
    return
  fi
  logged "$@"
}

# Runs the compile, measured, and appends its line to $TARN_GATE_LOG.
logged() {
  local waited output="" arg previous="" rc=0
  waited=$(awk -v a="$asked" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}')
  for arg in "$@"; do
    [[ "$previous" == -o ]] && output=$arg
    previous=$arg
  done
  /usr/bin/time -o "$reservation.time" -f "%M %U %S" "$@" || rc=$?
  awk -v w="$waited" -v m="$(( need_kib / 1024 ))" -v o="$output" \
    'END {printf "%s %s %.1f %s %s\n", w, $1, $2 + $3, m, o}' "$reservation.time" >>"$TARN_GATE_LOG"
  rm -f "$reservation.time"
  return "$rc"
}

main "$@"
exit
