#!/usr/bin/env python3
"""check-iwyu.py BUILD_DIR [--fix] [--changed | --all | SOURCE...]

Finds includes that nothing in the including file uses: include-what-you-use
reads each source with the build's flags (a batched source with its batch's)
and names, in the source and in its own header (foo.h for foo.cpp and
foo_test.cpp), the includes from which the file uses no name, macro or
overload. It is told to keep every include whose names are used, even where a
forward declaration would do (tools/iwyu/tarn.imp says where the libraries'
names come from). What it would add is not asked: a source that lacks an
include fails tools/check-alone.py.

--changed (the default) reads the sources to which the branch or the working
tree adds an include of a header (a moved one is not added; what counts as the
branch: compile_db.change_base) and names only those includes (not
headers', where the check misses what templates use that nothing instantiates
yet, nor an include whose last use the change removes); --all reads every
source and names every unused include in it and in its own header (tens of
CPU minutes: run it by hand); SOURCE... the sources named, the same way.
Exits 1 naming each unused include and each source it could not read, 0 when
there is neither.

--fix deletes the unused includes of sources (not headers, whose includers may
use what they bring) where the source then still compiles alone with the
build's flags; where it does not, the source stays as it was. The compiler the
check reads with (clang 14) cannot read every source g++ compiles: those are
named and counted, not checked; those whose only errors are standard C++ it
lacks (BEYOND) are named as skipped, with the reason."""
import os
import re
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

from compile_db import ROOT, alone_command, all_sources, change_base, changed_files, git, jobs, picked_sources

HERE = os.path.join(ROOT, 'tools', 'iwyu')
REMOVE = re.compile(r'^(.*) should remove these lines:$')
CORRECT = re.compile(r'^\((.*) has correct #includes/fwd-decls\)$')
LINE = re.compile(r'^- (#include\s*[<"][^>"]+[>"]).*// lines (\d+)-(\d+)$')
INCLUDE = re.compile(r'\s*#\s*include\s*([<"][^>"]+[>"])')
# Kept whatever the check says. It sees no use in a constraint (<concepts>); and
# the basic integer and size types are declared by many headers, of which it
# takes any one the file includes: the header that is theirs stays.
KEEP = {'<concepts>', '<cstddef>', '<cstdint>', '<stddef.h>', '<stdint.h>'}
# Standard C++ that g++ compiles and the check's compiler cannot: a source whose every
# error is one of these is skipped, with the reason, rather than counted unreadable.
BEYOND = [
    (re.compile(r"error: '[^']+' in capture list does not name a variable|"
                r"error: reference to local binding '[^']+' declared in enclosing"),
     'a lambda captures a structured binding, which clang 14 cannot: '
     'capture it as `name = name` or `&name = name`'),
]


def command(source, entry, tool):
    """The check's command for SOURCE: the build's flags, the compiler's warnings off, and
    room for the fold expressions g++ expands without a limit (clang's nesting stops at 256)."""
    args = alone_command(source, entry)
    flags = [a for a in args[1:-1] if not a.startswith(('-W', '-fsanitize', '-fno-sanitize'))]
    return [tool, '-w', '-fbracket-depth=4096', '-include', os.path.join(HERE, 'source_location.h'),
            '-Xiwyu', '--mapping_file=' + os.path.join(HERE, 'tarn.imp'), '-Xiwyu', '--no_fwd_decls',
            '-Xiwyu', '--prefix_header_includes=keep'] + flags + [source]


def unused(source, entry, tool):
    """({(file, line): include} that the check names for SOURCE, the files it read, error or None)."""
    cwd = entry['directory']
    r = subprocess.run(command(source, entry, tool), cwd=cwd, capture_output=True, text=True, errors='replace')
    out = r.stdout + r.stderr
    errors = [l for l in out.splitlines() if ': error: ' in l or 'fatal error:' in l]
    if errors:
        return {}, set(), '\n'.join(errors)
    found, read, current = {}, set(), None
    for line in out.splitlines():
        m = CORRECT.match(line)
        if m:
            read.add(os.path.normpath(os.path.join(cwd, m.group(1))))
            continue
        m = REMOVE.match(line)
        if m:
            current = os.path.normpath(os.path.join(cwd, m.group(1)))
            read.add(current)
            continue
        m = LINE.match(line)
        if m and current:
            found[(current, int(m.group(2)))] = m.group(1)
        elif not line.strip():
            current = None
    return found, read, None


def beyond(error):
    """Why the check's compiler cannot read a source with ERROR (its error lines), or None
    when that is not one of the known reasons."""
    for pattern, reason in BEYOND:
        if all(pattern.search(line) for line in error.splitlines()):
            return reason
    return None


def text_of(include):
    return INCLUDE.match(include).group(1)


def shown(path):
    """PATH as printed: from the checkout where it lies in it."""
    rel = os.path.relpath(path, ROOT)
    return path if rel.startswith('..') else rel


def own(path, build_dir):
    """Whether PATH is a file of ours: neither the system's nor generated into the build."""
    return not path.startswith(('/usr/', build_dir + os.sep))


def plainly_unused(results, build_dir):
    """The (file, line) -> include that every reading of the file names, in files of our own."""
    named, readings = {}, {}
    for found, read, _ in results:
        for f in read:
            readings[f] = readings.get(f, 0) + 1
        for key, inc in found.items():
            named.setdefault(key, [inc, 0])[1] += 1
    out = {}
    for (f, line), (inc, count) in named.items():
        if not own(f, build_dir) or count < readings[f]:
            continue
        if text_of(inc) in KEEP:
            continue
        out[(f, line)] = inc
    return out


def added_includes(sources):
    """{source: the lines of its includes of a header that it did not include at the change's
    base (compile_db.change_base)} over the SOURCES the branch or the working tree changes
    since then. A moved or sorted include is not added."""
    base = change_base()
    out = {}
    for name in changed_files(base):
        path = os.path.join(ROOT, name)
        if path not in sources:
            continue
        rc, old = git('show', '%s:%s' % (base, name))
        had = {m.group(1) for m in map(INCLUDE.match, old.splitlines() if rc == 0 else []) if m}
        with open(path, errors='replace') as f:
            lines = {n for n, line in enumerate(f, 1) if (m := INCLUDE.match(line)) and m.group(1) not in had}
        if lines:
            out[path] = lines
    return out


def compiles_alone(source, entry):
    r = subprocess.run(alone_command(source, entry) + ['-fsyntax-only'], cwd=entry['directory'],
                       capture_output=True, text=True)
    return r.returncode == 0


def delete(source, lines, entry):
    """Deletes LINES ({line: include}) from SOURCE, and puts them back unless it then compiles
    alone. Whether they stay deleted."""
    with open(source, encoding='utf-8', errors='surrogateescape') as fh:
        old = fh.readlines()
    new = list(old)
    for line, inc in sorted(lines.items(), reverse=True):
        m = INCLUDE.match(new[line - 1])
        if not m or m.group(1) != text_of(inc):
            sys.exit('check-iwyu: %s:%d no longer holds %s' % (source, line, inc))
        del new[line - 1]
    with open(source, 'w', encoding='utf-8', errors='surrogateescape') as fh:
        fh.writelines(new)
    if compiles_alone(source, entry):
        return True
    with open(source, 'w', encoding='utf-8', errors='surrogateescape') as fh:
        fh.writelines(old)
    return False


def fix(found, sources):
    """Deletes the FOUND includes of sources where they compile without them; prints what
    stays. The number deleted."""
    by_source = {}
    for (f, line), inc in found.items():
        if f in sources:
            by_source.setdefault(f, {})[line] = inc
    with ThreadPoolExecutor(jobs()) as pool:
        kept = list(pool.map(lambda s: (s, delete(s, by_source[s], sources[s])), sorted(by_source)))
    deleted = 0
    for s, ok in kept:
        if ok:
            deleted += len(by_source[s])
        else:
            print('%s needs what its unused includes bring: left as it is' % shown(s))
    for (f, line), inc in sorted(found.items()):
        if f not in sources:
            print('%s:%d: %s is unused (a header: left for its includers\' sake)' % (
                shown(f), line, inc))
    return deleted


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith('-'):
        sys.exit(__doc__)
    build_dir = os.path.abspath(args[0])
    fixing = '--fix' in args
    rest = [a for a in args[1:] if a != '--fix']
    tool = shutil.which('include-what-you-use') or sys.exit(
        'check-iwyu: include-what-you-use is missing (apt-get install iwyu)')
    sources = {s: e for s, e in all_sources(build_dir).items() if own(s, build_dir)}
    added = {}
    if rest in ([], ['--changed']):
        added = added_includes(sources)
    picked = picked_sources(sources, rest, lambda _: sorted(added), 'check-iwyu')
    with ThreadPoolExecutor(jobs()) as pool:
        results = list(pool.map(lambda s: unused(s, sources[s], tool), picked))
    failed = [(s, err) for s, (_, _, err) in zip(picked, results) if err]
    skipped = [(s, beyond(err)) for s, err in failed if beyond(err)]
    unread = [(s, err) for s, err in failed if not beyond(err)]
    for s, reason in skipped:
        print('%s skipped: %s' % (shown(s), reason))
    for s, err in unread:
        print('%s could not be read, not checked:\n%s' % (shown(s), '\n'.join(err.splitlines()[:5])))
    found = plainly_unused(results, build_dir)
    if rest in ([], ['--changed']):
        found = {(f, line): inc for (f, line), inc in found.items() if line in added.get(f, ())}
    if fixing:
        deleted = fix(found, sources)
        print('check-iwyu: %d sources read, %d skipped, %d could not be, %d unused includes, %d deleted' %
              (len(picked) - len(failed), len(skipped), len(unread), len(found), deleted))
        return 0
    for (f, line), inc in sorted(found.items()):
        print('%s:%d: %s is unused: nothing the file uses comes from it' % (shown(f), line, inc))
    print('check-iwyu: %d sources read, %d skipped, %d could not be, %d unused includes' %
          (len(picked) - len(failed), len(skipped), len(unread), len(found)))
    return 1 if found or failed else 0


if __name__ == '__main__':
    sys.exit(main())
