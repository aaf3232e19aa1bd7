#!/usr/bin/env bash
# Builds zelto for release and times the commands that write and read the
# journal (sort, log, show, undo) on a list of 30,000 boards, each with its
# peak memory.
# Usage: bash bench/bench_journal.sh [ENTRIES]   (default: 30000)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target zelto >/dev/null
echo "zelto $(git rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) CPUs"
exec nice python3 bench/bench_journal.py build-bench/zelto "${1:-30000}"
