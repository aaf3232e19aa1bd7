#!/usr/bin/env bash
# Installs the Debian packages Zelto needs, skipping those already present:
# with no argument what building and running it needs (scripts/run-board.sh),
# with --test also what the tests, the fuzz targets and the packaging checks
# need (scripts/test.sh). apt waits for a lock another apt holds.
set -euo pipefail
# Building and running zelto.
build=(cmake g++ make pkg-config libinih-dev libtelnet-dev libc-ares-dev nlohmann-json3-dev
       libcurl4-openssl-dev libzip-dev libsodium-dev telnet)
# The tests, the fuzz targets, the Debian package and the page tests.
test=(libvterm-dev libgtest-dev libgmock-dev socat procps zlib1g-dev clang libclang-rt-dev
      man-db python3 build-essential dpkg-dev debhelper lintian
      chromium chromium-driver python3-selenium tidy python3-html5lib minisign)
packages=("${build[@]}")
[ "${1:-}" = --test ] && packages+=("${test[@]}")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
lock=(-o DPkg::Lock::Timeout=600)
$sudo apt-get "${lock[@]}" update -qq
$sudo apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
