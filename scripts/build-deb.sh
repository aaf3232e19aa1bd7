#!/usr/bin/env bash
# Builds the Debian package of Zelto from this tree with Debian's own tools
# (dpkg-buildpackage, debhelper) and checks it with lintian, installing the
# build dependencies that are missing. The package lands in build-deb/ (or
# the directory given), with the version of CMakeLists.txt.
# Usage: bash scripts/build-deb.sh [OUT_DIR]
# Install it with: sudo apt install ./build-deb/zelto_VERSION_ARCH.deb
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mkdir -p "${1:-build-deb}" && cd "${1:-build-deb}" && pwd)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
install_missing dpkg-dev build-essential lintian
# The build dependencies are those of debian/control.
if ! dpkg-checkbuilddeps 2>/dev/null; then
  echo "installing the build dependencies of debian/control" >&2
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  $sudo apt-get -o DPkg::Lock::Timeout=600 build-dep -y -qq --no-install-recommends ./ >/dev/null
fi

version=$(sed -n 's/^project(zelto VERSION \([^ ]*\).*/\1/p' CMakeLists.txt)
maintainer=$(sed -n 's/^Maintainer: //p' debian/control)
[ -n "$version" ] && [ -n "$maintainer" ]

# Build in a copy, so the checkout gets no build files; the changelog gives
# the package the project's version, dated by the last commit (so the same
# tree builds the same package).
src=$out/zelto-$version
rm -rf "$src"
mkdir -p "$src"
tar --exclude='./build*' --exclude=./.git --exclude=./.cache -cf - . | tar -xf - -C "$src"
when=$(git log -1 --format=%ct 2>/dev/null || date +%s)
cat >"$src/debian/changelog" <<EOF
zelto ($version) unstable; urgency=medium

  * Built from the source tree.

 -- $maintainer  $(date -R -u -d "@$when")
EOF

echo "building zelto $version in $src" >&2
jobs=$(nproc); [ "$jobs" -le 8 ] || jobs=8
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -b -us -uc >"$out/build.log" 2>&1) || {
  tail -40 "$out/build.log" >&2
  echo "dpkg-buildpackage failed: see $out/build.log" >&2
  exit 1
}
rm -rf "$src"
deb=$(ls "$out"/zelto_"$version"_*.deb)

echo "lintian:" >&2
# In a temporary directory of its own, which it does not always empty.
lintian_tmp=$(mktemp -d)
status=0
TMPDIR=$lintian_tmp lintian --fail-on error --display-info "$deb" >&2 || status=$?
rm -rf "$lintian_tmp"
[ "$status" -eq 0 ] || exit "$status"
echo "$deb"
