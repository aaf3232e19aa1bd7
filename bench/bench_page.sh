#!/usr/bin/env bash
# Builds zelto for release and measures the HTML page of 30,000 boards: its
# size, and in headless Chromium how soon a search answers each keypress.
# Usage: bash bench/bench_page.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/build.sh
heading
exec nice /usr/bin/python3 bench/bench_page.py "$zelto"
