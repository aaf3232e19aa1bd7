#!/usr/bin/env python3
"""Times the commands that write and read the journal on a long list.

  bench_journal.py ZELTO [ENTRIES]

On a board of ENTRIES boards (default 30,000; imported from a syncterm.lst
when this zelto has import, else written as records), times the import, a
sort, log and show over that journal, and the undo of the sort and of the
import, with the bytes each adds to the journal. Each runs RUNS times; it
prints the median wall time and the largest peak resident memory (GNU time's
%M; 0 without /usr/bin/time). Then `zelto show` on a journal of a year of
daily sorts and imports on a board of YEAR_ENTRIES, for an entry added on the
first day and one added on the last. Figures only: nothing here fails on a
figure.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 3
ENTRIES = 30000
YEAR_ENTRIES = 5000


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


def report(label, results, journal_bytes=None):
    times = [r[0] for r in results]
    peak = max(r[1] for r in results)
    ok = all(r[2] == 0 for r in results)
    grown = "" if journal_bytes is None else f"   journal +{journal_bytes / 1e6:7.2f} MB"
    print(f"  {label:<28} {statistics.median(times) * 1000:8.0f} ms   {peak / 1024:6.1f} MiB{grown}"
          + ("" if ok else "   (failed)"))


def journal_size(board):
    try:
        return os.path.getsize(os.path.join(board, "zelto.log"))
    except FileNotFoundError:
        return 0


def measured(argv, board):
    """run(argv) and the bytes it added to the board's journal."""
    before = journal_size(board)
    result = run(argv)
    return result, journal_size(board) - before


def year_of_journal(zelto, work):
    """A board of YEAR_ENTRIES whose journal holds a year of daily sorts
    and imports of 10 boards, written as the commands write their lines."""
    board = os.path.join(work, "year")
    os.mkdir(board)
    names = []
    lines = []
    n = 0
    for day in range(365):
        stamp = f"2026-{1 + day // 31 % 12:02d}-{1 + day % 28:02d}T04:00:00Z"
        added = []
        count = YEAR_ENTRIES // 365 + 1 if day else YEAR_ENTRIES - 364 * (YEAR_ENTRIES // 365 + 1)
        for _ in range(max(count, 10)):
            added.append({"entry": len(names) + len(added) + 1, "name": f"Board {n:05d}", "sysop": "",
                          "number": f"b{n:05d}.example.net", "disk": "", "nodes": "", "speed": "",
                          "comment1": "", "comment2": ""})
            n += 1
        names += [a["name"] for a in added]
        lines.append(json.dumps({"id": f"{day:08x}00000001", "time": stamp, "who": "sysop", "what": "import",
                                 "note": "from guide.lst", "before": [], "after": added}, separators=(",", ":")))
        order = list(range(len(names), 0, -1))
        lines.append(json.dumps({"id": f"{day:08x}00000002", "time": stamp, "who": "sysop", "what": "sort",
                                 "note": "by name", "order": order, "hashes": ["%016x" % (i * 2654435761) for i in order],
                                 "before": [], "after": []}, separators=(",", ":")))
    with open(os.path.join(board, "zelto.log"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(board, "zelto.dat"), "wb") as f:
        for i, name in enumerate(names):
            fields = [name, "", f"b{i:05d}.example.net", "", "", "", "", ""]
            f.write(b"".join(x.encode("ascii").ljust(80, b"\0") for x in fields))
    print(f"a year of daily sorts and imports on {len(names)} entries: journal of "
          f"{os.path.getsize(os.path.join(board, 'zelto.log')) / 1e6:.1f} MB")
    report("show (added on day 1)", [run([zelto, "show", "1", "--board", board]) for _ in range(RUNS)])
    report("show (added on day 365)", [run([zelto, "show", str(len(names)), "--board", board]) for _ in range(RUNS)])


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

        if importing:
            results = []
            for _ in range(RUNS):
                fresh()
                results.append(measured([zelto, "import", lst, "--board", board], board))
            report(f"import of {entries}", [r[0] for r in results], results[-1][1])
        filled()
        if not importing:
            print("  (no import here: the list is written as records)")
        # Reversed every other run, so that each sort moves every entry.
        results = [measured([zelto, "sort", "--by", "number", "--board", board]
                            + (["--reverse"] if i % 2 == 0 else []), board) for i in range(RUNS)]
        report("sort --by number", [r[0] for r in results], results[-1][1])
        report("log", [run([zelto, "log", "--board", board]) for _ in range(RUNS)])
        report(f"show {entries}", [run([zelto, "show", str(entries), "--board", board]) for _ in range(RUNS)])
        results = []
        for _ in range(RUNS):
            filled()
            run([zelto, "sort", "--by", "number", "--reverse", "--board", board])
            results.append(measured([zelto, "undo", last_id(zelto, board), "--board", board], board))
        report("undo of the sort", [r[0] for r in results], results[-1][1])
        if importing:
            results = []
            for _ in range(RUNS):
                filled()
                results.append(measured([zelto, "undo", last_id(zelto, board), "--board", board], board))
            report("undo of the import", [r[0] for r in results], results[-1][1])
        year_of_journal(zelto, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
