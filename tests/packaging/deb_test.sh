#!/usr/bin/env bash
# The Debian package: scripts/build-deb.sh builds it (lintian finding no
# error), dpkg-deb --contents lists the files of the install tree as Debian
# lays them out, its dependencies on the shared libraries zelto links were
# found by the tools, its maintainer scripts make the service's board and
# remove it on purge, and its zelto prints the project's version.
# Usage: deb_test.sh SOURCE_DIR WORK_DIR  (after install_test.sh)
set -euo pipefail
src=$1 work=$2
root=$work/root out=$work/deb
rm -rf "$out"

# Every library the top-level CMakeLists.txt looks for (pkg-config modules,
# CMake packages) comes from a package that debian/control's Build-Depends
# names, so the build dependencies that build-deb.sh installs on a fresh
# machine are enough.
builddeps=$(sed -n '/^Build-Depends:/,/^[A-Z][A-Za-z-]*:/p' "$src/debian/control" | grep -v '^Standards')
owner() { dpkg -S "$1" 2>/dev/null | head -1 | cut -d: -f1; }
needed=()
for module in $(sed -n 's/^pkg_check_modules([A-Z_]* REQUIRED IMPORTED_TARGET \([^ )]*\)).*/\1/p' "$src/CMakeLists.txt"); do
  needed+=("$(owner "$(pkg-config --variable=pcfiledir "$module")/$module.pc")")
done
for package in $(sed -n 's/^find_package(\([A-Za-z0-9_]*\) .*REQUIRED.*/\1/p' "$src/CMakeLists.txt"); do
  [ "$package" = PkgConfig ] && continue
  lower=$(tr '[:upper:]_' '[:lower:]-' <<<"$package")
  found=$(owner "*/${package}Config.cmake")
  [ -n "$found" ] || found=$(owner "*/${lower}-config.cmake")
  needed+=("$found")
done
echo "build dependencies of the libraries: ${needed[*]}"
for package in "${needed[@]}"; do
  [ -n "$package" ] && grep -qE "(^|[ ,])$package([ ,(]|\$)" <<<"$builddeps" ||
    { echo "not in debian/control's Build-Depends: ${package:-the package of a library}"; exit 1; }
done

deb=$(DEB_BUILD_OPTIONS=noautodbgsym bash "$src/scripts/build-deb.sh" "$out" 2>"$work/build-deb.err") ||
  { cat "$work/build-deb.err" >&2; exit 1; }
cat "$work/build-deb.err" >&2
# lintian, in what build-deb.sh showed of it: no spelling note in the binary.
if grep spelling-error-in-binary "$work/build-deb.err"; then echo "lintian finds a misspelling"; exit 1; fi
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
  echo usr/share/doc/zelto/copyright
  echo usr/share/lintian/overrides/zelto) | LC_ALL=C sort)
echo "package files:"
diff -u <(echo "$expected") \
        <(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort)

depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
grep -q 'libinih1' <<<"$depends"
grep -q 'libtelnet2' <<<"$depends"
grep -q 'libcurl4' <<<"$depends"
grep -q 'libzip4' <<<"$depends"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ]
# The maintainer scripts: the user made before its board, the board made
# with zelto init, and removed on purge only.
control=$out/control
dpkg-deb --control "$deb" "$control"
made_user=$(grep -n 'systemd-sysusers' "$control/postinst" | head -1 | cut -d: -f1)
made_board=$(grep -n '/usr/bin/zelto init --service --if-missing /var/lib/zelto' "$control/postinst" | cut -d: -f1)
[ -n "$made_user" ] && [ -n "$made_board" ] && [ "$made_user" -lt "$made_board" ]
grep -q '^if \[ "$1" = purge \]; then' "$control/postrm"
grep -q '^  rm -rf /var/lib/zelto$' "$control/postrm"
unpacked=$out/unpacked
dpkg-deb --extract "$deb" "$unpacked"
[ "$("$unpacked/usr/bin/zelto" --version)" = "zelto $version" ]
# Every file of the package that its man page names is there by that name
# (the documents dh_compress has compressed among them).
named=$(zcat "$unpacked/usr/share/man/man1/zelto.1.gz" | sed -n 's|^\.I \(/usr/[^ ]*\).*|\1|p' | sort -u)
[ -n "$named" ]
for path in $named; do
  [ -e "$unpacked$path" ] || { echo "the man page names $path, which the package lacks"; exit 1; }
done
echo "ok"
