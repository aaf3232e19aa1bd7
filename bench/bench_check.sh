#!/usr/bin/env bash
# Builds zelto for release and times `zelto check` over 1,000 entries against
# listeners on loopback, a tenth of them silent: wall time, CPU time and peak
# memory, with the default --jobs and with enough jobs for every silent one.
# Usage: bash bench/bench_check.sh [TIMEOUT_SECONDS]   (default: 5)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build.sh
heading
exec nice python3 bench/bench_check.py "$zelto" "${1:-5}"
