#!/usr/bin/env bash
# Builds zelto for release and times zelto sync of a 30,000-board list served
# on loopback, unsigned and signed with a pinned key (see bench_sync.py; the
# signed run needs minisign, from scripts/setup.sh --test).
# Usage: bash bench/bench_sync.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target zelto >/dev/null
echo "zelto $(git rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) CPUs"
exec nice python3 bench/bench_sync.py build-bench/zelto
