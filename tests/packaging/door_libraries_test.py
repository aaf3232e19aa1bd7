#!/usr/bin/env python3
"""The door's process maps only the libraries it calls: the installed zelto
(a release build, installed by install_test.sh) needs nothing but the
libraries of door-libraries.txt, and a door run on a board made from the
installed template maps nothing else, while the installed fetch helper is
the one to link libcurl and libzip.

  door_libraries_test.py WORK_DIR   (after install_test.sh)
"""

import fnmatch
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def allowed():
    with open(os.path.join(HERE, "door-libraries.txt")) as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def needed(binary):
    out = subprocess.run(["readelf", "-d", binary], check=True, capture_output=True, text=True).stdout
    return [line.split("[", 1)[1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line]


def soname(path):
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "(SONAME)" in line:
            return line.split("[", 1)[1].rstrip("]")
    return os.path.basename(path)


def mapped(pid):
    """The libraries mapped, by the names they are linked by."""
    paths = set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 6 and ".so" in os.path.basename(parts[5]):
                paths.add(parts[5])
    return {soname(path) for path in paths}


def refused(names, patterns):
    return sorted(n for n in names if not any(fnmatch.fnmatch(n, p) for p in patterns))


def main():
    root = os.path.join(sys.argv[1], "root")
    zelto = os.path.join(root, "usr/bin/zelto")
    helper = os.path.join(root, "usr/lib/zelto/zelto-fetch")
    patterns = allowed()
    failures = []

    bad = refused(needed(zelto), patterns)
    if bad:
        failures.append(f"zelto needs {', '.join(bad)}, which no door caller calls (tests/packaging/door-libraries.txt)")
    helper_needs = needed(helper)
    for library in ("libcurl.so.4", "libzip.so.4"):
        if library not in helper_needs:
            failures.append(f"zelto-fetch does not link {library}")

    work = tempfile.mkdtemp(prefix="zelto-door-libraries-")
    try:
        board = os.path.join(work, "board")
        subprocess.run([zelto, "init", "--from", os.path.join(root, "usr/share/zelto/board"), board],
                       check=True, stdout=subprocess.DEVNULL)
        door = subprocess.Popen([zelto, "--board", board, "--time-scale", "0", "--cp437"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # The opening and a few keys, then the maps while the door waits.
        ready, _, _ = select.select([door.stdout], [], [], 30)
        if not ready:
            failures.append("the door drew nothing in 30 s")
        door.stdin.write(b"\x1b[B\x1b[B\x1b[A")
        door.stdin.flush()
        time.sleep(0.5)
        maps = mapped(door.pid)
        door.communicate(input=b"\x1b", timeout=30)
        bad = refused(maps, patterns)
        if bad:
            failures.append(f"a door run maps {', '.join(bad)} (tests/packaging/door-libraries.txt)")
        print("a door run maps:", " ".join(sorted(maps)))
    finally:
        shutil.rmtree(work)

    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
