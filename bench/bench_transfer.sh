#!/usr/bin/env bash
# Builds zelto for release and times zelto import and export of 30,000
# boards in each format (see bench_transfer.py).
# Usage: bash bench/bench_transfer.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build.sh
heading
exec nice python3 bench/bench_transfer.py "$zelto"
