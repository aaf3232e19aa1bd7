#!/usr/bin/env bash
# The Debian package: scripts/build-deb.sh builds it (lintian finding no
# error), dpkg-deb --contents lists the files of the install tree as Debian
# lays them out, its dependencies on the shared libraries zelto links were
# found by the tools, and its zelto prints the project's version.
# Usage: deb_test.sh SOURCE_DIR WORK_DIR  (after install_test.sh)
set -euo pipefail
src=$1 work=$2
root=$work/root out=$work/deb
rm -rf "$out"
deb=$(DEB_BUILD_OPTIONS=noautodbgsym bash "$src/scripts/build-deb.sh" "$out")
version=$(sed -n 's/^project(zelto VERSION \([^ ]*\).*/\1/p' "$src/CMakeLists.txt")
[ "$(basename "$deb")" = "zelto_${version}_$(dpkg --print-architecture).deb" ]

# The install tree's files as the package holds them: units where this
# release's systemd looks, man pages and the larger documents compressed,
# and Debian's changelog and copyright beside the README.
expected=$( (cd "$root" && find . -type f | sed 's|^\./||' | while read -r f; do
    case $f in
      usr/lib/systemd/system/*) echo "${f#usr/}" ;;
      usr/share/man/*) echo "$f.gz" ;;
      usr/share/doc/*.png) echo "$f" ;;
      usr/share/doc/*) if [ "$(stat -c %s "$f")" -gt 4096 ]; then echo "$f.gz"; else echo "$f"; fi ;;
      *) echo "$f" ;;
    esac
  done
  echo usr/share/doc/zelto/changelog.gz
  echo usr/share/doc/zelto/copyright) | LC_ALL=C sort)
echo "package files:"
diff -u <(echo "$expected") \
        <(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort)

depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
grep -q 'libinih1' <<<"$depends"
grep -q 'libtelnet2' <<<"$depends"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ]
unpacked=$out/unpacked
dpkg-deb --extract "$deb" "$unpacked"
[ "$("$unpacked/usr/bin/zelto" --version)" = "zelto $version" ]
echo "ok"
