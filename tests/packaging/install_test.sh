#!/usr/bin/env bash
# The install tree: a release build of zelto installed under the prefix /usr
# into a DESTDIR holds every file it should, and the installed zelto runs a
# board that its zelto init made from the installed template: an entry added through the form lands
# in zelto.dat, and the run ends with the sign-off and status 0; the
# installed sysop commands find nothing wrong with the installed board and
# list the new entry last, and its zelto sync runs the installed fetch helper.
# Usage: install_test.sh SOURCE_DIR WORK_DIR  (leaves WORK_DIR/root for the
# man page and unit tests)
set -euo pipefail
src=$1 work=$2
build=$work/build root=$work/root
mkdir -p "$work"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j4 --target zelto zelto-fetch >/dev/null
rm -rf "$root"
DESTDIR="$root" cmake --install "$build" >/dev/null

echo "installed files:"
diff -u <(grep -v '^#' "$src/tests/packaging/installed-files.txt") \
        <(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)

zelto=$root/usr/bin/zelto
version=$(sed -n 's/^project(zelto VERSION \([^ ]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ]
echo "version: $version"
[ "$("$zelto" --version)" = "zelto $version" ]
grep -q "^\.TH ZELTO 1 .*\"zelto $version\"" "$root/usr/share/man/man1/zelto.1"
# The units run the installed command, and make the board with it.
grep -q '^ExecStart=/usr/bin/zelto ' "$root/usr/lib/systemd/system/zelto@.service"
grep -q '^ExecStartPre=.* /usr/bin/zelto init --service --if-missing /var/lib/zelto$' "$root/usr/lib/systemd/system/zelto@.service"
# The installed zelto init copies the installed template.
"$zelto" help init | grep -q '(/usr/share/zelto/board)'
grep -q '^ExecStart=/usr/bin/zelto sync --board /var/lib/zelto$' "$root/usr/lib/systemd/system/zelto-sync.service"
grep -q '^ExecStart=/usr/bin/zelto check --board /var/lib/zelto$' "$root/usr/lib/systemd/system/zelto-check.service"

echo "a run on the installed board:"
board=$work/board
rm -rf "$board"
"$zelto" init --from "$root/usr/share/zelto/board" "$board" >/dev/null
entries_before=$(( $(stat -c %s "$board/zelto.dat") / 640 ))
# On pipes every byte is a key: open the add form, confirm, fill the eight
# fields, then leave with Esc once the form is done.
out=$( (printf 'AYInstalled Board\rA. Sysop\rbbs.example:2323\r2\r33600\r1 GB\rFirst\rSecond\r'
        sleep 0.5; printf '\033'; sleep 1) |
      "$zelto" --board "$board" --time-scale 0 --cp437)
grep -q "Saving information" <<<"$out"
grep -q "Terminatin'" <<<"$out"
python3 - "$board/zelto.dat" "$entries_before" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
before = int(sys.argv[2])
records = [data[i:i + 640] for i in range(0, len(data), 640)]
live = [r for r in records if r[0] != 0]
fields = [live[-1][k * 80:(k + 1) * 80].split(b"\0")[0].decode("cp437") for k in range(8)]
assert len(live) == before + 1, (len(live), before)
assert fields == ["Installed Board", "A. Sysop", "bbs.example:2323", "1 GB", "2", "33600", "First", "Second"], fields
PY

echo "the sysop commands on it:"
"$zelto" doctor --board "$board"
"$zelto" list --board "$board" | tail -1 | grep -q "Installed Board *A. Sysop *bbs.example:2323"
# zelto sync runs the fetch helper installed beside it (found from the
# installed zelto's own folder, as in this staged tree).
printf '[{"name": "Followed Board", "number": "followed.example:23"}]\n' >"$work/followed.json"
"$zelto" sync --board "$board" --add "file://$work/followed.json" >/dev/null
env -u ZELTO_FETCH_HELPER "$zelto" sync --board "$board" | grep -q "^file://.*: 1 added"
"$zelto" list --board "$board" | tail -1 | grep -q "Followed Board"
echo "ok"
