#!/usr/bin/env bash
# Builds zelto for release and kills its commands and door callers at random
# moments, RUNS times (default 1000), counting the runs that lost or doubled
# an entry (goal: none). Not part of the tests: it takes minutes.
# Usage: bash scripts/crash-soak.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build.sh
exec nice python3 scripts/crash_soak.py "$zelto" "${1:-1000}"
