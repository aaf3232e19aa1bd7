#!/usr/bin/env python3
"""What each door caller costs the machine, as the libraries zelto maps decide.

  bench_memory.py BOARD ZELTO[:LD_PRELOAD] [ZELTO[:LD_PRELOAD] ...]

One column per binary (an older build beside this tree's; ":LIB" runs that
binary with LIB preloaded, to price a library before it is linked):
  - one telnet caller on a socket door after the opening and 20 keys:
    private dirty memory (Private_Dirty of smaps_rollup, goal <= 512 KiB),
    private in all (Private_Clean + Private_Dirty), PSS, and the shared
    libraries its process maps
  - the door's start: from the exec to the first byte of the opening on
    standard output (a standard-I/O door), the median and 90th of 30 runs
  - 100 telnet callers at once on one board: their private memory and PSS
    all together, and the time from a key to its whole redraw on the
    caller's side while all 100 press a key at the same moment (20 rounds)
Figures only: nothing here fails on a figure.
"""

import contextlib
import os
import select
import shutil
import statistics
import subprocess
import sys
import time

from bench_door import Door, copy_board, drain_until_quiet

KEYS = 20
ALONE = 5
START_RUNS = 30
MANY_CALLERS = 100
ROUNDS = 20
DOWN = b"\x1b[B"
UP = b"\x1b[A"


def rollup(pid):
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("Private_Clean", "Private_Dirty", "Pss", "Rss", "AnonHugePages"):
                values[key] = int(rest.split()[0])
    values["Private"] = values["Private_Clean"] + values["Private_Dirty"]
    return values


def libraries(pid):
    found = set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 6 and ".so" in os.path.basename(parts[5]):
                found.add(os.path.basename(parts[5]))
    return sorted(found)


@contextlib.contextmanager
def preloading(spec):
    """The binary, with LD_PRELOAD in the environment the doors inherit
    while it runs when the binary's argument names a library (ZELTO:LIB)."""
    binary, _, preload = spec.partition(":")
    if preload:
        os.environ["LD_PRELOAD"] = preload
    try:
        yield binary
    finally:
        os.environ.pop("LD_PRELOAD", None)


def quiet(caller, span=0.3, limit=10.0):
    """Reads until the caller has been sent nothing for span seconds."""
    got = 0
    end = time.monotonic() + limit
    while time.monotonic() < end:
        ready, _, _ = select.select([caller], [], [], span)
        if not ready:
            break
        data = caller.recv(65536)
        if not data:
            break
        got += len(data)
    return got


def one_caller(binary, board):
    """ALONE callers one after another, each alone on the board (so every
    page it maps is its own), measured after the opening and KEYS keys."""
    runs = []
    for _ in range(ALONE):
        work, copy = copy_board(board)
        door = Door(binary, copy, "--idle-timeout", "0", "--time-scale", "0")
        caller = door.call()
        quiet(caller, 1.0)
        for n in range(KEYS):
            caller.sendall(DOWN if n % 3 != 2 else UP)
            quiet(caller, 0.05)
        quiet(caller, 0.5)
        pid = door.processes[0].pid
        runs.append(rollup(pid))
        libs = libraries(pid)
        caller.close()
        door.wait_all()
        shutil.rmtree(work)
    dirty = sorted(m["Private_Dirty"] for m in runs)
    # A transparent huge page, when the kernel hands one out, is 2 MiB of
    # one run's figure that says nothing of zelto: told apart.
    huge = sorted(m["AnonHugePages"] for m in runs)
    middle = runs[[m["Private_Dirty"] for m in runs].index(dirty[len(dirty) // 2])]
    return [
        (f"one caller after the opening and {KEYS} keys: private dirty",
         f"median {dirty[len(dirty) // 2]} KiB (min {dirty[0]}, max {dirty[-1]}, {ALONE} runs)"),
        ("  of it in huge pages (THP), min and max", f"{huge[0]}, {huge[-1]} KiB"),
        ("  private in all, PSS, RSS (median run)",
         f"{middle['Private']}, {middle['Pss']}, {middle['Rss']} KiB"),
        ("  shared libraries mapped", f"{len(libs)}"),
        ("  which", " ".join(l.split(".so")[0] for l in libs)),
    ]


def door_start(binary, board):
    work, copy = copy_board(board)
    times = []
    for _ in range(START_RUNS):
        start = time.perf_counter()
        process = subprocess.Popen([binary, "--board", copy, "--time-scale", "0"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        first = process.stdout.read(1)
        taken = time.perf_counter() - start
        process.stdin.write(b"\x1b")
        process.stdin.close()
        process.stdout.read()
        process.wait()
        if first:
            times.append(taken * 1000)
    shutil.rmtree(work)
    times.sort()
    return [("door start, exec to the opening's first byte",
             f"median {statistics.median(times):.2f} ms, 90th {times[int(len(times) * 0.9)]:.2f} ms")]


def many_callers(binary, board):
    work, copy = copy_board(board)
    door = Door(binary, copy, "--idle-timeout", "0", "--time-scale", "0")
    callers = [door.call() for _ in range(MANY_CALLERS)]
    drain_until_quiet(callers, quiet=2.0)
    # What a Down and an Up redraw, counted once for each caller.
    sizes = []
    for c in callers:
        c.sendall(DOWN)
    down = [quiet(c, 0.3) for c in callers]
    for c in callers:
        c.sendall(UP)
    up = [quiet(c, 0.3) for c in callers]
    sizes = list(zip(down, up))
    times = []
    for r in range(ROUNDS):
        which = r % 2
        key = (DOWN, UP)[which]
        left = {c.fileno(): [c, sizes[i][which], 0] for i, c in enumerate(callers) if sizes[i][which] > 0}
        sent = {}
        for c in callers:
            if c.fileno() in left:
                sent[c.fileno()] = time.perf_counter()
                c.sendall(key)
        end = time.monotonic() + 10.0
        while left and time.monotonic() < end:
            ready, _, _ = select.select([v[0] for v in left.values()], [], [], 1.0)
            for c in ready:
                data = c.recv(65536)
                entry = left[c.fileno()]
                entry[2] += len(data)
                if not data or entry[2] >= entry[1]:
                    times.append((time.perf_counter() - sent[c.fileno()]) * 1000)
                    del left[c.fileno()]
        drain_until_quiet(callers, quiet=0.2)
    memory = [rollup(p.pid) for p in door.processes]
    for c in callers:
        c.close()
    door.wait_all()
    shutil.rmtree(work)
    times.sort()
    rows = [
        (f"{MANY_CALLERS} callers at once: private memory of all", f"{sum(m['Private'] for m in memory) / 1024:.1f} MiB"
         f" ({statistics.median(m['Private'] for m in memory):.0f} KiB each)"),
        ("  private dirty of all", f"{sum(m['Private_Dirty'] for m in memory) / 1024:.1f} MiB"
         f" ({statistics.median(m['Private_Dirty'] for m in memory):.0f} KiB each)"),
        ("  PSS of all", f"{sum(m['Pss'] for m in memory) / 1024:.1f} MiB"),
    ]
    if times:
        rows.append((f"  key to whole redraw, all pressing at once ({len(times)} keys)",
                     f"p50 {times[len(times) // 2]:.2f} ms, p99 {times[int(len(times) * 0.99)]:.2f} ms"))
    return rows


def label(spec):
    binary, _, preload = spec.partition(":")
    text = os.path.join(os.path.basename(os.path.dirname(binary)), os.path.basename(binary))
    return text + (" + " + os.path.basename(preload) if preload else "")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    board = os.path.abspath(sys.argv[1])
    # A binary just linked has its pages dirty in the page cache until they
    # reach the disk, and smaps counts those as each process's own.
    os.sync()
    specs = []
    for spec in sys.argv[2:]:
        binary, _, preload = spec.partition(":")
        specs.append(os.path.abspath(binary) + (":" + preload if preload else ""))
    columns = []
    for spec in specs:
        with preloading(spec) as binary:
            columns.append(one_caller(binary, board) + door_start(binary, board) + many_callers(binary, board))
    width = max(len(name) for name, _ in columns[0]) + 2
    print(f"{'':{width}}" + " | ".join(f"{label(s):40}" for s in specs))
    for i, (name, _) in enumerate(columns[0]):
        print(f"{name + ':':{width}}" + " | ".join(f"{c[i][1]:40}" for c in columns))


if __name__ == "__main__":
    main()
