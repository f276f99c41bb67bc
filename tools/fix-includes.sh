#!/usr/bin/env bash
# Puts every file's include blocks in the house order (.clang-format), as
# tools/check-include-order.py then checks. Running it again, on this tree or a
# newer one, changes only what is out of order there.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/check-include-order.py --fix
