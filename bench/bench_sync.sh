#!/usr/bin/env bash
# Builds zelto for release and times zelto sync of a 30,000-board list served
# on loopback, unsigned and signed with a pinned key (see bench_sync.py; the
# signed run needs minisign, from scripts/setup.sh --test).
# Usage: bash bench/bench_sync.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build.sh
heading
exec nice python3 bench/bench_sync.py "$zelto"
