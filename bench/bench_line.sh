#!/usr/bin/env bash
# Builds zelto for release and prints what a caller on a slow line waits for
# (bytes and seconds of the opening screen with either wipe, Down, Up, PgDn,
# and keys typed faster than the line), at 2400 and 9600 bps through a
# throttling relay and unthrottled, with scrolling off and on.
# Usage: bash bench/bench_line.sh [OLD_ZELTO] [bench_line.py options]
#   (OLD_ZELTO: an older build, measured beside this tree's)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build.sh
before=()
if [[ $# -gt 0 && $1 != --* ]]; then before=(--before "$1"); shift; fi
heading
exec python3 bench/bench_line.py "$zelto" "${before[@]}" "$@"
