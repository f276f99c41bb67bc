#!/usr/bin/env bash
# check-includes.py over small trees built here: each case is a tree of
# packages, the exit code it must give and a line its report must hold.
set -u
check=$(dirname "$0")/check-includes.py
work=$(mktemp -d /tmp/tarn-check-includes-XXXXXX)
trap 'rm -rf "$work"' EXIT

# file CASE PATH TEXT: writes CASE/PATH.
file() {
  mkdir -p "$(dirname "$work/$1/$2")"
  printf '%s\n' "$3" >"$work/$1/$2"
}
# pkg CASE FOLDER ARGS: a package in src/FOLDER whose tarn_package gets ARGS.
pkg() { file "$1" "src/$2/CMakeLists.txt" "tarn_package($3)"; }

failures=0
# expect CASE WANT LINE: the check over CASE exits with WANT and prints LINE.
expect() {
  "$check" "$work/$1" >"$work/$1.out" 2>&1
  local rc=$?
  if [ "$rc" != "$2" ] || ! grep -qF -- "$3" "$work/$1.out"; then
    echo "FAIL: $1: exit code $rc, want $2 and the line: $3"
    cat "$work/$1.out"
    failures=$((failures + 1))
  fi
}

# Two layers, each include declared where it must be: a public header's in
# DEPS, a source's and a private header's in PRIVATE_DEPS, a test's in
# TEST_DEPS (tests may reach up), and a nested package apart from its parent.
layered() {
  pkg "$1" base 'base'
  file "$1" src/base/err.h '#pragma once'
  pkg "$1" low 'low DEPS tarn::base PRIVATE_DEPS tarn::util TEST_DEPS tarn::high'
  file "$1" src/low/low.h '#include "base/err.h"'
  file "$1" src/low/low.cpp '#include "low/low.h"
#include "low/inner.h"'
  file "$1" src/low/inner.h '#include "util/fmt.h"'
  file "$1" src/low/low_test.cpp '#include "high/high.h"'
  pkg "$1" util 'util'
  file "$1" src/util/fmt.h '#pragma once'
  pkg "$1" low/nested 'low_nested DEPS tarn::low'
  file "$1" src/low/nested/n.h '#include "low/low.h"'
  pkg "$1" high 'high DEPS tarn::low tarn::base PRIVATE_DEPS tarn::low_nested'
  file "$1" src/high/high.h '#include "low/low.h"
#include "base/err.h"'
  file "$1" src/high/high.cpp '#include "high/high.h"
#include "low/nested/n.h"'
}

layered clean
expect clean 0 '5 packages, 6 include edges between their libraries: ok'

# A source reaching up closes a cycle, though CMake declares the edge.
layered cycle
pkg cycle low 'low DEPS tarn::base PRIVATE_DEPS tarn::util tarn::high TEST_DEPS tarn::high'
file cycle src/low/low.cpp '#include "low/low.h"
#include "low/inner.h"
#include "high/high.h"'
expect cycle 1 '3 packages in one cycle: high low low_nested'
expect cycle 1 'low -> high: src/low/low.cpp:3 includes "high/high.h"'

# Includes that no list of the includer names.
layered undeclared-source
file undeclared-source src/high/high.cpp '#include "high/high.h"
#include "low/nested/n.h"
#include "util/fmt.h"'
expect undeclared-source 1 'high -> util: DEPS or PRIVATE_DEPS; src/high/high.cpp:3 includes "util/fmt.h"'

layered undeclared-test
file undeclared-test src/high/high_test.cpp '#include "util/fmt.h"'
expect undeclared-test 1 'high -> util: any list; src/high/high_test.cpp:1 includes "util/fmt.h"'

# A header another package includes shows its includes to that package: they
# belong in DEPS even when a source of its own includes it too.
layered public-header
file public-header src/low/inner.h '#include "util/fmt.h"'
file public-header src/high/high.cpp '#include "high/high.h"
#include "low/nested/n.h"
#include "low/inner.h"'
pkg public-header high 'high DEPS tarn::low tarn::base PRIVATE_DEPS tarn::low_nested tarn::util'
expect public-header 1 'low -> util: DEPS; src/low/inner.h:1 includes "util/fmt.h"'

# Benchmarks, fuzz targets and programs link what they include, their own
# headers' includes counted for each.
layered bench
file bench bench/read.cmake 'tarn_bench(read DEPS tarn::high)'
file bench bench/read_bench.cpp '#include "high/high.h"
#include "helper.h"'
file bench bench/helper.h '#include "low/low.h"'
expect bench 1 'bench/read_bench -> low: any list; bench/helper.h:1 includes "low/low.h"'

layered program
file program src/high/main/CMakeLists.txt 'add_executable(tool main.cpp)
target_link_libraries(tool PRIVATE tarn::high)'
file program src/high/main/main.cpp '#include "high/high.h"
#include "base/err.h"'
expect program 1 'high/main -> base: any list; src/high/main/main.cpp:2 includes "base/err.h"'

expect missing 2 'no src/ folder'

[ "$failures" = 0 ] || exit 1
echo "ok"
