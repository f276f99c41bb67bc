#!/usr/bin/env bash
# check-odr.sh over small shared libraries built here: one class or function
# in several libraries passes; two definitions of one name fail.
set -u
cxx=${1:?usage: check_odr_test.sh CXX}
check=$(dirname "$0")/check-odr.sh
work=$(mktemp -d /tmp/tarn-check-odr-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The same error class as two packages may spell it: with a function defined
# out of line, or with pure virtual functions only.
keyed='namespace p { struct Base { virtual ~Base() = default; };
  struct Err : Base { virtual int Code() const; long timeout = 0; }; }'
keyless='namespace p { struct Base { virtual ~Base() = default; };
  struct Err : Base { virtual bool flag() const = 0; virtual void clear() const = 0; }; }'
keyedDef='int p::Err::Code() const { return 1; }
p::Base* MakeErr() { return new p::Err; }'
user='p::Err* As_LIB(p::Base* b) { return dynamic_cast<p::Err*>(b); }'

# lib CASE NAME SOURCE: builds $work/CASE/libNAME.so from the source.
lib() {
  mkdir -p "$work/$1"
  printf '%s\n' "$3" >"$work/$1/$2.cpp"
  "$cxx" -std=c++20 -O2 -fPIC -shared -o "$work/$1/lib$2.so" "$work/$1/$2.cpp" || exit 1
}

failures=0
# expect CASE WANT: check-odr.sh over the case's libraries exits with WANT.
expect() {
  "$check" "$work/$1" >"$work/$1.out" 2>&1
  local rc=$?
  if [ "$rc" != "$2" ]; then
    echo "FAIL: $1: exit code $rc, want $2"
    cat "$work/$1.out"
    failures=$((failures + 1))
  fi
}

lib one-class journal "$keyed $keyedDef"
lib one-class reporter "$keyed ${user//_LIB/R}"
lib one-class blocks "$keyed ${user//_LIB/B}"
expect one-class 0

lib keyless-class a "$keyless bool FlagA(p::Base* b) { auto* e = dynamic_cast<p::Err*>(b); return e && e->flag(); }"
lib keyless-class b "$keyless bool FlagB(p::Base* b) { auto* e = dynamic_cast<p::Err*>(b); return e && e->flag(); }"
expect keyless-class 0

lib two-classes journal "$keyed $keyedDef"
lib two-classes reporter "$keyed ${user//_LIB/R}"
lib two-classes blocks "$keyless bool Flag(p::Base* b) { auto* e = dynamic_cast<p::Err*>(b); return e && e->flag(); }"
expect two-classes 1

lib two-sizes a 'namespace p { struct Err { virtual ~Err() = default; virtual bool flag() const { return true; } }; }
p::Err* MakeA() { return new p::Err; }'
lib two-sizes b 'namespace p { struct Err { virtual ~Err() = default; }; }
p::Err* MakeB() { return new p::Err; }'
expect two-sizes 1

lib two-functions a 'int Twice(int x) { return 2 * x; }'
lib two-functions b 'int Twice(int x) { return x + x; }'
expect two-functions 1

[ "$failures" = 0 ] || exit 1
echo "ok"
