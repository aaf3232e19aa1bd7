#!/usr/bin/env python3
"""Many callers at once on one board, each zelto a socket door over loopback.

  bench_door.py BOARD ZELTO [ZELTO ...]

Each caller connects over loopback TCP; a small BBS stand-in here accepts the
connection and starts zelto on the accepted socket (--socket FD, telnet
framing), as a DOOR32.SYS socket door runs. The callers speak minimal telnet:
they read the bytes and ignore the negotiation. Prints one column of figures
per binary (so a build of today can stand beside an older one):
  - 200 callers idle on the list screen for 30 s: total CPU of all 200 zelto
    processes (goal: < 0.5% of one core) and their wake-ups (voluntary
    context switches) a second
  - 50 callers on the list at once: each one's memory, peak and resident
    (VmHWM, VmRSS), private (Private_Clean + Private_Dirty of smaps_rollup,
    goal: <= 512 KiB) and proportional (PSS, shared pages split among all)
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

IDLE_CALLERS = 200
IDLE_SECONDS = 30.0
MEMORY_CALLERS = 50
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
    """VmHWM and VmRSS from status, private and PSS from smaps_rollup."""
    values = {"Private": 0}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                values[key] = int(rest.split()[0])
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("Private_Clean", "Private_Dirty"):
                values["Private"] += int(rest.split()[0])
            elif key == "Pss":
                values["Pss"] = int(rest.split()[0])
    return values


def wakeups(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    return 0


def spread(values, unit):
    return (f"min {min(values):.0f}, median {statistics.median(values):.0f}, "
            f"max {max(values):.0f} {unit}")


def copy_board(board):
    work = tempfile.mkdtemp(prefix="zelto-bench-door-")
    copy = os.path.join(work, "board")
    shutil.copytree(board, copy)
    return work, copy


def callers_on_list(zelto, board, count):
    """count callers connected, each with its list drawn and the opening
    wipe done."""
    work, copy = copy_board(board)
    door = Door(zelto, copy, "--idle-timeout", "0")
    callers = [door.call() for _ in range(count)]
    drain_until_quiet(callers, quiet=2.0)
    return work, door, callers


def hang_up(work, door, callers):
    for c in callers:
        c.close()
    door.wait_all()
    shutil.rmtree(work)


def idle_callers(zelto, board):
    work, door, callers = callers_on_list(zelto, board, IDLE_CALLERS)
    pids = [p.pid for p in door.processes]
    cpu_before = [cpu_seconds(pid) for pid in pids]
    wake_before = [wakeups(pid) for pid in pids]
    start = time.monotonic()
    time.sleep(IDLE_SECONDS)
    span = time.monotonic() - start
    used = sum(cpu_seconds(pid) for pid in pids) - sum(cpu_before)
    woke = sum(wakeups(pid) for pid in pids) - sum(wake_before)
    hang_up(work, door, callers)
    return [
        (f"{IDLE_CALLERS} idle callers over {IDLE_SECONDS:.0f} s: CPU of all",
         f"{100.0 * used / span:.4f}% of one core ({used * 1000:.1f} ms)"),
        (f"  their wake-ups a second, all together", f"{woke / span:.1f}"),
    ]


def memory_of_callers(zelto, board):
    work, door, callers = callers_on_list(zelto, board, MEMORY_CALLERS)
    memory = [memory_kib(p.pid) for p in door.processes]
    hang_up(work, door, callers)
    rows = [(f"{MEMORY_CALLERS} callers: private memory each",
             spread([m["Private"] for m in memory], "KiB")),
            ("  PSS each", spread([m["Pss"] for m in memory], "KiB")),
            ("  PSS of all together", f"{sum(m['Pss'] for m in memory)} KiB"),
            ("  VmRSS each", spread([m["VmRSS"] for m in memory], "KiB")),
            ("  VmHWM each", spread([m["VmHWM"] for m in memory], "KiB"))]
    return rows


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
    rows = [(f"{ADD_CALLERS} callers adding {ADDS_EACH} each at once", f"{len(wanted)} adds in {wall:.2f} s"),
            ("  entries lost (goal: none)", str(lost)),
            ("  stored twice, damaged, callers cut short",
             f"{duplicates}, {sum(1 for r in records if r[0] in wanted) - len(whole)}, {len(failed)}")]
    if times:
        ms = sorted(t * 1000 for t in times)
        rows.append(("  time per add (keys sent to \"Ok\" shown)",
                     f"median {statistics.median(ms):.1f} ms, 90th {ms[int(len(ms) * 0.9)]:.1f} ms, "
                     f"max {ms[-1]:.1f} ms"))
    return rows


def binary_label(path):
    """The binary's folder and name (two builds are both called zelto)."""
    return os.path.join(os.path.basename(os.path.dirname(path)), os.path.basename(path))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    board = os.path.abspath(sys.argv[1])
    binaries = [os.path.abspath(b) for b in sys.argv[2:]]
    columns = []
    for zelto in binaries:
        columns.append(idle_callers(zelto, board) + memory_of_callers(zelto, board)
                       + adding_callers(zelto, board))
    width = max(len(label) for label, _ in columns[0]) + 2
    print(f"{'':{width}}" + " | ".join(f"{binary_label(b):44}" for b in binaries))
    for i, (label, _) in enumerate(columns[0]):
        print(f"{label + ':':{width}}" + " | ".join(f"{c[i][1]:44}" for c in columns))


if __name__ == "__main__":
    main()
