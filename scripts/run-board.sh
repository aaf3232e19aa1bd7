#!/usr/bin/env bash
# Installs what is missing, builds zelto and opens the sample board in this
# terminal. Extra arguments go to zelto (for example --level 10).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target zelto >/dev/null
# Work on a copy, so the sample board in the checkout stays as shipped.
play="${ZELTO_PLAY_DIR:-build/board}"
[ -d "$play" ] || cp -r board "$play"
exec build/zelto --board "$play" "$@"
