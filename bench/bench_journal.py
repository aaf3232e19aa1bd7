#!/usr/bin/env python3
"""Times the commands that write and read the journal on a long list.

  bench_journal.py ZELTO [ENTRIES]

On a board of ENTRIES boards (default 30,000; imported from a syncterm.lst
when this zelto has import, else written as records), times a sort (one
journal line holding the whole list twice), log and show over that journal,
and the undo of the sort and of the import. Each runs RUNS times; it prints
the median wall time and the largest peak resident memory (GNU time's %M;
0 without /usr/bin/time). Import and export themselves are timed by
bench_transfer. Figures only: nothing here fails on a figure.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 3
ENTRIES = 30000


def directory(entries):
    """A syncterm.lst of that many boards, as BBS guides hand them out."""
    out = ["; a list of boards for the benchmark", ""]
    kinds = (("Telnet", 23), ("Telnet", 2323), ("SSH", 22), ("RLogin", 513), ("Modem", 0))
    for i in range(entries):
        kind, port = kinds[i % len(kinds)]
        out.append(f"[Board number {i:05d} of the benchmark]")
        out.append(f"\tConnectionType={kind}")
        if kind == "Modem":
            out.append(f"\tAddress=+1 555 {i // 10000:03d}-{i % 10000:04d}")
        else:
            out.append(f"\tAddress=bbs{i:05d}.example.net")
            out.append(f"\tPort={port}")
        if i % 3 == 0:
            out.append(f"\tComment=Board {i}: files, doors, message networks and a long comment to split")
        out.append("")
    return ("\n".join(out) + "\n").encode("ascii")


# A child forked from this Python process inherits its resident size into
# maxrss, so the peak is measured by GNU time, which forks from a small one.
TIME = shutil.which("time", path="/usr/bin:/bin")


def run(argv):
    """Runs argv; (seconds, peak memory in KiB, exit status)."""
    with tempfile.NamedTemporaryFile("r") as peak, open(os.devnull, "wb") as null:
        wrapped = [TIME, "-q", "-f", "%M", "-o", peak.name] + argv if TIME else argv
        start = time.perf_counter()
        p = subprocess.run(wrapped, stdout=null, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
        kib = int(peak.read().split()[-1]) if TIME else 0
    if p.returncode != 0:
        sys.stderr.write(f"  {' '.join(argv[1:3])}: status {p.returncode}: {p.stderr.decode(errors='replace')}")
    return seconds, kib, p.returncode


def has_command(zelto, name):
    return subprocess.run([zelto, "help", name], capture_output=True).returncode == 0


def report(label, results):
    times = [r[0] for r in results]
    peak = max(r[1] for r in results)
    ok = all(r[2] == 0 for r in results)
    print(f"  {label:<28} {statistics.median(times) * 1000:8.0f} ms   {peak / 1024:6.1f} MiB"
          + ("" if ok else "   (failed)"))


def last_id(zelto, board):
    log = subprocess.run([zelto, "log", "--board", board], capture_output=True, text=True).stdout
    return log.splitlines()[-1].split()[0]


def fill_directly(board, entries):
    """Without an import command: the same boards written as records."""
    with open(os.path.join(board, "zelto.dat"), "wb") as f:
        for i in range(entries):
            fields = [f"Board number {i:05d} of the benchmark", "", f"bbs{i:05d}.example.net", "", "", "",
                      f"Board {i}: files, doors" if i % 3 == 0 else "", ""]
            f.write(b"".join(x.encode("ascii").ljust(80, b"\0") for x in fields))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    zelto = os.path.abspath(sys.argv[1])
    entries = int(sys.argv[2]) if len(sys.argv) == 3 else ENTRIES
    work = tempfile.mkdtemp(prefix="zelto-bench-journal-")
    try:
        lst = os.path.join(work, "boards.lst")
        with open(lst, "wb") as f:
            f.write(directory(entries))
        print(f"{entries} boards, {os.path.getsize(lst) / 1e6:.1f} MB of syncterm.lst; median of {RUNS} runs, "
              "peak resident memory")
        board = os.path.join(work, "board")

        def fresh():
            shutil.rmtree(board, ignore_errors=True)
            os.mkdir(board)

        importing = has_command(zelto, "import")

        def filled():
            fresh()
            if importing:
                run([zelto, "import", lst, "--board", board])
            else:
                fill_directly(board, entries)

        filled()
        if not importing:
            print("  (no import here: the list is written as records)")
        # Reversed every other run, so that each sort moves every entry.
        report("sort --by number", [run([zelto, "sort", "--by", "number", "--board", board]
                                        + (["--reverse"] if i % 2 == 0 else [])) for i in range(RUNS)])
        report("log", [run([zelto, "log", "--board", board]) for _ in range(RUNS)])
        report(f"show {entries}", [run([zelto, "show", str(entries), "--board", board]) for _ in range(RUNS)])
        results = []
        for _ in range(RUNS):
            filled()
            run([zelto, "sort", "--by", "number", "--reverse", "--board", board])
            results.append(run([zelto, "undo", last_id(zelto, board), "--board", board]))
        report("undo of the sort", results)
        if importing:
            results = []
            for _ in range(RUNS):
                filled()
                results.append(run([zelto, "undo", last_id(zelto, board), "--board", board]))
            report("undo of the import", results)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
