#!/usr/bin/env python3
"""Times the sysop commands on a long list, with the real zelto.

  bench_sysop.py ZELTO [ENTRIES]

Writes a dialing directory (syncterm.lst) of ENTRIES boards (default 30,000;
telnet, SSH, RLogin and modem entries, some with comments), imports it into an
empty board, exports the list in every format, and runs list, list --json,
sort, show of the last entry and undo of the import. Each command runs RUNS
times (the import and undo each into a fresh board); it prints the median wall
time and the largest peak resident memory (GNU time's %M; 0 without
/usr/bin/time).

Goals: import and each export under 1 s and 16 MiB. Figures only: nothing
here fails on a figure. A command this zelto lacks is listed as missing.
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
FORMATS = ("syncterm", "csv", "json", "html")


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
    work = tempfile.mkdtemp(prefix="zelto-bench-sysop-")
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

        if has_command(zelto, "import"):
            results = []
            for _ in range(RUNS):
                fresh()
                results.append(run([zelto, "import", lst, "--board", board]))
            report("import syncterm.lst", results)
        else:
            print("  import                       missing: the list is written directly")
            fresh()
            fill_directly(board, entries)

        if has_command(zelto, "export"):
            for fmt in FORMATS:
                out = os.path.join(work, "out." + fmt)
                report(f"export {fmt}", [run([zelto, "export", "--format", fmt, "--output", out, "--board", board])
                                         for _ in range(RUNS)])
        else:
            print("  export                       missing")

        report("list", [run([zelto, "list", "--board", board]) for _ in range(RUNS)])
        report("list --json", [run([zelto, "list", "--json", "--board", board]) for _ in range(RUNS)])
        report(f"show {entries}", [run([zelto, "show", str(entries), "--board", board]) for _ in range(RUNS)])
        # Reversed every other run, so that each sort moves every entry.
        report("sort --by number", [run([zelto, "sort", "--by", "number", "--board", board]
                                        + (["--reverse"] if i % 2 == 0 else [])) for i in range(RUNS)])
        report("log", [run([zelto, "log", "--board", board]) for _ in range(RUNS)])
        if has_command(zelto, "import"):
            results = []
            for _ in range(RUNS):
                fresh()
                run([zelto, "import", lst, "--board", board])
                log = subprocess.run([zelto, "log", "--board", board], capture_output=True, text=True).stdout
                results.append(run([zelto, "undo", log.split()[0], "--board", board]))
            report("undo of the import", results)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
