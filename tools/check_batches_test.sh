#!/usr/bin/env bash
# check-batches.py over batches written here: file-local functions of one
# name in two sources of a batch fail, whatever their kind of file-local;
# names that only one source of each batch defines pass, as does a build
# without batches.
set -u
check=$(dirname "$0")/check-batches.py
work=$(mktemp -d /tmp/tarn-check-batches-XXXXXX)
trap 'rm -rf "$work"' EXIT

failures=0
# batch CASE SOURCE...: a build folder for CASE whose one batch includes the
# sources, each given as NAME=TEXT.
batch() {
  local dir=$work/$1/build/pkg/batches
  mkdir -p "$dir"
  printf '[{"directory": "%s", "file": "%s", "command": "c++ -c %s"}]\n' "$work/$1/build" "$dir/pkg_test_1.cpp" \
    "$dir/pkg_test_1.cpp" >"$work/$1/build/compile_commands.json"
  shift
  : >"$dir/pkg_test_1.cpp"
  for source in "$@"; do
    printf '%s\n' "${source#*=}" >"$work/${source%%=*}"
    echo "#include \"$work/${source%%=*}\"" >>"$dir/pkg_test_1.cpp"
  done
}
# expect CASE WANT [TEXT]: check-batches.py over the case exits with WANT and
# says TEXT.
expect() {
  python3 "$check" "$work/$1/build" >"$work/$1.out" 2>&1
  local rc=$?
  if [ "$rc" != "$2" ] || ! grep -q -- "${3:-}" "$work/$1.out"; then
    echo "FAIL: $1: exit code $rc, want $2${3:+, saying \"$3\"}"
    cat "$work/$1.out"
    failures=$((failures + 1))
  fi
}

batch anonymous-overloads \
  "a1.cpp=namespace p { namespace {
int Rev(long n) { return 1; }
}  // namespace
}  // namespace p" \
  "b1.cpp=namespace p {
namespace {

// int Rev(long) in a comment is no definition.
const char* kText = \"int Rev(\";
std::string Rev(int n, bool b = false) { return {}; }

}  // namespace
}  // namespace p"
expect anonymous-overloads 1 "file-local function Rev in"

batch static-functions "a2.cpp=static int Count(const char* s) { return 0; }" \
  "b2.cpp=namespace q {
static bool Count(int) { return true; }
}"
expect static-functions 1 "file-local function Count"

batch distinct-names \
  "a3.cpp=namespace {
int Rev(long n) { return 1; }
}  // namespace
struct S { int Rev(long n); };
int S::Rev(long n) { return 2; }" \
  "b3.cpp=namespace {
int RevOn(long n) { return 1; }
}  // namespace
int Rev(long n) { return 3; }
void f() {
  auto Rev = [](int) { return 0; };
}"
expect distinct-names 0 "1 batches"

mkdir -p "$work/unbatched/build"
echo '[{"directory": "/", "file": "/x.cpp", "command": "c++ -c /x.cpp"}]' >"$work/unbatched/build/compile_commands.json"
expect unbatched 0 "compiles every source alone"

[ "$failures" = 0 ] || exit 1
echo "ok"
