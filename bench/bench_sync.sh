#!/usr/bin/env bash
# Builds zelto for release and times zelto sync of a 30,000-board list served
# on loopback (see bench_sync.py).
# Usage: bash bench/bench_sync.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build.sh
heading
exec nice python3 bench/bench_sync.py "$zelto"
