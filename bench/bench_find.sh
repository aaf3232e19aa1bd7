#!/usr/bin/env bash
# Builds zelto for release and times a find that matches nothing over the
# fullest list (32,767 entries): Enter to "Not found." on a local pty.
# Usage: bash bench/bench_find.sh [BOARD_DIR]   (default: the sample board)
set -euo pipefail
cd "$(dirname "$0")/.."
board="${1:-board}"
source bench/build.sh
heading "$board"
exec nice python3 bench/bench_find.py "$zelto" "$board"
