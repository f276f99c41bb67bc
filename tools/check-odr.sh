#!/usr/bin/env bash
# Fails when two of our shared libraries define the same strong symbol, or
# when they hold two classes of one name. A static link would refuse such a
# pair; shared libraries hide it and let the loader pick one, so an error
# value compared by identity or a function with two behaviours can differ
# between callers, and a cast to one class can succeed on an object of the
# other. The loadable Dokan library exports the entry points its package
# also defines, by design. GoogleTest is a static library: each test-support
# library that uses it carries a copy, and the test program's own copy serves
# them all.
set -euo pipefail
dir=${1:?usage: check-odr.sh BUILD_DIR}

# Every exported symbol of our libraries as "KIND SYMBOL SIZE LIBRARY": T, D,
# B or R for a strong definition, V or W for a weak one, U for a use.
symbols() {
  find "$dir" -name 'lib*.so' ! -path '*/lib/libdokan1.so' -print0 |
    xargs -0 -n1 sh -c 'nm -D -S "$0" | awk -v f="$0" '\''
      $NF ~ /^_Z[A-Z]*7testing/ { next }
      NF == 2 && $1 == "U" { print "U", $2, "-", f }
      NF == 3 { print $2, $3, "-", f }
      NF == 4 { print $3, $4, $2, f }'\'''
}

report() {
  if [[ -n "$2" ]]; then
    echo "$1" >&2
    echo "$2" | c++filt >&2
    return 1
  fi
}

all=$(symbols)
status=0

dups=$(echo "$all" | awk '$1 ~ /^[TDBR]$/ {n[$2]++; where[$2] = where[$2] " " $4}
  END {for (s in n) if (n[s] > 1) print s ":" where[s]}')
report "symbols defined in more than one library:" "$dups" || status=1

# A class's vtable and type information are weak in every library that
# compiles them. A class with a key function (a virtual function defined out
# of line) has them compiled once, beside that function, and every other
# library only uses them; so a library that uses them while two define them
# sees a different class of the same name from at least one of those two.
# Copies of one class also have one size.
classes=$(echo "$all" | awk '$2 ~ /^_ZT[IV]/ {
    if ($1 == "U") { user[$2] = $4; next }
    n[$2]++; where[$2] = where[$2] " " $4
    if (!($2 in size)) size[$2] = $3; else if (size[$2] != $3) sizes[$2] = 1
  }
  END {
    for (s in n) {
      if (n[s] > 1 && (s in user)) print s ": defined in" where[s] "; used as the one copy by " user[s]
      else if (s in sizes) print s ": of different sizes in" where[s]
    }
  }')
report "classes of one name in more than one library:" "$classes" || status=1
exit $status
