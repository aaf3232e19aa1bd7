#!/usr/bin/env bash
# What scripts/setup.sh installs: run-board.sh installs the build list alone,
# which holds every build dependency of debian/control and none of the
# tests' tools; test.sh installs the test list too; every apt-get of the
# scripts waits for another apt's lock.
# Usage: setup_test.sh SOURCE_DIR
set -euo pipefail
src=$1
eval "$(sed -n '/^build=(/,/)$/p;/^test=(/,/)$/p' "$src/scripts/setup.sh")"
[ ${#build[@]} -gt 0 ] && [ ${#test[@]} -gt 0 ]
has() { local p=$1; shift; for q in "$@"; do [ "$q" = "$p" ] && return 0; done; return 1; }

for p in $(sed -n '/^Build-Depends:/,/^[A-Z][A-Za-z-]*:/p' "$src/debian/control" | grep -v '^Standards' |
           sed 's/^Build-Depends://; s/([^)]*)//g; s/,/ /g'); do
  case $p in debhelper-compat | dh-sequence-*) continue ;; esac
  has "$p" "${build[@]}" || { echo "debian/control builds with $p, which setup.sh's build list lacks"; exit 1; }
done
for p in clang libclang-rt-dev lintian debhelper libgtest-dev libgmock-dev chromium; do
  has "$p" "${test[@]}" || { echo "setup.sh's test list lacks $p"; exit 1; }
  has "$p" "${build[@]}" && { echo "$p is for the tests, not for building and playing"; exit 1; }
done
grep -q '^bash scripts/setup.sh$' "$src/scripts/run-board.sh"
grep -q '^bash scripts/setup.sh --test$' "$src/scripts/test.sh"
if grep -n 'apt-get' "$src"/scripts/*.sh | grep -v 'DPkg::Lock::Timeout\|lock\[@\]' | grep -v '^[^:]*:[0-9]*: *#'; then
  echo "an apt-get above does not wait for the lock"
  exit 1
fi
echo "ok"
