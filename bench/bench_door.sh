#!/usr/bin/env bash
# Builds zelto for release and prints what many callers at once cost: 50 idle
# socket-door callers (CPU and memory) and 20 callers adding at once (entries
# lost, time per add).
# Usage: bash bench/bench_door.sh [BOARD_DIR]   (default: the sample board)
set -euo pipefail
cd "$(dirname "$0")/.."
board="${1:-board}"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target zelto >/dev/null
echo "zelto $(git rev-parse --short HEAD 2>/dev/null || echo '?') on ${board}, $(nproc) CPUs"
exec python3 bench/bench_door.py build-bench/zelto "$board"
