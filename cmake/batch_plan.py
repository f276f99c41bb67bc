#!/usr/bin/env python3
"""Plans the batches of cmake/batch.cmake: batch_plan.py PLAN_JSON OUT_CMAKE.

PLAN_JSON holds the build's settings and, per target, its groups of sources
that may share a batch (same source properties). A batch takes sources of a
group in order while it holds at most the batch size and the memory its
compile is expected to take stays within the budget. That expectation is a
measured line over three weights, in KiB of text: the files of ours the
batch parses, each counted once (its sources and every header of ours they
include, the generated protocol headers estimated from their descriptions),
apart from the headers of testing/ folders, the fakes and fixtures whose
inline code every test source generates again, and the sources' own text.
Generated sources compile alone: their code instantiates the codec for every
record they declare, which their size does not show; each is expected to take
what the build measured the heaviest of them to take (generated_mib).

Writes each batch file, only when its text changes, and OUT_CMAKE: the
commands that give each target its batches and, when its compiles wait at
the memory gate, a reservation for what the heaviest of them is expected to
take."""
import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# A generated header is about this many times the size of its description.
GENERATED_PER_DESCRIPTION = 6


class Weights:
    def __init__(self, src_root):
        self.src_root = src_root
        self.closures = {}
        self.sizes = {}
        self.edges = {}

    def resolve(self, name, here):
        for root in (here, self.src_root):
            path = os.path.normpath(os.path.join(root, name))
            if os.path.isfile(path):
                return path
        # A generated header, which the build writes later: its description stands for it.
        m = re.match(r'protocol/(\w+)/(\w+)\.h$', name)
        if m:
            desc = os.path.join(self.src_root, 'protocol', m.group(1), m.group(2) + '.desc')
            if os.path.isfile(desc):
                return desc
            package = os.path.join(self.src_root, 'protocol', m.group(1))
            if os.path.isdir(package):  # the package's header of every header
                return package
        return None

    def size(self, path):
        if path not in self.sizes:
            if os.path.isdir(path):
                self.sizes[path] = 0
            elif path.endswith('.desc'):
                self.sizes[path] = GENERATED_PER_DESCRIPTION * os.path.getsize(path)
            else:
                self.sizes[path] = os.path.getsize(path)
        return self.sizes[path]

    def includes(self, path):
        if path not in self.edges:
            self.edges[path] = self.read_includes(path)
        return self.edges[path]

    def read_includes(self, path):
        if os.path.isdir(path):  # a package's every generated header
            return [os.path.join(path, f) for f in sorted(os.listdir(path)) if f.endswith('.desc')]
        if path.endswith('.desc'):
            # Every generated header includes the package's other headers it names, the
            # hand-written ones its description lists, and what the generated code uses.
            text = open(path, errors='ignore').read()
            package = os.path.dirname(path)
            names = ['base/context.h', 'base/format.h', 'base/result.h', 'codec/record.h', 'rpc/protocol.h']
            for line in re.findall(r'^include (.*)$', text, re.M):
                names += ['protocol/%s/%s' % (os.path.basename(package), h) for h in line.split()]
            found = [self.resolve(n, package) for n in names]
            return [f for f in found if f] + [os.path.join(package, f) for f in sorted(os.listdir(package))
                                              if f.endswith('.desc') and os.path.join(package, f) != path]
        text = open(path, errors='ignore').read()
        found = [self.resolve(n, os.path.dirname(path)) for n in INCLUDE.findall(text)]
        return [f for f in found if f]

    def closure(self, path):
        """Every file of ours a compile of `path` reads, `path` included."""
        if path in self.closures:
            return self.closures[path]
        seen = set()
        stack = [path]
        while stack:
            p = stack.pop()
            if p in seen:
                continue
            seen.add(p)
            if p in self.closures:
                seen |= self.closures[p]
                continue
            stack.extend(self.includes(p))
        self.closures[path] = frozenset(seen)
        return self.closures[path]


def include_name(source, roots):
    """How a batch file names `source`: below an include folder when that finds no other
    file first, else by its absolute path."""
    for i, root in enumerate(roots):
        rel = os.path.relpath(source, root)
        if not rel.startswith('..') and not any(os.path.exists(os.path.join(r, rel)) for r in roots[:i]):
            return rel
    return source


def write_if_changed(path, text):
    try:
        if open(path).read() == text:
            return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)


def cmake_quote(value):
    return '"%s"' % value.replace('\\', '\\\\').replace('"', '\\"').replace('$', '\\$')


def expected_mib(model, weights, files, sources):
    """The memory a compile of `sources`, which parses `files`, is expected to take."""
    kind = 'test' if any(s.endswith('_test.cpp') or '/testing/' in s for s in sources) else 'lib'
    base, per_header_kib, per_testing_kib, per_source_kib, spread = model[kind]
    testing = sum(weights.size(f) for f in files if '/testing/' in f) / 1024
    headers = sum(weights.size(f) for f in files) / 1024 - testing
    own = sum(weights.size(s) for s in sources) / 1024
    return base + per_header_kib * headers + per_testing_kib * testing + per_source_kib * own + spread


def scaled(model, factor):
    """MODEL for a target whose compiles take FACTOR times what the line expects."""
    return {kind: [w * factor for w in line] for kind, line in model.items()}


def split(sources, weights, model, size_limit, budget):
    """`sources` in order, as batches within the limits, and the heaviest compile expected."""
    batches, current, files, heaviest = [], [], set(), 0
    for source in sources:
        closure = weights.closure(source)
        joined = files | closure
        expected = expected_mib(model, weights, joined, current + [source])
        if current and (len(current) >= size_limit or expected > budget):
            batches.append(current)
            current, joined = [], set(closure)
            expected = expected_mib(model, weights, joined, [source])
        current.append(source)
        files = joined
        heaviest = max(heaviest, expected)
    if current:
        batches.append(current)
    return batches, heaviest


def write_batches(target, batches, roots):
    """The batch files of `target`, written; those of an earlier plan that no longer
    serve are removed."""
    folder = os.path.join(target['binary_dir'], 'batches')
    paths = []
    for index, sources in enumerate(batches, 1):
        path = os.path.join(folder, '%s_%d.cpp' % (target['name'], index))
        text = '// Sources of %s compiled as one (cmake/batch.cmake).\n' % target['name']
        text += ''.join('#include "%s"\n' % include_name(s, roots) for s in sources)
        write_if_changed(path, text)
        paths.append(path)
    stale = re.compile(r'%s_(\d+)\.cpp$' % re.escape(target['name']))
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        m = stale.match(name)
        if m and int(m.group(1)) > len(batches):
            os.remove(os.path.join(folder, name))
    return paths


def plan(settings, targets):
    weights = Weights(settings['src_root'])
    roots = [settings['src_root'], settings['gen_root']]
    out = []
    for t in targets:
        model = scaled(settings['model'], t.get('memory_factor', 1))
        # Sources that compile alone: those kept out of batches, and generated ones,
        # which do not exist yet and whose compile their text does not show.
        alone = list(t['kept'])
        heaviest = max([expected_mib(model, weights, weights.closure(s), [s]) for s in alone
                        if s.endswith('.cpp') and os.path.exists(s)] + [0])
        batched = []
        for group in t['groups']:
            present = []
            for source in group['sources']:
                if source in t['generated'] or not os.path.exists(source):
                    alone.append(source)
                    heaviest = max(heaviest, settings['generated_mib'])
                else:
                    present.append(source)
            batches, most = split(present, weights, model, settings['batch_size'], settings['batch_mib'])
            heaviest = max(heaviest, most)
            alone += [b[0] for b in batches if len(b) == 1]
            batched += [(b, group['properties']) for b in batches if len(b) > 1]
        paths = write_batches(t, [b for b, _ in batched], roots)
        lines = []
        for path, (_, properties) in zip(paths, batched):
            if properties:
                lines.append('set_source_files_properties(%s DIRECTORY %s PROPERTIES %s)' % (
                    cmake_quote(path), cmake_quote(t['source_dir']),
                    ' '.join('%s %s' % (k, cmake_quote(v)) for k, v in sorted(properties.items()))))
        lines.append('set_property(TARGET %s PROPERTY SOURCES %s)' % (
            t['name'], ' '.join(cmake_quote(s) for s in alone + paths)))
        if settings['launcher']:
            mib = int(min(max(heaviest, settings['least_mib']), settings['most_mib']))
            lines.append('set_property(TARGET %s PROPERTY CXX_COMPILER_LAUNCHER %s)' % (
                t['name'], ' '.join(cmake_quote(str(mib) if a == '{mib}' else a) for a in settings['launcher'])))
        out.append('\n'.join(lines))
    return '\n'.join(out) + '\n'


def main():
    request = json.load(open(sys.argv[1]))
    write_if_changed(sys.argv[2], plan(request['settings'], request['targets']))


if __name__ == '__main__':
    main()
