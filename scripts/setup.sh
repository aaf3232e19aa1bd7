#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Zelto need,
# skipping those already present.
set -euo pipefail
packages=(cmake g++ make pkg-config libinih-dev libtelnet-dev libvterm-dev
          libgtest-dev libgmock-dev nlohmann-json3-dev socat telnet procps clang libclang-rt-dev
          man-db python3 build-essential dpkg-dev debhelper lintian libc-ares-dev
          libcurl4-openssl-dev libzip-dev zlib1g-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
