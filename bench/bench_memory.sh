#!/usr/bin/env bash
# Builds zelto for release and prints what each door caller costs: one
# caller's private memory and mapped libraries after the opening and 20
# keys, the door's start, and 100 telnet callers at once (memory of all, key
# latency), see bench_memory.py.
# Usage: bash bench/bench_memory.sh [BOARD_DIR] [OTHER_ZELTO[:LD_PRELOAD] ...]
#   (default board: the sample board; each other zelto, an older build say,
#   gets a column beside this tree's)
set -euo pipefail
cd "$(dirname "$0")/.."
board="${1:-board}"
shift || true
source bench/build.sh
heading "$board"
exec nice python3 bench/bench_memory.py "$board" "$zelto" "$@"
