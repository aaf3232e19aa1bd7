#!/usr/bin/env python3
"""Times zelto import and zelto export on a list of 30,000 boards.

  bench_transfer.py ZELTO

Writes a syncterm.lst of 30,000 boards (telnet, SSH and modem entries, each
with a comment), imports it into an empty board, exports that board in each
format (syncterm, csv, json, html) to a file, imports the CSV and JSON
exports into empty boards again, and runs `zelto list` on the full board.
Each run is timed from start to exit, and its peak memory (ru_maxrss) read
from wait4 in a small launcher. Prints one line per run (goal: each under 1 s and 16 MiB).
Figures only: nothing here fails on a figure.
"""

import os
import subprocess
import sys
import tempfile
import time

BOARDS = 30000


def dialing_directory(path):
    with open(path, "w", encoding="ascii", newline="\r\n") as f:
        f.write("; a long dialing directory\n\n")
        for i in range(BOARDS):
            kind = i % 3
            f.write(f"[Board number {i:05d}]\n")
            if kind == 0:
                f.write(f"\tConnectionType=Telnet\n\tAddress=bbs{i:05d}.example.net\n\tPort={2300 + i % 100}\n")
            elif kind == 1:
                f.write(f"\tConnectionType=SSH\n\tAddress=ssh{i:05d}.example.org\n\tPort=22\n")
            else:
                f.write(f"\tConnectionType=Modem\n\tAddress=+1 (555) {i // 10000:03d}-{i % 10000:04d}\n")
            f.write(f"\tComment=Board {i}: files, doors and messages since the nineties, open all night\n")
            f.write("\tTotalCalls=12\n\tScreenMode=80x25\n\n")


# A small launcher: forked from this script, a child's peak memory would
# count this script's own pages, so the runs are started from a process that
# has next to none, which reports the child's ru_maxrss (KiB) on stderr.
LAUNCHER = r"""
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char** argv) {
  pid_t pid = fork();
  if (pid == 0) { execv(argv[1], argv + 1); _exit(127); }
  int status; struct rusage usage;
  wait4(pid, &status, 0, &usage);
  fprintf(stderr, "%ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
"""


def build_launcher(work):
    source, binary = os.path.join(work, "peak.c"), os.path.join(work, "peak")
    with open(source, "w", encoding="ascii") as f:
        f.write(LAUNCHER)
    subprocess.run(["cc", "-O2", "-o", binary, source], check=True)
    return binary


def run(launcher, zelto, args, output=False):
    """Runs zelto ARGS; gives (seconds, peak MiB, what it printed on stdout
    when output is asked for, else "")."""
    start = time.perf_counter()
    proc = subprocess.run([launcher, zelto] + args, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE if output else subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    lines = proc.stderr.decode(errors="replace").strip().splitlines()
    if proc.returncode != 0:
        print(f"  zelto {' '.join(args)}: exit {proc.returncode}: {' '.join(lines[:-1])}")
    return seconds, int(lines[-1]) / 1024.0, proc.stdout.decode(errors="replace") if output else ""


def show(label, figures):
    seconds, mib, _ = figures
    print(f"{label:<42} {seconds * 1000:8.0f} ms {mib:8.1f} MiB")


def main():
    zelto = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        peak = build_launcher(work)
        lst = os.path.join(work, "syncterm.lst")
        dialing_directory(lst)
        print(f"{BOARDS} boards, syncterm.lst of {os.path.getsize(lst) / 1e6:.1f} MB")
        board = os.path.join(work, "board")
        os.mkdir(board)
        show("import syncterm.lst into an empty board", run(peak, zelto, ["import", lst, "--board", board]))
        show("import it again (every board a duplicate)", run(peak, zelto, ["import", lst, "--board", board]))
        for fmt, ext in (("syncterm", "lst"), ("csv", "csv"), ("json", "json"), ("html", "html")):
            out = os.path.join(work, f"out.{ext}")
            show(f"export --format {fmt}", run(peak, zelto, ["export", "--board", board, "--format", fmt, "--output", out]))
        for ext in ("csv", "json"):
            again = os.path.join(work, f"board-{ext}")
            os.mkdir(again)
            show(f"import the {ext} export into an empty board",
                 run(peak, zelto, ["import", os.path.join(work, f"out.{ext}"), "--board", again]))
        show("list", run(peak, zelto, ["list", "--board", board]))


if __name__ == "__main__":
    main()
