#!/usr/bin/env bash
# Builds zelto for release and times the commands that write and read the
# journal (sort, log, show, undo) on a list of 30,000 boards, each with its
# peak memory.
# Usage: bash bench/bench_journal.sh [ENTRIES]   (default: 30000)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build.sh
heading
exec nice python3 bench/bench_journal.py "$zelto" "${1:-30000}"
