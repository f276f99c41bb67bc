#!/usr/bin/env python3
"""batch_plan.py over a small tree written here: a target's sources go in batches within
the memory budget, and a target whose compiles take more than the model expects
(its memory factor) gets smaller batches and a larger reservation at the memory gate;
a generated source compiles alone and reserves what the build says one takes."""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import batch_plan  # noqa: E402

# Every source about 1 KiB of its own and nothing else: a batch of n is expected to
# take about 100 + 100 n MiB, times the factor; the budget is 1000 MiB.
MODEL = {'lib': [100, 0, 0, 100, 0], 'test': [100, 0, 0, 100, 0]}


def planned(root, factor, generated_mib=None):
    """(batch sizes, the gate's reservation) for four sources under FACTOR, and a
    generated one (not written yet) where GENERATED_MIB is what one takes."""
    src = os.path.join(root, 'src', 'pkg')
    os.makedirs(src, exist_ok=True)
    sources = []
    for name in 'abcd':
        path = os.path.join(src, name + '.cpp')
        with open(path, 'w') as f:
            f.write('//' + 'x' * 1022 + '\n')
        sources.append(path)
    generated = [os.path.join(root, 'gen', 'pkg', 'records.cpp')] if generated_mib else []
    binary = os.path.join(root, 'build', '%s_%s' % (factor, generated_mib))
    settings = {'src_root': os.path.join(root, 'src'), 'gen_root': os.path.join(root, 'gen'),
                'batch_size': 16, 'batch_mib': 1000, 'generated_mib': generated_mib or 1000, 'model': MODEL,
                'launcher': ['gate', '{mib}', 'cc'], 'least_mib': 256, 'most_mib': 2048}
    target = {'name': 'tarn_pkg', 'source_dir': src, 'binary_dir': binary, 'memory_factor': factor,
              'kept': [], 'generated': generated, 'groups': [{'properties': {}, 'sources': sources + generated}]}
    out = batch_plan.plan(settings, [target])
    folder = os.path.join(binary, 'batches')
    names = os.listdir(folder) if os.path.isdir(folder) else []
    sizes = [open(os.path.join(folder, f)).read().count('#include') for f in names]
    alone = len(re.search(r'PROPERTY SOURCES (.*)', out).group(1).split()) - len(sizes)
    return sorted(sizes + [1] * alone), int(re.search(r'"gate" "(\d+)"', out).group(1))


def main():
    cases = [  # factor, what a generated source takes (none), batch sizes, reservation
        (1, None, [4], 500),
        (2, None, [1, 3], 800),
        (6, None, [1, 1, 1, 1], 1200),
        (1, 700, [1, 4], 700),
        (1, 300, [1, 4], 500),
        (6, 700, [1, 1, 1, 1, 1], 1200),
    ]
    failed = 0
    with tempfile.TemporaryDirectory() as root:
        for factor, generated_mib, sizes, mib in cases:
            got = planned(root, factor, generated_mib)
            if got != (sorted(sizes), mib):
                print('memory factor %s, generated %s MiB: got batches %s and %s MiB, want %s and %s' % (
                    factor, generated_mib, got[0], got[1], sizes, mib))
                failed += 1
    print('batch_plan: %d of %d cases failed' % (failed, len(cases)))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
