#!/usr/bin/env python3
"""What a key and an add cost, and how that grows with the list.

  bench_keys.py BOARD ZELTO [ZELTO ...]

Prints one column of figures per binary (so a build of today can stand beside
an older one, run after run on the same machine):
  - system calls per Down on the list (goal: at most 5), counted with strace
    over a pseudo-terminal: a run with Downs less a run without, per Down
  - CPU per key (user + system, all zelto processes together) with 1, 10 and
    50 telnet callers typing Down and Up at once, 10 keys a second each, on
    BOARD (each a socket door over loopback, as bench_door.py starts them)
  - an add alone on a list of 32,757 entries (goal: <= 5 ms), ten adds in a
    row up to the capacity of 32,767, timed from the add's keys sent to its
    "Ok" on the caller's screen
  - 20 callers each adding 25 entries at once to a list of 32,000 entries:
    entries lost (goal: none) and time per add, median, 99th and largest
    (goal: 99th <= 50 ms)
The adds run with --time-scale 0, so that the screen wipes take no time.
Figures only: nothing here fails on a figure.
"""

import os
import pty
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_door  # noqa: E402
import bench_host  # noqa: E402

DOWN = b"\x1b[B"
UP = b"\x1b[A"
SYSCALL_DOWNS = 40
TYPING_CALLERS = (1, 10, 50)
TYPING_SECONDS = 5.0
KEYS_A_SECOND = 10
ALONE_START = 32757
ALONE_ADDS = 10
BUSY_START = 32000


def board_with(board, count):
    """A throw-away copy of board holding count entries of varied text."""
    work, copy = bench_door.copy_board(board)
    bench_host.write_entries(os.path.join(copy, "zelto.dat"), bench_host.big_entries(count))
    return work, copy


def pty_read(fd, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], max(end - time.monotonic(), 0))
        if ready:
            try:
                if not os.read(fd, 65536):
                    return
            except OSError:
                return


def syscalls_of_run(zelto, board, downs):
    """System calls of one run that draws the list, takes downs Down keys
    (alternately Down and Up, so every key moves the selection) and ends on
    Esc."""
    work = tempfile.mkdtemp(prefix="zelto-bench-keys-")
    counts = os.path.join(work, "counts")
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("strace", ["strace", "-f", "-c", "-o", counts, zelto, "--board", board, "--cp437",
                             "--time-scale", "0", "--idle-timeout", "0"])
    pty_read(fd, 2.0)
    for n in range(downs):
        os.write(fd, DOWN if n % 2 == 0 else UP)
        pty_read(fd, 0.05)
    os.write(fd, b"\x1b")
    pty_read(fd, 2.0)
    os.waitpid(pid, 0)
    os.close(fd)
    total = 0
    with open(counts) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[0] == "100.00":
                total = int(fields[3])
    shutil.rmtree(work)
    return total


def syscalls_per_down(zelto, board):
    if shutil.which("strace") is None:
        return [("system calls per Down", "strace not installed")]
    work, copy = board_with(board, 1000)
    try:
        base = syscalls_of_run(zelto, copy, 0)
        keyed = syscalls_of_run(zelto, copy, SYSCALL_DOWNS)
    finally:
        shutil.rmtree(work)
    return [("system calls per Down (1,000 entries)", f"{(keyed - base) / SYSCALL_DOWNS:.1f}")]


def cpu_per_key(zelto, board, callers_count):
    work, copy = bench_door.copy_board(board)
    door = bench_door.Door(zelto, copy, "--time-scale", "0", "--idle-timeout", "0", "--cp437")
    callers = [door.call() for _ in range(callers_count)]
    bench_door.drain_until_quiet(callers, quiet=1.0)
    pids = [p.pid for p in door.processes]
    before = sum(bench_door.cpu_seconds(pid) for pid in pids)
    stop = threading.Event()

    def reader():
        while not stop.is_set():
            ready, _, _ = select.select(callers, [], [], 0.1)
            for c in ready:
                c.recv(65536)

    thread = threading.Thread(target=reader)
    thread.start()
    keys = 0
    start = time.monotonic()
    step = 1.0 / KEYS_A_SECOND
    n = 0
    while time.monotonic() - start < TYPING_SECONDS:
        for c in callers:
            c.sendall(DOWN if n % 2 == 0 else UP)
        keys += len(callers)
        n += 1
        time.sleep(max(start + n * step - time.monotonic(), 0))
    time.sleep(0.5)
    used = sum(bench_door.cpu_seconds(pid) for pid in pids) - before
    stop.set()
    thread.join()
    bench_door.hang_up(work, door, callers)
    return (f"CPU per key, {callers_count} caller{'s' if callers_count > 1 else ''} typing",
            f"{used / keys * 1e6:.0f} us ({keys} keys)")


def timed_adds(caller, names):
    buffer = bytearray()
    times = []
    for name in names:
        start_at = len(buffer)
        sent = time.monotonic()
        caller.sendall(bench_door.add_keys(name))
        ok = (bench_door.read_until(caller, buffer, b"Saving information", start_at)
              and bench_door.read_until(caller, buffer, b"Ok", buffer.find(b"Saving information", start_at)))
        if not ok:
            return times, False
        times.append(time.monotonic() - sent)
    return times, True


def add_alone(zelto, board):
    work, copy = board_with(board, ALONE_START)
    door = bench_door.Door(zelto, copy, "--time-scale", "0", "--cp437", "--idle-timeout", "0")
    caller = door.call()
    bench_door.drain_until_quiet([caller])
    names = [f"A{n:02d}" for n in range(ALONE_ADDS)]
    times, whole = timed_adds(caller, names)
    caller.sendall(b"\x1b")
    caller.close()
    door.wait_all()
    stored = {r[0] for r in bench_door.names_in(os.path.join(copy, "zelto.dat"))}
    shutil.rmtree(work)
    ms = sorted(t * 1000 for t in times)
    lost = sum(1 for n in names if n not in stored)
    figure = (f"median {statistics.median(ms):.1f} ms, max {ms[-1]:.1f} ms" if ms else "none made")
    return [(f"an add alone at {ALONE_START + 1:,}-{ALONE_START + ALONE_ADDS:,} entries", figure),
            ("  entries lost, cut short", f"{lost}, {0 if whole else 1}")]


def adds_at_once(zelto, board):
    work, copy = board_with(board, BUSY_START)
    door = bench_door.Door(zelto, copy, "--time-scale", "0", "--cp437", "--idle-timeout", "0")
    callers = [door.call() for _ in range(bench_door.ADD_CALLERS)]
    bench_door.drain_until_quiet(callers)
    times, failed = [], []
    lock = threading.Lock()

    def run(index, caller):
        names = [f"B{index:02d}-{n:02d}" for n in range(bench_door.ADDS_EACH)]
        mine, whole = timed_adds(caller, names)
        caller.sendall(b"\x1b")
        with lock:
            times.extend(mine)
            if not whole:
                failed.append(index)

    started = time.monotonic()
    threads = [threading.Thread(target=run, args=(i, c)) for i, c in enumerate(callers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.monotonic() - started
    for c in callers:
        c.close()
    door.wait_all()
    records = bench_door.names_in(os.path.join(copy, "zelto.dat"))
    shutil.rmtree(work)
    wanted = {f"B{i:02d}-{n:02d}" for i in range(bench_door.ADD_CALLERS) for n in range(bench_door.ADDS_EACH)}
    found = [r[0] for r in records if r[0] in wanted]
    rows = [(f"{bench_door.ADD_CALLERS} callers adding {bench_door.ADDS_EACH} each at {BUSY_START:,}",
             f"{len(wanted)} adds in {wall:.2f} s"),
            ("  entries lost, stored twice, callers cut short",
             f"{len(wanted - set(found))}, {len(found) - len(set(found))}, {len(failed)}")]
    if times:
        ms = sorted(t * 1000 for t in times)
        rows.append(("  time per add",
                     f"median {statistics.median(ms):.1f}, 99th {ms[min(int(len(ms) * 0.99), len(ms) - 1)]:.1f}, "
                     f"max {ms[-1]:.1f} ms"))
    return rows


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    board = os.path.abspath(sys.argv[1])
    binaries = [os.path.abspath(b) for b in sys.argv[2:]]
    columns = []
    for zelto in binaries:
        rows = syscalls_per_down(zelto, board)
        rows += [cpu_per_key(zelto, board, n) for n in TYPING_CALLERS]
        rows += add_alone(zelto, board) + adds_at_once(zelto, board)
        columns.append(rows)
    width = max(len(label) for label, _ in columns[0]) + 2
    print(f"{'':{width}}" + " | ".join(f"{bench_door.binary_label(b):36}" for b in binaries))
    for i, (label, _) in enumerate(columns[0]):
        print(f"{label + ':':{width}}" + " | ".join(f"{c[i][1]:36}" for c in columns))


if __name__ == "__main__":
    main()
