#!/usr/bin/env bash
# Builds zelto for release and prints what a key and an add cost: system
# calls per Down, CPU per key with 1, 10 and 50 callers typing, an add alone
# at 32,767 entries and 20 callers adding at once at 32,000.
# Usage: bash bench/bench_keys.sh [BOARD_DIR] [OTHER_ZELTO ...]
#   (default board: the sample board; each other zelto binary, an older build
#   say, is measured after this tree's)
set -euo pipefail
cd "$(dirname "$0")/.."
board="${1:-board}"
shift || true
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF >/dev/null
cmake --build build-bench -j4 --target zelto >/dev/null
echo "zelto $(git rev-parse --short HEAD 2>/dev/null || echo '?') on ${board}, $(nproc) CPUs"
exec nice python3 bench/bench_keys.py "$board" build-bench/zelto "$@"
