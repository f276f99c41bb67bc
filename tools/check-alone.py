#!/usr/bin/env python3
"""check-alone.py BUILD_DIR [--all | --changed | SOURCE...]

Compiles sources of batches (cmake/batch.cmake) alone, with their batch's
flags and warnings as errors, syntax only: a source that compiles only after
another source of its batch (for a header it does not include itself, or a
name another source declares) fails here. The build compiles every other
source alone already.

--all checks every batched source (a few minutes on all cores); --changed
(the default) the sources changed in the working tree or by the last commit,
and the sources that include a header changed there; SOURCE... the sources
named (paths from the checkout's root)."""
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
INCLUDE = re.compile(r'#include "([^"]+)"')


def batched_sources(build_dir):
    """{source path: (compile command entry of its batch)} over the build's batches."""
    out = {}
    for entry in json.load(open(os.path.join(build_dir, 'compile_commands.json'))):
        batch = entry['file']
        if os.path.basename(os.path.dirname(batch)) != 'batches':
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


def changed_sources(sources):
    """The batched sources changed in the working tree or by the last commit, and those that
    include a header changed there."""
    def names(*args):
        r = subprocess.run(['git', '-C', ROOT] + list(args), capture_output=True, text=True)
        return r.stdout.split() if r.returncode == 0 else []
    changed = {os.path.join(ROOT, n) for n in names('diff', '--name-only', 'HEAD') + names(
        'diff', '--name-only', 'HEAD^', 'HEAD') + names('ls-files', '--others', '--exclude-standard')}
    headers = {os.path.relpath(c, os.path.join(ROOT, 'src')) for c in changed if c.endswith('.h')}
    picked = [s for s in sources if s in changed]
    if headers:
        for s in sources:
            if s not in changed and headers & set(INCLUDE.findall(open(s, errors='ignore').read())):
                picked.append(s)
    return sorted(picked)


def alone(source, entry):
    """The first lines of the errors of `source` compiled alone, or None."""
    args = shlex.split(entry['command'])
    out = args.index('-o')
    del args[out:out + 2]
    cleaned, skip = [], False
    for a in args:
        if skip:
            skip = False
        elif a in ('-MT', '-MF'):
            skip = True  # and their file
        elif a not in ('-c', '-MD', entry['file']):
            cleaned.append(a)
    r = subprocess.run(cleaned + ['-fsyntax-only', source], cwd=entry['directory'], capture_output=True, text=True)
    if r.returncode == 0:
        return None
    return '\n'.join([l for l in r.stderr.splitlines() if 'error' in l][:5]) or r.stderr[-2000:]


def main():
    if len(sys.argv) < 2 or sys.argv[1].startswith('-'):
        sys.exit(__doc__)
    build_dir = os.path.abspath(sys.argv[1])
    sources = batched_sources(build_dir)
    rest = sys.argv[2:] or ['--changed']
    if rest == ['--all']:
        picked = sorted(sources)
    elif rest == ['--changed']:
        picked = changed_sources(sources)
    else:
        picked = []
        for name in rest:
            path = os.path.normpath(os.path.join(ROOT, name))
            if path not in sources:
                sys.exit('check-alone: %s is not a source of a batch in %s' % (name, build_dir))
            picked.append(path)
    jobs = int(subprocess.run([os.path.join(ROOT, 'tools', 'jobs.sh')], capture_output=True, text=True).stdout or 2)
    with ThreadPoolExecutor(max(jobs, 1)) as pool:
        results = list(pool.map(lambda s: (s, alone(s, sources[s])), picked))
    failed = [(s, err) for s, err in results if err]
    for s, err in failed:
        print('%s does not compile alone:\n%s' % (os.path.relpath(s, ROOT), err))
    print('check-alone: %d of %d batched sources checked alone, %d failed' % (len(picked), len(sources), len(failed)))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
