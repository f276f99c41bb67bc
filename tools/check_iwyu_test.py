#!/usr/bin/env python3
"""check-iwyu.py over a small build written here: each source holds includes that it uses
(by name, through a pointer only, from the test library) and
includes that it does not. The check must name exactly the unused ones, and --fix must
delete those of sources that compile without them and leave headers and the rest alone.
A source that g++ compiles and the check's compiler reads only with the check's flags (a
long fold expression) is read; one in standard C++ that compiler lacks is named skipped,
and the check fails for it."""
import json
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check-iwyu.py')

FILES = {
    'src/pkg/unused.h': '#pragma once\nnamespace pkg { inline int Unused() { return 0; } }\n',
    'src/pkg/ptr.h': '#pragma once\nnamespace pkg { struct Opaque { int x; }; }\n',
    # Used only for what it brings along: the source needs it to compile.
    'src/pkg/bundle.h': '#pragma once\n#include <string>\nnamespace pkg { struct Bundled {}; }\n',
    'src/pkg/a.h': '#pragma once\n#include <map>\n#include <vector>\n'
                   'namespace pkg { std::map<int, int> Table(); }\n',
    'src/pkg/a.cpp': '#include "pkg/a.h"\n\n#include <map>\n#include <set>\n#include <string>\n\n'
                     '#include "pkg/ptr.h"\n#include "pkg/unused.h"\n\n'
                     'namespace pkg {\nstd::string Name(const Opaque* o);\n'
                     'std::map<int, int> Table() { return {{1, static_cast<int>(Name(nullptr).size())}}; }\n}\n',
    'src/pkg/needs.cpp': '#include "pkg/bundle.h"\n\nstd::string Needs() { return "x"; }\n',
    'src/pkg/a_test.cpp': '#include "pkg/a.h"\n\n#include <gtest/gtest.h>\n\n#include <list>\n\n'
                          'TEST(A, Table) { EXPECT_EQ(pkg::Table().size(), 1u); }\n',
    'src/pkg/deep.cpp': '#include <list>\n#include <utility>\n\n'
                        'template <int... I>\nconstexpr int Sum(std::integer_sequence<int, I...>) { return (I + ...); }\n'
                        'static_assert(Sum(std::make_integer_sequence<int, 300>{}) == 300 * 299 / 2);\n',
    'src/pkg/binding.cpp': '#include <list>\n#include <utility>\n\n'
                           'int Bound() {\n  auto [a, b] = std::pair<int, int>(1, 2);\n'
                           '  return [a, b] { return a + b; }();\n}\n',
}
SOURCES = ('src/pkg/a.cpp', 'src/pkg/needs.cpp', 'src/pkg/a_test.cpp', 'src/pkg/deep.cpp', 'src/pkg/binding.cpp')
# What the check names, as "file:line: include".
UNUSED = {'src/pkg/a.cpp:4: #include <set>', 'src/pkg/a.cpp:8: #include "pkg/unused.h"',
          'src/pkg/a.h:3: #include <vector>', 'src/pkg/a_test.cpp:5: #include <list>',
          'src/pkg/needs.cpp:1: #include "pkg/bundle.h"', 'src/pkg/deep.cpp:1: #include <list>'}
SKIPPED = 'src/pkg/binding.cpp skipped: a lambda captures a structured binding'
COUNTS = 'check-iwyu: 4 sources read, 1 skipped, 0 could not be'
# What --fix leaves named: a header's include, and a source's that it needs to compile.
LEFT = {'src/pkg/a.h:3: #include <vector>', 'src/pkg/needs.cpp:1: #include "pkg/bundle.h"'}


def named(root, out):
    return {line.split(' is unused')[0][len(root) + 1:] for line in out.splitlines() if ' is unused' in line}


def run(root, build, *args, sources=SOURCES):
    r = subprocess.run([sys.executable, CHECK, build] + list(args) + [os.path.join(root, s) for s in sources],
                       capture_output=True, text=True)
    return r.returncode, r.stdout


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix='tarn-check-iwyu-') as root:
        for path, text in FILES.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), 'w') as f:
                f.write(text)
        build = os.path.join(root, 'build')
        os.makedirs(build)
        with open(os.path.join(build, 'compile_commands.json'), 'w') as f:
            json.dump([{'directory': build, 'file': os.path.join(root, s),
                        'command': 'g++ -std=c++20 -Wall -Werror -I%s/src -o x.o -c %s' % (root, os.path.join(root, s))}
                       for s in SOURCES], f)

        rc, out = run(root, build)
        if rc != 1 or named(root, out) != UNUSED:
            failures.append('check: exit code %d, named %s, want %s:\n%s' % (rc, sorted(named(root, out)),
                                                                              sorted(UNUSED), out))
        shown_out = out.replace(root + os.sep, '')
        if SKIPPED not in shown_out or COUNTS not in shown_out:
            failures.append('check: want "%s" and "%s":\n%s' % (SKIPPED, COUNTS, shown_out))
        # A source the check cannot read is no pass, though nothing read is unused.
        rc, out = run(root, build, sources=('src/pkg/binding.cpp',))
        if rc != 1 or SKIPPED not in out.replace(root + os.sep, ''):
            failures.append('check of a skipped source: exit code %d, want 1 and "%s":\n%s' % (rc, SKIPPED, out))
        before = {p: open(os.path.join(root, p)).read() for p in FILES}
        rc, out = run(root, build, '--fix')
        if rc != 0:
            failures.append('--fix: exit code %d:\n%s' % (rc, out))
        for path in ('src/pkg/a.h', 'src/pkg/needs.cpp', 'src/pkg/binding.cpp'):
            if open(os.path.join(root, path)).read() != before[path]:
                failures.append('--fix changed %s' % path)
        fixed = open(os.path.join(root, 'src/pkg/a.cpp')).read()
        if '<set>' in fixed or 'pkg/unused.h' in fixed or '<string>' not in fixed or 'pkg/ptr.h' not in fixed:
            failures.append('--fix made of a.cpp:\n%s' % fixed)
        rc, out = run(root, build)
        if rc != 1 or named(root, out) != LEFT:
            failures.append('check after --fix: exit code %d, named %s, want %s' % (rc, sorted(named(root, out)),
                                                                                    sorted(LEFT)))
    for f in failures:
        print('FAIL:', f)
    print('%d passed, %d failed' % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
