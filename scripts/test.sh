#!/usr/bin/env bash
# Installs what is missing, builds with sanitizers and runs every test, then
# each fuzz target for a short fixed number of runs. Arguments go to ctest
# (and then the fuzz runs are left out).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DZELTO_SANITIZE=ON >/dev/null
cmake --build build-test -j"$(nproc)"
(cd build-test && ctest --output-on-failure -j"$(nproc)" "$@")
[ $# -gt 0 ] || bash scripts/fuzz.sh
