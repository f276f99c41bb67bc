#!/usr/bin/env bash
# tools/fix-includes.sh [BUILD_DIR]
# With BUILD_DIR (a build of this tree, such as build/release-tests), first
# deletes the includes that nothing in a source uses where the source compiles
# without them (tools/check-iwyu.py --fix --all: tens of CPU minutes). Then puts
# every file's include blocks in the house order (.clang-format), as
# tools/check-include-order.py checks. Running it again, on this tree or a
# newer one, changes only what is unused or out of order there.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -gt 0 ]]; then
  tools/check-iwyu.py "$1" --fix --all
fi
tools/check-include-order.py --fix
