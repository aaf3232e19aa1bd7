#!/usr/bin/env python3
"""What reading zelto.ini costs one run.

  bench_settings.py BOARD ZELTO [ZELTO ...]

Each run is zelto on pipes (--time-scale 0, so no pause counts) on a copy of
BOARD, with Esc as its only key: it reads its settings, draws the list and
leaves. Prints, per binary, the CPU time (user + system) of one run, the
median of RUNS, for three settings files: the board's own, the same with
comment lines up to 64 KiB, and one of 50 MB. Figures only: nothing here
fails on a figure.
"""

import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

RUNS = 15


def padded(text, size):
    line = "; " + "x" * 76 + "\n"
    return text + line * ((size - len(text)) // len(line))


def cpu_ms(zelto, board):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([zelto, "--board", board, "--time-scale", "0", "--cp437"], input=b"\x1b",
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False, timeout=120)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return 1000 * ((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime))


def main():
    board, zeltos = sys.argv[1], sys.argv[2:]
    for i, zelto in enumerate(zeltos):
        print(f"zelto {i + 1}: {zelto}")
    with open(os.path.join(board, "zelto.ini"), encoding="latin-1") as f:
        sample = f.read()
    files = [("sample zelto.ini", sample), ("64 KiB zelto.ini", padded(sample, 64 * 1024 - 1)),
             ("50 MB zelto.ini", padded(sample, 50 * 1024 * 1024))]
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, "board")
        shutil.copytree(board, copy, ignore=shutil.ignore_patterns("*.py"))
        print(f"{'CPU ms per run (median of %d)' % RUNS:34}" + "".join(f"{'zelto %d' % (i + 1):>16}" for i in range(len(zeltos))), flush=True)
        for name, text in files:
            with open(os.path.join(copy, "zelto.ini"), "w", encoding="latin-1") as f:
                f.write(text)
            row = []
            for zelto in zeltos:
                runs = RUNS if len(text) < 1 << 20 else 3
                row.append(statistics.median(cpu_ms(zelto, copy) for _ in range(runs)))
            print(f"{name:34}" + "".join(f"{ms:16.1f}" for ms in row), flush=True)


if __name__ == "__main__":
    main()
