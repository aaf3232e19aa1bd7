#!/usr/bin/env bash
# Builds zelto for release and measures the HTML page of 30,000 boards: its
# size, and in headless Chromium how soon a search answers each keypress.
# Usage: bash bench/bench_page.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target zelto >/dev/null
echo "zelto $(git rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) CPUs"
exec nice /usr/bin/python3 bench/bench_page.py build-bench/zelto
