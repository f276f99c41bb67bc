#!/usr/bin/env python3
"""check-include-order.py [--fix] [ROOT | FILE...]

Holds the include blocks of every C++ file below ROOT/src, ROOT/bench and
ROOT/fuzz (ROOT: the checkout) to the order .clang-format gives: the file's
own header, the system's and other libraries' headers, the C++ standard
library's, then the project's, each block sorted and set apart by a blank
line. Only the runs of #include lines (and the blank lines among them) are
handed to clang-format; no other line of a file changes.

Without --fix, prints each file out of order with the diff that puts it right
and exits 1; with --fix, writes those fixes. Running --fix twice changes
nothing the second time."""
import difflib
import os
import re
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

CHECKOUT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
STYLE = os.path.join(CHECKOUT, '.clang-format')
FOLDERS = ('src', 'bench', 'fuzz')
EXTENSIONS = ('.h', '.hpp', '.cpp', '.cc')
INCLUDE = re.compile(r'\s*#\s*include\b')
# The order differs between clang-format's versions; this is the one the
# style was written for.
CLANG_FORMAT_VERSION = '14.'


def clang_format():
    for name in ('clang-format-14', 'clang-format'):
        path = shutil.which(name)
        if path:
            out = subprocess.run([path, '--version'], capture_output=True, text=True).stdout
            if ' version ' + CLANG_FORMAT_VERSION in out:
                return path
    sys.exit('check-include-order: clang-format %sx is missing (tools/setup.sh installs it)' %
             CLANG_FORMAT_VERSION)


def include_runs(lines):
    """The 1-based (first, last) line of each run of #include lines, blank lines among them
    counted in."""
    runs, start, last = [], None, None
    for n, line in enumerate(lines, 1):
        if INCLUDE.match(line):
            start = start or n
            last = n
        elif line.strip() and start:
            runs.append((start, last))
            start = None
    if start:
        runs.append((start, last))
    return runs


def only_includes_changed(old, new):
    """Whether every line that differs between OLD and NEW is an #include or blank line."""
    matcher = difflib.SequenceMatcher(a=old, b=new, autojunk=False)
    for tag, a0, a1, b0, b1 in matcher.get_opcodes():
        if tag != 'equal':
            for line in old[a0:a1] + new[b0:b1]:
                if line.strip() and not INCLUDE.match(line):
                    return False
    return True


def shown(path):
    """PATH as printed: from the checkout where it lies in it."""
    rel = os.path.relpath(path, CHECKOUT)
    return path if rel.startswith('..') else rel


def check(tool, path, fix):
    """(whether PATH was fixed, the report on it or None when it is in order)."""
    with open(path, encoding='utf-8', errors='surrogateescape') as f:
        text = f.read()
    old = text.splitlines(keepends=True)
    runs = include_runs(old)
    if not runs:
        return False, None
    args = [tool, '--style=file:' + STYLE] + ['--lines=%d:%d' % r for r in runs] + [path]
    r = subprocess.run(args, capture_output=True, text=True, encoding='utf-8', errors='surrogateescape')
    if r.returncode != 0:
        return False, '%s: clang-format failed: %s' % (shown(path), r.stderr.strip())
    if r.stdout == text:
        return False, None
    new = r.stdout.splitlines(keepends=True)
    if not only_includes_changed(old, new):
        return False, '%s: clang-format would change more than its include lines; fix by hand' % shown(path)
    if fix:
        with open(path, 'w', encoding='utf-8', errors='surrogateescape') as f:
            f.write(r.stdout)
        return True, None
    diff = ''.join(difflib.unified_diff(old, new, shown(path), shown(path)))
    return False, '%s: include blocks out of order; the fix (or tools/check-include-order.py --fix):\n%s' % (
        shown(path), diff)


def files_below(root):
    out = []
    for folder in FOLDERS:
        for d, dirs, names in os.walk(os.path.join(root, folder)):
            dirs.sort()
            out += [os.path.join(d, n) for n in sorted(names) if n.endswith(EXTENSIONS)]
    return out


def main():
    args = sys.argv[1:]
    fix = '--fix' in args
    args = [a for a in args if a != '--fix']
    if any(a.startswith('-') for a in args):
        sys.exit(__doc__)
    if len(args) == 1 and os.path.isdir(args[0]):
        paths = files_below(args[0])
    elif args:
        paths = args
    else:
        paths = files_below(CHECKOUT)
    tool = clang_format()
    jobs = os.cpu_count() or 2
    with ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(lambda p: check(tool, p, fix), paths))
    reports = [r for _, r in results if r]
    for r in reports:
        print(r)
    fixed = sum(f for f, _ in results)
    print('check-include-order: %d files, %d fixed, %d out of order' % (len(paths), fixed, len(reports)))
    return 1 if reports else 0


if __name__ == '__main__':
    sys.exit(main())
