#!/usr/bin/env bash
# Builds zelto for release and prints what its settings file costs a run: the
# CPU time from start to the list and out again with the sample zelto.ini, the
# same padded with comments to 64 KiB (the most a sound file may hold), and a
# 50 MB one (refused as damaged).
# Usage: bash bench/bench_settings.sh [OTHER_ZELTO ...]
#   (each other zelto binary, an older build say, is measured after this tree's)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build.sh
heading
exec nice python3 bench/bench_settings.py board "$zelto" "$@"
