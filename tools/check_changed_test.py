#!/usr/bin/env python3
"""check_changed_test.py CXX: what check-alone.py and check-iwyu.py read with --changed, over
a git checkout written here (the tools copied into it), where a branch changes sources in
several commits. Every commit of the branch counts, and the working tree; the branch's start
is where it left the commit CI compares with (TARN_COMPARE_WITH) or its upstream; with
neither, or when the branch has no commit of its own, only the last commit counts."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

TOOLS = os.path.dirname(os.path.abspath(__file__))
CXX = sys.argv[1] if len(sys.argv) > 1 else 'c++'

FILES = {
    'src/pkg/h.h': '#pragma once\n#include <vector>\ninline std::vector<int> H() { return {1}; }\n',
    'src/pkg/a.cpp': '#include <string>\nstd::string A() { return "a"; }\n',
    'src/pkg/b.cpp': 'int B() { return 2; }\n',
    'src/pkg/c.cpp': '#include "pkg/h.h"\nint C() { return static_cast<int>(H().size()); }\n',
    'src/pkg/d.cpp': 'int D() { return 4; }\n',
}
# The branch "topic", off main: a.cpp loses the include it needs alone, d.cpp gains one it
# does not use, then b.cpp changes, then the header that c.cpp includes.
BRANCH = [
    ('a needs what it no longer includes', {'src/pkg/a.cpp': 'std::string A() { return "a"; }\n',
                                           'src/pkg/d.cpp': '#include <set>\nint D() { return 4; }\n'}),
    ('b changes', {'src/pkg/b.cpp': 'int B() { return 3; }\n'}),
]
HEADER_COMMIT = ('the header changes', {'src/pkg/h.h': FILES['src/pkg/h.h'].replace('{1}', '{1, 2}')})

# (case, the branch checked out, its upstream, TARN_COMPARE_WITH, files the working tree
#  changes, the commit added on top, the sources --changed reads)
CASES = [
    ('the whole branch since it left its upstream', 'topic', 'main', None, {}, None, {'a', 'b', 'd'}),
    ('the whole branch since it left the commit compared with', 'topic', None, 'main', {}, None, {'a', 'b', 'd'}),
    ('the commit compared with wins over the upstream', 'topic', 'first', 'main', {}, None, {'a', 'b', 'd'}),
    ('no upstream and nothing to compare with: the last commit', 'topic', None, None, {}, None, {'b'}),
    ('a commit compared with that is not there: the last commit', 'topic', None, 'nowhere', {}, None, {'b'}),
    ('the working tree too', 'topic', 'main', None, {'src/pkg/c.cpp': 'int C() { return 5; }\n'}, None,
     {'a', 'b', 'c', 'd'}),
    ('the includers of a changed header', 'topic', 'main', None, {}, HEADER_COMMIT, {'a', 'b', 'c', 'd'}),
    ('a branch with nothing past its upstream: the last commit', 'main', 'topic', None, {}, None, {'a', 'b', 'c', 'd'}),
]


def sh(cwd, *args, env=None):
    r = subprocess.run(list(args), cwd=cwd, capture_output=True, text=True, env=env)
    if r.returncode:
        sys.exit('FAIL: %s: %s' % (' '.join(args), r.stderr))
    return r.stdout


def write(root, files):
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), 'w') as f:
            f.write(text)


def commit(root, message, files):
    write(root, files)
    sh(root, 'git', 'add', '-A')
    sh(root, 'git', '-c', 'user.name=t', '-c', 'user.email=t@t', 'commit', '-q', '-m', message)


def checkout(root):
    """A checkout with main (one commit), topic and first (topic's first commit) off it."""
    shutil.copytree(TOOLS, os.path.join(root, 'tools'), ignore=shutil.ignore_patterns('__pycache__'))
    sh(root, 'git', 'init', '-q', '-b', 'main')
    commit(root, 'start', FILES)
    sh(root, 'git', 'checkout', '-q', '-b', 'topic')
    for message, files in BRANCH:
        commit(root, message, files)
        if message == BRANCH[0][0]:
            sh(root, 'git', 'branch', 'first')


def build_dir(root):
    """A build, beside the checkout ROOT/checkout, whose one batch holds every source: the
    batch compiles, a.cpp alone does not."""
    build = os.path.join(root, 'build')
    os.makedirs(os.path.join(build, 'batches'))
    batch = os.path.join(build, 'batches', 'pkg_1.cpp')
    with open(batch, 'w') as f:
        f.write('#include <string>\n' + ''.join('#include "pkg/%s.cpp"\n' % s for s in 'abcd'))
    with open(os.path.join(build, 'compile_commands.json'), 'w') as f:
        json.dump([{'directory': build, 'file': batch,
                    'command': '%s -std=c++20 -Wall -Werror -I%s/checkout/src -o pkg_1.o -c %s' % (CXX, root, batch)}],
                  f)
    return build


def picked(root, build, env):
    out = sh(os.path.join(root, 'tools'), sys.executable, '-c',
             'import compile_db\n'
             'for s in compile_db.changed_sources(compile_db.batched_sources(%r)): print(s)' % build, env=env)
    return {os.path.basename(p)[:-len('.cpp')] for p in out.split()}


def set_state(root, branch, upstream, worktree, extra):
    sh(root, 'git', 'checkout', '-q', '-f', branch)
    sh(root, 'git', 'clean', '-q', '-fd', 'src')
    subprocess.run(['git', 'branch', '-q', '--unset-upstream'], cwd=root, capture_output=True)
    if upstream:
        sh(root, 'git', 'branch', '-q', '--set-upstream-to=' + upstream)
    if extra:
        commit(root, *extra)
    write(root, worktree)


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix='tarn-check-changed-') as root:
        build = build_dir(root)
        root = os.path.join(root, 'checkout')
        os.makedirs(root)
        checkout(root)
        start = sh(root, 'git', 'rev-parse', 'topic').strip()
        for name, branch, upstream, compare, worktree, extra, want in CASES:
            set_state(root, branch, upstream, worktree, extra)
            env = dict(os.environ)
            env.pop('TARN_COMPARE_WITH', None)
            if compare:
                env['TARN_COMPARE_WITH'] = compare
            got = picked(root, build, env)
            if got != want:
                failures.append('%s: read %s, want %s' % (name, sorted(got), sorted(want)))
            if extra:
                sh(root, 'git', 'reset', '-q', '--hard', start)

        # Through the tools themselves: the fault and the unused include come from the
        # branch's first commit, which the last commit does not show.
        set_state(root, 'topic', 'main', {}, None)
        env = dict(os.environ)
        env.pop('TARN_COMPARE_WITH', None)
        alone = subprocess.run([sys.executable, os.path.join(root, 'tools', 'check-alone.py'), build, '--changed'],
                               capture_output=True, text=True, env=env)
        if alone.returncode != 1 or 'a.cpp does not compile alone' not in alone.stdout:
            failures.append('check-alone --changed: exit code %d:\n%s' % (alone.returncode, alone.stdout))
        if shutil.which('include-what-you-use'):
            iwyu = subprocess.run([sys.executable, os.path.join(root, 'tools', 'check-iwyu.py'), build, '--changed'],
                                  capture_output=True, text=True, env=env)
            if iwyu.returncode != 1 or 'src/pkg/d.cpp:1: #include <set> is unused' not in iwyu.stdout:
                failures.append('check-iwyu --changed: exit code %d:\n%s' % (iwyu.returncode, iwyu.stdout))
        else:
            failures.append('include-what-you-use is missing (tools/setup.sh installs it)')
    for f in failures:
        print('FAIL:', f)
    print('%d cases, %d failed' % (len(CASES) + 2, len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
