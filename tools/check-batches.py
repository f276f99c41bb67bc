#!/usr/bin/env python3
"""check-batches.py BUILD_DIR [--whole-targets]

Fails when two sources compiled in one batch (cmake/batch.cmake) define a
file-local function of the same name: a function in an anonymous namespace,
or a static one. A batch compiles its sources as one, so such a pair is two
overloads of one name there, and a call meant for one may silently take the
other. Names of other file-local kinds (types, constants) that meet in a
batch do not compile, so the compiler names those itself.

With --whole-targets every source of a target counts as one batch, which
shows the names that would clash under any batching of the target.

The names come from the sources' text as the house style lays it out:
declarations at namespace scope start in the first column."""
import collections
import json
import os
import re
import sys

BATCH_INCLUDE = re.compile(r'#include "([^"]+)"')
# A function declared at the start of a line: a return type, then its name and "(".
FUNCTION = re.compile(r'^(?:template\s*<.*>\s*)?(?:(?:static|inline|constexpr|\[\[[a-z_]+\]\])\s+)*'
                      r'[A-Za-z_][\w:<>,\s\*&]*?[\s\*&]([A-Za-z_]\w*)\s*\(')
DECLARATION = re.compile(r'(?:class|struct|enum|union|using|typedef|namespace|return|friend)\b')
KEYWORDS = {'if', 'for', 'while', 'switch', 'return', 'sizeof', 'decltype', 'alignof', 'operator'}


def strip(text):
    """The text without comments and literals, which may hold braces and code-like lines."""
    text = re.sub(r'R"(\w*)\((?:.|\n)*?\)\1"', '""', text)
    return re.sub(r'//[^\n]*|/\*(?:.|\n)*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])+\'', ' ', text)


def file_local_functions(path):
    """Names of the functions `path` declares in an anonymous namespace or as static."""
    names = set()
    depth = 0
    anonymous = []  # the brace depths outside each open anonymous namespace
    for line in strip(open(path, errors='ignore').read()).split('\n'):
        local = bool(anonymous) or line.startswith('static ')
        if local and re.match(r'[A-Za-z_]', line) and not DECLARATION.match(line):
            m = FUNCTION.match(line)
            if m and m.group(1) not in KEYWORDS and not m.group(1).isupper():
                names.add(m.group(1))
        for token in re.findall(r'\bnamespace\s*\{|[{}]', line):
            if token == '}':
                depth -= 1
                if anonymous and depth == anonymous[-1]:
                    anonymous.pop()
                continue
            if token != '{':
                anonymous.append(depth)
            depth += 1
    return names


def batches(build_dir, whole_targets):
    """{key: [source paths]} over the batches the build compiles, by batch file or, with
    whole_targets, by target."""
    roots = [os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src'), os.path.join(build_dir, 'gen')]
    out = collections.defaultdict(list)
    try:
        entries = json.load(open(os.path.join(build_dir, 'compile_commands.json')))
    except OSError:
        sys.exit('check-batches: %s has no compile_commands.json: configure it first' % build_dir)
    seen = set()
    for entry in entries:
        path = entry['file']
        if os.path.basename(os.path.dirname(path)) != 'batches' or path in seen:
            continue  # a batch that two targets compile counts once
        seen.add(path)
        target = re.sub(r'_\d+\.cpp$', '', os.path.basename(path))
        key = (os.path.dirname(os.path.dirname(path)), target) if whole_targets else (path,)
        for name in BATCH_INCLUDE.findall(open(path).read()):
            found = name if os.path.isabs(name) else next(
                (os.path.join(r, name) for r in roots if os.path.exists(os.path.join(r, name))), None)
            if found:
                out[key].append(os.path.normpath(found))
    return out


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build_dir = os.path.abspath(sys.argv[1])
    whole_targets = '--whole-targets' in sys.argv[2:]
    found = batches(build_dir, whole_targets)
    if not found:
        print('check-batches: %s compiles every source alone: nothing to check' % build_dir)
        return 0
    clashes = 0
    for key, sources in sorted(found.items()):
        owners = collections.defaultdict(list)
        for source in sources:
            for name in file_local_functions(source):
                owners[name].append(source)
        for name, where in sorted(owners.items()):
            if len(where) > 1:
                clashes += 1
                print('%s: file-local function %s in %s' % (os.path.relpath(key[0], build_dir), name,
                                                          ', '.join(os.path.relpath(w) for w in where)))
    if clashes:
        print('check-batches: %d file-local names meet in one batch; give each its own name, or share one '
              'definition' % clashes)
        return 1
    print('check-batches: %d batches, no file-local function name in two sources of one' % len(found))
    return 0


if __name__ == '__main__':
    sys.exit(main())
