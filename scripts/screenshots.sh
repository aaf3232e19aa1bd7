#!/usr/bin/env bash
# Redraws the README's screenshots (docs/screenshots/*.png) from a real run of
# zelto on the sample board: the tests' terminal emulator plays a short visit
# (the list, its help, a find, an entry in full, the add form, the sign-off),
# writes each screen as an ANSI file, and ansilove draws it in the VGA font;
# then headless Chromium takes the HTML page of the sample board's list at a
# desktop's width and at a phone's. Run it again whenever a screen, the
# page or the sample board changes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
if ! command -v ansilove >/dev/null; then
  echo "installing: ansilove" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends ansilove >/dev/null ||
    { $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends ansilove >/dev/null; }
fi
# The test build holds the terminal emulator the player is made of.
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DZELTO_SANITIZE=ON >/dev/null
cmake --build build-test -j"$(nproc)" --target zelto zelto_screenshots >/dev/null

ans=$(mktemp -d)
trap 'rm -rf "$ans"' EXIT
build-test/tests/zelto_screenshots "$ans" >/dev/null
mkdir -p docs/screenshots
for screen in list help find detail add signoff; do
  # -b 9: the ninth pixel column of the VGA text mode, so frames join up.
  ansilove -q -b 9 -o "docs/screenshots/$screen.png" "$ans/$screen.ans"
  echo "docs/screenshots/$screen.png"
done
/usr/bin/python3 tests/web/page_screenshots.py build-test/zelto docs/screenshots
