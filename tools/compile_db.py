"""The build's compile commands per source: a batched source (cmake/batch.cmake) gets
its batch's command, compiled alone. Shared by the checks that compile or read sources
one at a time (check-alone.py, check-iwyu.py)."""
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
INCLUDE = re.compile(r'#include "([^"]+)"')


def _entries(build_dir):
    return json.load(open(os.path.join(build_dir, 'compile_commands.json')))


def _is_batch(entry):
    return os.path.basename(os.path.dirname(entry['file'])) == 'batches'


def batched_sources(build_dir):
    """{source path: (compile command entry of its batch)} over the build's batches."""
    out = {}
    for entry in _entries(build_dir):
        batch = entry['file']
        if not _is_batch(entry):
            continue
        roots = [os.path.dirname(batch)] + [os.path.normpath(os.path.join(entry['directory'], arg[2:]))
                                            for arg in shlex.split(entry['command']) if arg.startswith('-I')]
        for name in INCLUDE.findall(open(batch).read()):
            for root in roots:
                path = os.path.normpath(os.path.join(root, name))
                if os.path.exists(path):
                    out[path] = entry
                    break
    return out


def all_sources(build_dir):
    """{source path: compile command entry} over every source of the build, batched or not."""
    out = {os.path.normpath(os.path.join(e['directory'], e['file'])): e
           for e in _entries(build_dir) if not _is_batch(e)}
    out.update(batched_sources(build_dir))
    return out


# The tree of no files: what a first commit is compared with.
EMPTY_TREE = '4b825dc642cb6eb9a060e54bf8d69288fbee4904'


def git(*args):
    """git run in the checkout: (exit code, its output)."""
    r = subprocess.run(['git', '-C', ROOT] + list(args), capture_output=True, text=True, errors='replace')
    return r.returncode, r.stdout


def change_base():
    """The commit that a change is read against: where the branch left the commit CI compares
    with (TARN_COMPARE_WITH, a commit or ref), else where it left its upstream; with neither,
    or when the branch holds nothing of its own past it, the last commit's parent. Every commit
    of the branch counts, not only its last."""
    fork = None
    for against in (os.environ.get('TARN_COMPARE_WITH'), '@{upstream}'):
        if against:
            rc, out = git('merge-base', 'HEAD', against)
            if rc == 0:
                fork = out.strip()
                break
    if fork and fork != git('rev-parse', 'HEAD')[1].strip():
        return fork
    rc, out = git('rev-parse', '-q', '--verify', 'HEAD^')
    return out.strip() if rc == 0 else EMPTY_TREE


def changed_files(base):
    """The files of the checkout (paths from its root) that the working tree changes since
    BASE, new files that git does not ignore included. A moved file counts under both names."""
    rc, out = git('diff', '--name-only', '--no-renames', base)
    names = out.split() if rc == 0 else []
    return names + git('ls-files', '--others', '--exclude-standard')[1].split()


def changed_sources(sources):
    """The sources that the branch or the working tree changes (change_base), and those that
    include a header changed there."""
    changed = {os.path.join(ROOT, n) for n in changed_files(change_base())}
    headers = {os.path.relpath(c, os.path.join(ROOT, 'src')) for c in changed if c.endswith('.h')}
    picked = [s for s in sources if s in changed]
    if headers:
        for s in sources:
            if s not in changed and headers & set(INCLUDE.findall(open(s, errors='ignore').read())):
                picked.append(s)
    return sorted(picked)


def _is_pch_include(args, i):
    """Whether ARGS[i] forces the build's precompiled header in: a source alone goes
    without, so that it still shows a header it lacks."""
    return args[i] == '-include' and i + 1 < len(args) and os.path.basename(args[i + 1]) == 'cmake_pch.hxx'


def alone_command(source, entry):
    """ENTRY's command (a batch's, or the source's own) for SOURCE alone: its compiler and
    flags without the output, the dependency file and the file it named."""
    args = shlex.split(entry['command'])
    if '-o' in args:
        out = args.index('-o')
        del args[out:out + 2]
    cleaned, skip = [], False
    for i, a in enumerate(args):
        if skip:
            skip = False
        elif a in ('-MT', '-MF') or _is_pch_include(args, i):
            skip = True  # and their file
        elif a not in ('-c', '-MD', '-Winvalid-pch', entry['file']):
            cleaned.append(a)
    return cleaned + [source]


def jobs():
    out = subprocess.run([os.path.join(ROOT, 'tools', 'jobs.sh')], capture_output=True, text=True).stdout
    return max(int(out or 2), 1)


def picked_sources(sources, args, changed, tool, whose='the build'):
    """The SOURCES that ARGS name: all of them for --all, CHANGED(sources) for --changed
    (or no argument), else the paths given from the checkout's root; TOOL names the caller
    and WHOSE the sources in the error for a path that is not one."""
    args = args or ['--changed']
    if args == ['--all']:
        return sorted(sources)
    if args == ['--changed']:
        return changed(sources)
    picked = []
    for name in args:
        path = os.path.normpath(os.path.join(ROOT, name))
        if path not in sources:
            sys.exit('%s: %s is not a source of %s' % (tool, name, whose))
        picked.append(path)
    return picked
