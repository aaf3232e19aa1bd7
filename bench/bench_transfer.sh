#!/usr/bin/env bash
# Builds zelto for release and times zelto import and export of 30,000
# boards in each format (see bench_transfer.py).
# Usage: bash bench/bench_transfer.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target zelto >/dev/null
echo "zelto $(git rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) CPUs"
exec nice python3 bench/bench_transfer.py build-bench/zelto
