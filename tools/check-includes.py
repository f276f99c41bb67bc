#!/usr/bin/env python3
"""check-includes.py [ROOT]: fails on an include cycle between packages and on an
include edge between packages that CMake does not declare.

A package is a folder under ROOT/src whose CMakeLists.txt calls tarn_package(NAME ...)
(or tarn_protocol_package, which passes its lists on);
every file below it belongs to it, except below a folder with a CMakeLists.txt of its own.
An edge A -> B is an #include "B/..." in a file of A, and the file decides which of A's
lists must name tarn::B:
  - a header that other packages include (or that nothing includes yet): DEPS, since
    its includers see B through it;
  - a source of the library, or a header only the package itself includes: DEPS or
    PRIVATE_DEPS;
  - a test (*_test.cpp), a header only the package's tests include, or a file in a
    subfolder the library does not build (testing/, testdata/): any of DEPS, PRIVATE_DEPS,
    TEST_DEPS or a target_link_libraries in the same CMakeLists.txt.
Programs (a folder whose CMakeLists.txt links tarn:: targets without tarn_package), the
benchmarks and the fuzz targets (tarn_bench / tarn_fuzz NAME DEPS ... for NAME_bench.cpp
or NAME_fuzz.cpp, with the headers of their own folder that they include) must link
what they include. Cycles are looked for among the libraries' own edges (headers and
sources, not tests, which may reach up). Exit 0 when the tree is clean, 1 with a report.
"""
import os
import re
import sys

INCLUDE = re.compile(r'\s*#\s*include\s*"([^"]+)"')
SOURCE_EXT = ('.h', '.hpp', '.cpp', '.cc')
HEADER_EXT = ('.h', '.hpp')
LISTS = ('DEPS', 'PRIVATE_DEPS', 'TEST_DEPS')
# The commands that make a package, with the lists of tarn_package.
PACKAGE_COMMANDS = ('tarn_package', 'tarn_protocol_package')
# How far a file's includes are seen, lowest first, and the lists that may declare them.
TEST, PRIVATE, PUBLIC = 0, 1, 2
DECLARING = {PUBLIC: ('DEPS',), PRIVATE: ('DEPS', 'PRIVATE_DEPS'), TEST: LISTS + ('LINKED',)}
NEED = {PUBLIC: 'DEPS', PRIVATE: 'DEPS or PRIVATE_DEPS', TEST: 'any list'}


def strip_comments(text):
    return '\n'.join(line.split('#', 1)[0] for line in text.splitlines())


def calls(text, name):
    """The arguments of every call of the CMake command NAME, as token lists."""
    out = []
    for m in re.finditer(r'(?<![\w$])' + re.escape(name) + r'\s*\(', text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {'(': 1, ')': -1}.get(text[i], 0)
            i += 1
        out.append(text[m.end():i - 1].split())
    return out


def keyword_lists(tokens, keywords):
    lists, current = {k: [] for k in keywords}, None
    for t in tokens:
        if t in keywords:
            current = t
        elif current:
            lists[current].append(t)
    return lists


def tarn_targets(tokens):
    return {t[len('tarn::'):] for t in tokens if t.startswith('tarn::')}


class Unit:
    """What one CMake list declares: a package, a program, a benchmark or a fuzz target."""

    def __init__(self, name, is_package):
        self.name, self.is_package = name, is_package
        self.lists = {k: set() for k in LISTS + ('LINKED',)}

    def declares(self, target, level):
        return any(target in self.lists[k] for k in DECLARING[level])


class File:
    def __init__(self, path, unit, level):
        self.path, self.unit, self.level = path, unit, level
        self.includes = []  # (line, text, owning package or None, File or None)


class Tree:
    def __init__(self, root):
        self.root = root
        self.packages = {}  # folder under src/ -> Unit
        self.programs = {}  # folder under src/ -> Unit
        self.files = {}  # path from ROOT -> File
        self.read_lists()
        self.by_folder = sorted(self.packages, key=len, reverse=True)
        self.read_src()
        self.read_targets('bench', 'tarn_bench', '_bench')
        self.read_targets('fuzz', 'tarn_fuzz', '_fuzz')
        self.resolve()

    def read_lists(self):
        src = os.path.join(self.root, 'src')
        for d, _, names in os.walk(src):
            if 'CMakeLists.txt' not in names:
                continue
            rel = os.path.relpath(d, src)
            with open(os.path.join(d, 'CMakeLists.txt'), errors='replace') as f:
                text = strip_comments(f.read())
            linked = set()
            for args in calls(text, 'target_link_libraries'):
                linked |= tarn_targets(args)
            pkg = [args for cmd in PACKAGE_COMMANDS for args in calls(text, cmd) if args]
            unit = Unit(pkg[0][0] if pkg else rel, bool(pkg))
            if pkg:
                lists = keyword_lists(pkg[0][1:], LISTS + ('SOURCES',))
                for k in LISTS:
                    unit.lists[k] = tarn_targets(lists[k])
            unit.lists['LINKED'] = linked
            (self.packages if pkg else self.programs)[rel] = unit

    def owner(self, folder):
        """The package that owns a folder under src/, or None."""
        for f in self.by_folder:
            if folder == f or folder.startswith(f + '/'):
                return self.packages[f]
        return None

    def read_src(self):
        src = os.path.join(self.root, 'src')
        for d, _, names in os.walk(src):
            rel = os.path.relpath(d, src)
            listed = rel
            while listed not in self.packages and listed not in self.programs and listed not in ('', '.'):
                listed = os.path.dirname(listed)
            unit = self.packages.get(listed) or self.programs.get(listed)
            if unit is None:
                continue
            for name in sorted(names):
                if not name.endswith(SOURCE_EXT):
                    continue
                if not unit.is_package or rel != listed or name.endswith(('_test.cpp', '_test.h')):
                    level = TEST
                elif name.endswith(HEADER_EXT):
                    level = None  # decided by its includers
                else:
                    level = PRIVATE
                path = os.path.join('src', rel, name)
                self.files[path] = File(path, unit, level)

    def read_targets(self, folder, command, suffix):
        """Benchmarks or fuzz targets: a call in any FOLDER/*.cmake names NAME<suffix>.cpp's links."""
        d = os.path.join(self.root, folder)
        if not os.path.isdir(d):
            return
        for name in sorted(os.listdir(d)):
            if not name.endswith('.cmake'):
                continue
            with open(os.path.join(d, name), errors='replace') as f:
                text = strip_comments(f.read())
            for args in calls(text, command):
                if not args:
                    continue
                unit = Unit(f'{folder}/{args[0]}{suffix}', False)
                unit.lists['LINKED'] = tarn_targets(keyword_lists(args[1:], ('DEPS',))['DEPS'])
                self.add_local(os.path.join(folder, args[0] + suffix + '.cpp'), unit)

    def add_local(self, path, unit):
        """A target's source with the headers of its own folder it includes, checked as its own."""
        key = (path, unit.name)
        if key in self.files or not os.path.exists(os.path.join(self.root, path)):
            return
        self.files[key] = File(path, unit, TEST)
        for _, inc in include_lines(os.path.join(self.root, path)):
            if '/' not in inc:
                self.add_local(os.path.join(os.path.dirname(path), inc), unit)

    def resolve(self):
        for file in self.files.values():
            for n, inc in include_lines(os.path.join(self.root, file.path)):
                local = os.path.join(os.path.dirname(file.path), inc)
                target = self.files.get(os.path.join('src', inc)) or self.files.get(local)
                file.includes.append((n, inc, self.owner(os.path.dirname(inc)), target))
        # A header of a package's own folder is seen as far as its furthest includer
        # sees it: another unit sees it as public; nothing including it yet, too.
        own = {id(f): f for f in self.files.values() if f.level is None}
        included = {id(t) for f in self.files.values() for _, _, _, t in f.includes if t is not None}
        for f in own.values():
            f.level = TEST if id(f) in included else PUBLIC
        changed = True
        while changed:
            changed = False
            for file in self.files.values():
                for _, _, _, target in file.includes:
                    if target is None or id(target) not in own:
                        continue
                    want = PUBLIC if target.unit is not file.unit else file.level
                    if want > target.level:
                        target.level = want
                        changed = True


def include_lines(path):
    with open(path, errors='replace') as f:
        for n, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield n, m.group(1)


class Report:
    def __init__(self, tree):
        self.tree = tree
        self.undeclared = {}  # (unit, target, need) -> first "file:line includes X"
        self.edges = {}  # package -> {package: first "file:line includes X"}
        for file in sorted(tree.files.values(), key=lambda f: (f.path, f.unit.name)):
            for n, inc, target, _ in file.includes:
                if target is None or target is file.unit:
                    continue
                where = f'{file.path}:{n} includes "{inc}"'
                if not file.unit.declares(target.name, file.level):
                    self.undeclared.setdefault((file.unit.name, target.name, NEED[file.level]), where)
                if file.unit.is_package and file.level != TEST:
                    self.edges.setdefault(file.unit.name, {}).setdefault(target.name, where)

    def cycles(self):
        """Each strongly connected component of more than one package."""
        index, low, stack, on, out = {}, {}, [], set(), []

        def visit(v):
            index[v] = low[v] = len(index)
            stack.append(v)
            on.add(v)
            for w in sorted(self.edges.get(v, {})):
                if w not in index:
                    visit(w)
                    low[v] = min(low[v], low[w])
                elif w in on:
                    low[v] = min(low[v], index[w])
            if low[v] == index[v]:
                comp = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    comp.append(w)
                    if w == v:
                        break
                if len(comp) > 1:
                    out.append(sorted(comp))

        sys.setrecursionlimit(100000)
        for v in sorted(set(self.edges) | {w for e in self.edges.values() for w in e}):
            if v not in index:
                visit(v)
        return out

    def shortest_cycle(self, comp):
        """A shortest cycle through the component's first package."""
        start, members = comp[0], set(comp)
        prev, frontier = {start: None}, [start]
        while frontier:
            nxt = []
            for v in frontier:
                for w in sorted(self.edges.get(v, {})):
                    if w == start:
                        path = [v]
                        while prev[path[-1]] is not None:
                            path.append(prev[path[-1]])
                        return list(reversed(path)) + [start]
                    if w in members and w not in prev:
                        prev[w] = v
                        nxt.append(w)
            frontier = nxt
        return [start]

    def print(self):
        ok = True
        if self.undeclared:
            ok = False
            print(f'include edges that CMake does not declare: {len(self.undeclared)} '
                  '(A -> B: the lists of A one of which must name tarn::B)')
            for (a, b, need), where in sorted(self.undeclared.items()):
                print(f'  {a} -> {b}: {need}; {where}')
        comps = self.cycles()
        if comps:
            ok = False
            print(f'include cycles between packages: {len(comps)}')
            for comp in comps:
                path = self.shortest_cycle(comp)
                print(f'  {len(comp)} packages in one cycle: {" ".join(comp)}')
                print(f'  for one: {" -> ".join(path)}')
                for a, b in zip(path, path[1:]):
                    print(f'    {a} -> {b}: {self.edges[a][b]}')
        edges = sum(len(e) for e in self.edges.values())
        print(f'{len(self.tree.packages)} packages, {edges} include edges between their libraries: '
              f'{"ok" if ok else "failed"}')
        return ok


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    if len(sys.argv) > 2 or not os.path.isdir(os.path.join(root, 'src')):
        print(f'usage: check-includes.py [ROOT]: no src/ folder in {root}', file=sys.stderr)
        return 2
    return 0 if Report(Tree(root)).print() else 1


if __name__ == '__main__':
    sys.exit(main())
