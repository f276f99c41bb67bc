#!/usr/bin/env bash
# Fails when two of our shared libraries define the same strong symbol. A
# static link would refuse such a pair; shared libraries hide it and let the
# loader pick one, so an error value compared by identity or a function with
# two behaviours can differ between callers. The loadable Dokan library
# exports the entry points its package also defines, by design. GoogleTest
# is a static library: each test-support library that uses it carries a copy,
# and the test program's own copy serves them all.
set -euo pipefail
dir=${1:?usage: check-odr.sh BUILD_DIR}
dups=$(find "$dir" -name 'lib*.so' ! -path '*/lib/libdokan1.so' -print0 |
  xargs -0 -n1 sh -c 'nm -D --defined-only "$0" | awk -v f="$0" '\''$2 ~ /^[TDBR]$/ && $3 !~ /^_Z[A-Z]*7testing/ {print $3, f}'\''' |
  sort | awk '{n[$1]++; where[$1] = where[$1] " " $2} END {for (s in n) if (n[s] > 1) print s ":" where[s]}')
if [[ -n "$dups" ]]; then
  echo "symbols defined in more than one library:" >&2
  echo "$dups" | c++filt >&2
  exit 1
fi
