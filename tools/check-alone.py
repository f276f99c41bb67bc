#!/usr/bin/env python3
"""check-alone.py BUILD_DIR [--all | --changed | SOURCE...]

Compiles sources of batches (cmake/batch.cmake) alone, with their batch's
flags and warnings as errors, syntax only: a source that compiles only after
another source of its batch (for a header it does not include itself, or a
name another source declares) fails here. The build compiles every other
source alone already.

--all checks every batched source (a few minutes on all cores); --changed
(the default) the sources that the branch or the working tree changes (every
commit since the branch left the commit CI compares with, TARN_COMPARE_WITH,
or its upstream; with neither, the last commit), and the sources that include
a header changed there; SOURCE... the sources
named (paths from the checkout's root)."""
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

from compile_db import ROOT, alone_command, batched_sources, changed_sources, jobs, picked_sources


def alone(source, entry):
    """The first lines of the errors of `source` compiled alone, or None."""
    r = subprocess.run(alone_command(source, entry) + ['-fsyntax-only'], cwd=entry['directory'], capture_output=True,
                       text=True)
    if r.returncode == 0:
        return None
    return '\n'.join([l for l in r.stderr.splitlines() if 'error' in l][:5]) or r.stderr[-2000:]


def main():
    if len(sys.argv) < 2 or sys.argv[1].startswith('-'):
        sys.exit(__doc__)
    build_dir = os.path.abspath(sys.argv[1])
    sources = batched_sources(build_dir)
    picked = picked_sources(sources, sys.argv[2:], changed_sources, 'check-alone', 'a batch in ' + build_dir)
    with ThreadPoolExecutor(jobs()) as pool:
        results = list(pool.map(lambda s: (s, alone(s, sources[s])), picked))
    failed = [(s, err) for s, err in results if err]
    for s, err in failed:
        print('%s does not compile alone:\n%s' % (os.path.relpath(s, ROOT), err))
    print('check-alone: %d of %d batched sources checked alone, %d failed' % (len(picked), len(sources), len(failed)))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
