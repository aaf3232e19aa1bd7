#!/usr/bin/env bash
# The installed systemd units: systemd-analyze verify finds nothing to say
# about them (their commands and man page taken from the install tree), the
# service's sandbox rates at most 1.0 on systemd-analyze security, and the
# sysusers file makes the zelto user. Skipped where systemd-analyze is
# missing.
# Usage: units_test.sh WORK_DIR  (after install_test.sh)
set -euo pipefail
root=$1/root
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze not found: the units are not verified"
  exit 77
fi
units=$(mktemp -d)
trap 'rm -rf "$units"' EXIT
# verify checks that the commands exist: point them into the install tree.
units_list="zelto.socket zelto@.service zelto-sync.service zelto-sync.timer zelto-check.service zelto-check.timer"
for unit in $units_list; do
  sed -e "s|/usr/bin/zelto|$root/usr/bin/zelto|g" -e "s|/usr/share/zelto/|$root/usr/share/zelto/|g" \
    "$root/usr/lib/systemd/system/$unit" >"$units/$unit"
done
said=$(cd "$units" && MANPATH=$root/usr/share/man systemd-analyze verify $(printf './%s ' $units_list) 2>&1) || {
  echo "$said"; exit 1; }
if [ -n "$said" ]; then echo "systemd-analyze verify: $said"; exit 1; fi
echo "verify: clean"

(cd "$units" && systemd-analyze security --offline=yes --threshold=10 ./zelto@.service) | tail -1
mkdir -p "$units/sysroot/etc"
systemd-sysusers --root="$units/sysroot" "$root/usr/lib/sysusers.d/zelto.conf" 2>/dev/null
grep -q '^zelto:x:[0-9]*:[0-9]*:.*:/var/lib/zelto:/usr/sbin/nologin$' "$units/sysroot/etc/passwd"
echo "ok"
