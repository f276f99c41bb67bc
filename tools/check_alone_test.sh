#!/usr/bin/env bash
# check-alone.py over a batch built here: a source that compiles in its
# batch only through a header or a name of the source before it fails when
# compiled alone; sources that include what they use pass.
set -u
cxx=${1:?usage: check_alone_test.sh CXX}
check=$(dirname "$0")/check-alone.py
work=$(mktemp -d /tmp/tarn-check-alone-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/batches"

cat >"$work/first.cpp" <<'SRC'
#include <vector>
namespace p {
int Helper() { return 1; }
}
std::vector<int> First() { return {p::Helper()}; }
SRC
cat >"$work/needs_vector.cpp" <<'SRC'
std::vector<int> NeedsVector() { return {2}; }
SRC
cat >"$work/needs_helper.cpp" <<'SRC'
#include <vector>
namespace p {
int Later() { return Helper() + 1; }
}
SRC
cat >"$work/whole.cpp" <<'SRC'
#include <vector>
std::vector<int> Whole() { return {3}; }
SRC
printf '#include "%s"\n' "$work/first.cpp" "$work/needs_vector.cpp" "$work/needs_helper.cpp" "$work/whole.cpp" \
  >"$work/build/batches/pkg_1.cpp"
# The batch is compiled with a forced precompiled header that holds <vector>
# too: a source alone goes without it.
printf '#include <vector>\n' >"$work/build/cmake_pch.hxx"
cat >"$work/build/compile_commands.json" <<JSON
[{"directory": "$work/build", "file": "$work/build/batches/pkg_1.cpp",
  "command": "$cxx -std=c++20 -Wall -Werror -Winvalid-pch -include $work/build/cmake_pch.hxx -o batches/pkg_1.o -c $work/build/batches/pkg_1.cpp"}]
JSON

failures=0
# expect WANT TEXT ARGS...: check-alone.py with ARGS exits with WANT and says TEXT.
expect() {
  local want=$1 text=$2
  shift 2
  python3 "$check" "$work/build" "$@" >"$work/out" 2>&1
  local rc=$?
  if [ "$rc" != "$want" ] || ! grep -q -- "$text" "$work/out"; then
    echo "FAIL: check-alone $*: exit code $rc, want $want, saying \"$text\""
    cat "$work/out"
    failures=$((failures + 1))
  fi
}

# The batch itself compiles: only the sources alone show what they lack.
"$cxx" -std=c++20 -Wall -Werror -fsyntax-only "$work/build/batches/pkg_1.cpp" || { echo "FAIL: the batch does not compile"; exit 1; }
expect 1 "needs_vector.cpp does not compile alone" "$work/needs_vector.cpp"
expect 1 "needs_helper.cpp does not compile alone" "$work/needs_helper.cpp"
expect 0 "2 of 4 batched sources checked alone, 0 failed" "$work/first.cpp" "$work/whole.cpp"
expect 1 "4 of 4 batched sources checked alone, 2 failed" --all
expect 1 "is not a source of a batch" "$work/other.cpp"

[ "$failures" = 0 ] || exit 1
echo "ok"
