#!/usr/bin/env bash
# Builds zelto for release and prints what many callers at once cost: 200 idle
# telnet callers (CPU, wake-ups), 50 callers' memory (private, PSS) and 20
# callers adding at once (entries lost, time per add).
# Usage: bash bench/bench_door.sh [BOARD_DIR] [OTHER_ZELTO ...]
#   (default board: the sample board; each other zelto binary, an older build
#   say, is measured after this tree's)
set -euo pipefail
cd "$(dirname "$0")/.."
board="${1:-board}"
shift || true
source bench/build.sh
heading "$board"
exec nice python3 bench/bench_door.py "$board" "$zelto" "$@"
