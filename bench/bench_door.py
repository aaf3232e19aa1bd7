#!/usr/bin/env python3
"""Many callers at once on one board, each zelto a socket door over loopback.

  bench_door.py ZELTO BOARD

Each caller connects over loopback TCP; a small BBS stand-in here accepts the
connection and starts zelto on the accepted socket (--socket FD, telnet
framing), as a DOOR32.SYS socket door runs. The callers speak minimal telnet:
they read the bytes and ignore the negotiation. Prints:
  - 50 callers idle on the list screen for 10 s: total CPU of all 50 zelto
    processes (goal: < 5% of one core), and each one's memory (VmHWM, VmRSS)
  - 20 callers each adding 25 entries at once (--time-scale 0, so the screen
    wipes take no time): entries lost (goal: none) and the time per add, from
    the add's keys sent to its "Ok" on the caller's screen
Figures only: nothing here fails on a figure.
"""

import os
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

IDLE_CALLERS = 50
IDLE_SECONDS = 10.0
ADD_CALLERS = 20
ADDS_EACH = 25
RECORD = 640
FIELD = 80
CLK_TCK = os.sysconf("SC_CLK_TCK")


class Door:
    """Listens on a loopback port and starts zelto for every caller."""

    def __init__(self, zelto, board, *args):
        self.zelto, self.board, self.args = zelto, board, args
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.processes = []

    def call(self):
        """Connects one caller; returns the caller's socket once zelto runs."""
        caller = socket.create_connection(("127.0.0.1", self.port))
        caller.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        line, _ = self.listener.accept()
        fd = line.fileno()
        process = subprocess.Popen(
            [self.zelto, "--board", self.board, "--socket", str(fd), *self.args],
            pass_fds=[fd], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        line.close()
        self.processes.append(process)
        return caller

    def wait_all(self, limit=30.0):
        end = time.monotonic() + limit
        for p in self.processes:
            try:
                p.wait(max(end - time.monotonic(), 0.1))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.processes = []


def read_until(caller, buffer, marker, start, limit=30.0):
    """Reads from caller into buffer until marker stands after start."""
    end = time.monotonic() + limit
    while buffer.find(marker, start) < 0:
        left = end - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([caller], [], [], left)
        if ready:
            data = caller.recv(65536)
            if not data:
                return False
            buffer += data
    return True


def drain_until_quiet(callers, quiet=0.5, limit=60.0):
    """Reads every caller until none has sent anything for `quiet` seconds."""
    end = time.monotonic() + limit
    last = time.monotonic()
    while time.monotonic() - last < quiet and time.monotonic() < end:
        ready, _, _ = select.select(callers, [], [], quiet)
        for c in ready:
            if c.recv(65536):
                last = time.monotonic()


def cpu_seconds(pid):
    """CPU time used so far: the scheduler's exact count where the kernel
    keeps one, else user + system time in clock ticks."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK


def memory_kib(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                values[key] = int(rest.split()[0])
    return values


def spread(values, unit):
    return (f"min {min(values):.0f} {unit}, median {statistics.median(values):.0f} {unit}, "
            f"max {max(values):.0f} {unit}")


def copy_board(board):
    work = tempfile.mkdtemp(prefix="zelto-bench-door-")
    copy = os.path.join(work, "board")
    shutil.copytree(board, copy)
    return work, copy


def idle_callers(zelto, board):
    work, copy = copy_board(board)
    door = Door(zelto, copy, "--idle-timeout", "0")
    callers = [door.call() for _ in range(IDLE_CALLERS)]
    drain_until_quiet(callers, quiet=2.0)  # every list drawn, the opening wipe done
    pids = [p.pid for p in door.processes]
    before = [cpu_seconds(pid) for pid in pids]
    start = time.monotonic()
    time.sleep(IDLE_SECONDS)
    span = time.monotonic() - start
    used = sum(cpu_seconds(pid) for pid in pids) - sum(before)
    memory = [memory_kib(pid) for pid in pids]
    for c in callers:
        c.close()
    door.wait_all()
    shutil.rmtree(work)
    share = 100.0 * used / span
    print(f"{IDLE_CALLERS} idle callers over {span:.1f} s: total CPU {used * 1000:.1f} ms, "
          f"{share:.3f}% of one core (goal: < 5%)")
    print(f"  memory per zelto: VmHWM {spread([m['VmHWM'] for m in memory], 'KiB')}")
    print(f"                    VmRSS {spread([m['VmRSS'] for m in memory], 'KiB')}")


def add_keys(name):
    # Name, Skizzo, Number, Nodes, Speed, HDSize, Comment1, Comment2
    fields = [name, "Bench " + name, "555-" + name, "1", "33600", "1 GB", "Added by " + name, "Second " + name]
    return b"AY" + b"".join(f.encode() + b"\r" for f in fields)


def names_in(path):
    with open(path, "rb") as f:
        data = f.read()
    names = []
    for at in range(0, len(data) - RECORD + 1, RECORD):
        record = data[at:at + RECORD]
        fields = [record[i * FIELD:(i + 1) * FIELD].split(b"\0", 1)[0].decode("latin-1") for i in range(8)]
        if fields[0]:
            names.append(fields)
    return names


def adding_callers(zelto, board):
    work, copy = copy_board(board)
    door = Door(zelto, copy, "--time-scale", "0", "--cp437")
    callers = [door.call() for _ in range(ADD_CALLERS)]
    drain_until_quiet(callers)
    times = []
    failed = []
    lock = threading.Lock()

    def run(index, caller):
        buffer = bytearray()
        mine = []
        for n in range(ADDS_EACH):
            name = f"B{index:02d}-{n:02d}"
            start_at = len(buffer)
            sent = time.monotonic()
            caller.sendall(add_keys(name))
            ok = (read_until(caller, buffer, b"Saving information", start_at)
                  and read_until(caller, buffer, b"Ok", buffer.find(b"Saving information", start_at)))
            elapsed = time.monotonic() - sent
            if not ok:
                with lock:
                    failed.append(name)
                break
            mine.append(elapsed)
        caller.sendall(b"\x1b")
        with lock:
            times.extend(mine)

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

    records = names_in(os.path.join(copy, "zelto.dat"))
    shutil.rmtree(work)
    wanted = {f"B{i:02d}-{n:02d}" for i in range(ADD_CALLERS) for n in range(ADDS_EACH)}
    whole = [r for r in records if r[0] in wanted and r[1] == "Bench " + r[0] and r[7] == "Second " + r[0]]
    found = {r[0] for r in whole}
    duplicates = len(whole) - len(found)
    lost = len(wanted - found)
    print(f"{ADD_CALLERS} callers adding {ADDS_EACH} entries each at once: {len(wanted)} adds in {wall:.2f} s")
    print(f"  entries lost: {lost} (goal: none), stored twice: {duplicates}, "
          f"damaged: {sum(1 for r in records if r[0] in wanted) - len(whole)}, callers cut short: {len(failed)}")
    if times:
        ms = sorted(t * 1000 for t in times)
        print(f"  time per add (keys sent to \"Ok\" shown): median {statistics.median(ms):.1f} ms, "
              f"90th percentile {ms[int(len(ms) * 0.9)]:.1f} ms, max {ms[-1]:.1f} ms")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    zelto, board = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    idle_callers(zelto, board)
    adding_callers(zelto, board)


if __name__ == "__main__":
    main()
