#!/usr/bin/env bash
# Builds zelto for release and prints what a caller costs: idle CPU, the Esc
# and Down-key latencies, peak memory and the bytes of one keypress.
# Usage: bash bench/bench_host.sh [BOARD_DIR]   (default: the sample board)
set -euo pipefail
cd "$(dirname "$0")/.."
board="${1:-board}"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target zelto >/dev/null
echo "zelto $(git rev-parse --short HEAD 2>/dev/null || echo '?') on ${board}, $(nproc) CPUs"
exec python3 bench/bench_host.py build-bench/zelto "$board"
