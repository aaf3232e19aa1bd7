#!/usr/bin/env python3
"""Times a find that matches nothing over a full list, with the real zelto.

  bench_find.py ZELTO BOARD

Runs zelto in a pseudo-terminal of 80x24 on a throw-away copy of BOARD (its
settings and screens; Find_Length set to 30) whose zelto.dat holds 32,767
entries, the most the list holds, none of which holds the text looked for.
Each run types "f", the text and Enter, and times from the Enter to the
"Not found." on the status line; a key then takes the list back.

Prints the time (goal: under 50 ms) and zelto's CPU time per find. Figures
only: nothing here fails on a figure.
"""

import os
import re
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_host import Zelto, ms  # noqa: E402

ENTRIES = 32767
RUNS = 20
TEXT = b"zz no such board"
NOT_FOUND = b"Not found."


def record(i):
    fields = [f"Board number {i:05d}", f"Sysop {i:05d}", f"bbs{i:05d}.example.net", "1 GB", "4",
              "33600", f"Comment line one of board {i}", f"Comment line two of board {i}"]
    return b"".join(f.encode("ascii").ljust(80, b"\0") for f in fields)


def make_board(source, board):
    shutil.copytree(source, board)
    ini = os.path.join(board, "zelto.ini")
    with open(ini, encoding="ascii") as f:
        text = re.sub(r"(?im)^\s*Find_Length\s*=.*$\n?", "", f.read())
    with open(ini, "w", encoding="ascii") as f:
        f.write(text.rstrip("\n") + "\nFind_Length = 30\n")
    with open(os.path.join(board, "zelto.dat"), "wb") as f:
        for i in range(1, ENTRIES + 1):
            f.write(record(i))


def wait_for(z, marker, start, limit=10.0):
    """Reads until marker appears in the output after offset start; seconds taken or None."""
    began = time.perf_counter()
    while z.output.find(marker, start) < 0:
        if time.perf_counter() - began > limit or z.read(limit) < 0:
            return None
    return time.perf_counter() - began


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, source = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="zelto-bench-find-")
    board = os.path.join(work, "board")
    times, cpu = [], []
    try:
        make_board(source, board)
        z = Zelto(binary, board, "--time-scale", "0")
        try:
            z.quiet(1.0)
            for _ in range(RUNS):
                z.type(b"f")
                if wait_for(z, b"Find: ", len(z.output) - 64 if len(z.output) > 64 else 0) is None:
                    break
                z.type(TEXT)
                z.quiet(0.1)
                mark = len(z.output)
                cpu0 = z.cpu_seconds()
                start = time.perf_counter()
                z.type(b"\r")
                if wait_for(z, NOT_FOUND, mark) is None:
                    break
                times.append(time.perf_counter() - start)
                z.type(b"x")
                z.quiet(0.2)
                cpu.append(z.cpu_seconds() - cpu0)
        finally:
            z.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def line(label, figure):
        print(f"{label + ':':50} {figure}")

    if not times:
        line("find over 32,767 entries, no match", "no \"Not found.\" seen")
        return
    times.sort()
    line(f"find over {ENTRIES:,} entries, Enter to \"Not found.\"",
         f"median {ms(statistics.median(times))}, best {ms(times[0])}, worst {ms(times[-1])} "
         f"over {len(times)} finds (goal < 50 ms)")
    line("  zelto's CPU time per find and the redraw after it",
         f"{ms(statistics.mean(cpu))} (a mean over clock ticks of {1000 / os.sysconf('SC_CLK_TCK'):.0f} ms)")


if __name__ == "__main__":
    main()
