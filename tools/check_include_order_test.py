#!/usr/bin/env python3
"""check-include-order.py over small files written here: each case is a file, its text and
the text --fix must make of it. The check must pass a file already in order, name each file
out of order with its fix, and --fix must give the fixed text, touching no line but the
includes and changing nothing when run again."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check-include-order.py')

# (path below the tree, text, text after --fix)
CASES = [
    ('src/pkg/in_order.cpp',
     '#include "pkg/in_order.h"\n\n#include <unistd.h>\n\n#include <string>\n\n#include "base/error.h"\n'
     '\nint F() { return 1; }\n',
     None),
    # Every block in the wrong place, each unsorted, a duplicate, no blank lines.
    ('src/pkg/mixed.cpp',
     '#include "pkg/z.h"\n#include <vector>\n#include "pkg/mixed.h"\n#include <sodium.h>\n#include <map>\n'
     '#include <gtest/gtest.h>\n#include <sys/stat.h>\n#include "base/a.h"\n#include <map>\n\nint x;\n',
     '#include "pkg/mixed.h"\n\n#include <gtest/gtest.h>\n#include <sodium.h>\n#include <sys/stat.h>\n\n'
     '#include <map>\n#include <vector>\n\n#include "base/a.h"\n#include "pkg/z.h"\n\nint x;\n'),
    # A test's own header is the one it tests.
    ('src/pkg/thing_test.cpp',
     '#include <gtest/gtest.h>\n\n#include "pkg/thing.h"\n\nTEST(Thing, Works) {}\n',
     '#include "pkg/thing.h"\n\n#include <gtest/gtest.h>\n\nTEST(Thing, Works) {}\n'),
    # A header has no own header: its namesake in another package sorts with the project's.
    ('src/pkg/other.h',
     '#pragma once\n#include "zeta/other.h"\n#include <string>\n#include "alpha/a.h"\n\nstruct S;\n',
     '#pragma once\n#include <string>\n\n#include "alpha/a.h"\n#include "zeta/other.h"\n\nstruct S;\n'),
    # Code is left as it is, however it is laid out; includes under a condition stay there,
    # sorted among themselves.
    ('bench/layout_bench.cpp',
     '#include "b/b.h"\n#include "a/a.h"\nint   f( ){return 1 ;}\n#if defined(X)\n#include <b.h>\n#include <a.h>\n'
     '#endif\nint  g;\n',
     '#include "a/a.h"\n#include "b/b.h"\nint   f( ){return 1 ;}\n#if defined(X)\n#include <a.h>\n#include <b.h>\n'
     '#endif\nint  g;\n'),
    # A comment line ends a block: the includes on either side sort apart.
    ('fuzz/commented_fuzz.cpp',
     '#include <vector>\n#include <map>\n// The parser under test.\n#include "p/z.h"\n#include "p/a.h"\n',
     '#include <map>\n#include <vector>\n// The parser under test.\n#include "p/a.h"\n#include "p/z.h"\n'),
]


def run(*args):
    return subprocess.run([sys.executable, CHECK] + list(args), capture_output=True, text=True)


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix='tarn-include-order-') as root:
        for path, text, _ in CASES:
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w') as f:
                f.write(text)
        out_of_order = [path for path, _, fixed in CASES if fixed is not None]

        r = run(root)
        if r.returncode != 1:
            failures.append('check over the tree: exit code %d, want 1' % r.returncode)
        for path in out_of_order:
            if os.path.join(root, path) + ': include blocks out of order' not in r.stdout:
                failures.append('check does not name %s' % path)
        if 'in_order.cpp: include' in r.stdout:
            failures.append('check names a file in order')

        r = run('--fix', root)
        if r.returncode != 0 or 'fixed, 0 out of order' not in r.stdout:
            failures.append('--fix: exit code %d:\n%s' % (r.returncode, r.stdout))
        for path, text, fixed in CASES:
            with open(os.path.join(root, path)) as f:
                got = f.read()
            if got != (fixed or text):
                failures.append('%s after --fix:\n%s\nwant:\n%s' % (path, got, fixed or text))

        for args in ([root], ['--fix', root]):
            r = run(*args)
            if r.returncode != 0 or ' 0 fixed, 0 out of order' not in r.stdout:
                failures.append('%s after the fix: exit code %d:\n%s' % (' '.join(args), r.returncode, r.stdout))
    for f in failures:
        print('FAIL:', f)
    print('%d passed, %d failed' % (1 if not failures else 0, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
