#!/usr/bin/env bash
# Builds zelto for release and prints what a caller costs: wake-ups and CPU
# when idle and per key, the Esc and Down-key latencies, memory, and the bytes
# of the opening screen and of each moving key (see bench_host.py).
# Usage: bash bench/bench_host.sh [BOARD_DIR] [OTHER_ZELTO ...]
#   (default board: the sample board; each other zelto binary, an older build
#   say, gets a column of its own beside this tree's)
set -euo pipefail
cd "$(dirname "$0")/.."
board="${1:-board}"
shift || true
source bench/build.sh
heading "$board"
exec nice python3 bench/bench_host.py "$board" "$zelto" "$@"
