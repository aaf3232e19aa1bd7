#!/usr/bin/env bash
# Builds zelto for release and times `zelto check` over 1,000 entries against
# listeners on loopback, a tenth of them silent: wall time, CPU time and peak
# memory, with the default --jobs and with enough jobs for every silent one.
# Usage: bash bench/bench_check.sh [TIMEOUT_SECONDS]   (default: 5)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target zelto >/dev/null
echo "zelto $(git rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) CPUs"
exec nice python3 bench/bench_check.py build-bench/zelto "${1:-5}"
