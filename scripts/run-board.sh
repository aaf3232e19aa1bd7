#!/usr/bin/env bash
# Installs what is missing, builds zelto and opens the sample board in this
# terminal. It plays on a copy of board/ (build/board, or ZELTO_PLAY_DIR), so
# the shipped board stays as it is; --fresh throws the copy away and starts
# again from the shipped board. Other arguments go to zelto (for example
# --level 10).
set -euo pipefail
cd "$(dirname "$0")/.."
fresh=0
args=()
for arg in "$@"; do
  if [ "$arg" = --fresh ]; then fresh=1; else args+=("$arg"); fi
done
say() { echo "run-board: $*" >&2; }

bash scripts/setup.sh
if [ -x build/zelto ]; then
  cmake --build build -j"$(nproc)" --target zelto zelto-fetch >/dev/null
else
  say "building zelto in build/ (release build; the first time takes a minute or two)"
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF >/dev/null
  cmake --build build -j"$(nproc)" --target zelto zelto-fetch
fi

play="${ZELTO_PLAY_DIR:-build/board}"
if [ "$fresh" = 1 ] && [ -d "$play" ]; then
  rm -rf "$play"
  say "starting again from the shipped board"
fi
if [ ! -d "$play" ]; then
  cp -R board "$play"
  say "playing on $play, a copy of the sample board in board/"
fi
status=0
build/zelto --board "$play" "${args[@]}" || status=$?
say "your entries stay in $play; 'bash scripts/run-board.sh --fresh' starts again from the shipped board"
exit "$status"
