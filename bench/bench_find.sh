#!/usr/bin/env bash
# Builds zelto for release and times a find that matches nothing over the
# fullest list (32,767 entries): Enter to "Not found." on a local pty.
# Usage: bash bench/bench_find.sh [BOARD_DIR]   (default: the sample board)
set -euo pipefail
cd "$(dirname "$0")/.."
board="${1:-board}"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target zelto >/dev/null
echo "zelto $(git rev-parse --short HEAD 2>/dev/null || echo '?') on ${board}, $(nproc) CPUs"
exec nice python3 bench/bench_find.py build-bench/zelto "$board"
