#!/usr/bin/env python3
"""Times the real zelto in a pseudo-terminal and prints what one caller costs.

  bench_host.py BOARD ZELTO [ZELTO ...]

Runs each zelto binary on throw-away copies of BOARD and of a board of 1,000
entries made here, and prints one column of figures per binary (so a build
of today can stand beside an older one):
  - wake-ups (voluntary context switches) and CPU of an idle caller on the
    list over 30 s (goal: 0 wake-ups a second)
  - per Down key, from the key to the redrawn window and on through the next
    idle wait: wake-ups and CPU (goal: at most 5 wake-ups and 2 ms)
  - time from a Down or Up key to its redrawn window (goal: <= 2 ms), and
    from a lone Esc to the first byte of the sign-off (goal: <= 100 ms)
  - memory: peak (VmHWM) and private (Private_Clean + Private_Dirty)
  - bytes on the wire for the opening screen and for Down, Up, PgDn, PgUp,
    Home and End on both boards, in CP437 (as a door sends them) and UTF-8,
    with the time they take at 2400 and 9600 bps (bytes x 10 / rate)
Figures only: nothing here fails on a figure.
"""

import fcntl
import os
import pty
import random
import select
import shutil
import signal
import statistics
import struct
import sys
import tempfile
import termios
import time

IDLE_SECONDS = 30.0
IDLE_AFTER_SECONDS = 10.0
PRESSES = 200          # Down/Up pairs timed
WAKE_PRESSES = 20      # Down keys whose wake-ups are counted
SETTLE = 0.5           # seconds from a key to the end of its count
ESC_RUNS = 3
ESC_IDLE = (0.0, 5.0)   # seconds idle on the list before the Esc
BIG_BOARD = 1000
RATES = (2400, 9600)

DOWN = b"\x1b[B"
UP = b"\x1b[A"
PGDN = b"\x1b[6~"
PGUP = b"\x1b[5~"
HOME = b"\x1b[H"
END = b"\x1b[F"
KEY_RUN = (("Down", DOWN), ("Up", UP), ("PgDn", PGDN), ("PgUp", PGUP), ("End", END), ("Home", HOME))

# The wipe zelto plays at start-up is picked by the clock: its generator is
# seeded with the low 16 bits of the time in seconds.
ROW_WIPES = (0, 1)      # rows cleared bottom to top
CELL_WIPE = 5           # 1,920 cells blanked one by one


def wipe_effect(seconds):
    state = (seconds & 0xFFFF) * 214013 + 2531011
    return ((state & 0xFFFFFFFF) >> 16 & 0x7FFF) % 6


class Zelto:
    """zelto on a board in a pseudo-terminal of 80x24."""

    def __init__(self, binary, board, *args):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execv(binary, [binary, "--board", board, *args])
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        self.output = bytearray()

    def read(self, timeout):
        """Reads what arrives within timeout seconds; returns the byte count."""
        ready, _, _ = select.select([self.fd], [], [], max(timeout, 0))
        if not ready:
            return 0
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return -1
        self.output += data
        return len(data)

    def quiet(self, span, limit=30.0):
        """Reads until nothing has come for span seconds."""
        end = time.monotonic() + limit
        last = time.monotonic()
        while time.monotonic() < end:
            n = self.read(span / 4)
            if n < 0:
                return
            if n > 0:
                last = time.monotonic()
            elif time.monotonic() - last >= span:
                return

    def idle(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.read(end - time.monotonic())

    def until_bytes(self, count, limit=5.0):
        """Reads until count more bytes have come; returns seconds taken or None."""
        start = time.perf_counter()
        target = len(self.output) + count
        while len(self.output) < target:
            if time.perf_counter() - start > limit or self.read(limit) <= 0:
                return None
        return time.perf_counter() - start

    def cpu_seconds(self):
        """CPU time so far: the scheduler's exact count, else clock ticks."""
        try:
            with open(f"/proc/{self.pid}/schedstat") as f:
                return int(f.read().split()[0]) / 1e9
        except (OSError, ValueError, IndexError):
            with open(f"/proc/{self.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def status(self, key):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return line.split(":", 1)[1].strip()
        return "?"

    def wakeups(self):
        return int(self.status("voluntary_ctxt_switches"))

    def private_kib(self):
        total = 0
        with open(f"/proc/{self.pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(("Private_Clean:", "Private_Dirty:")):
                    total += int(line.split()[1])
        return total

    def type(self, keys):
        os.write(self.fd, keys)

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


# ---------------------------------------------------------------------------
# Boards
# ---------------------------------------------------------------------------

WORDS_A = ("Crystal", "Midnight", "Harbour", "Silver", "Static", "Lost", "Blue", "Northern",
           "Pixel", "Copper", "Electric", "Hidden", "Iron", "Velvet", "Amber", "Neon",
           "Rusty", "Golden", "Frozen", "Wild", "Quiet", "Radio", "Dark", "Lucky")
WORDS_B = ("Cavern", "Express", "Lights", "Archive", "Saloon", "Relay", "Forge", "Castle",
           "Garden", "Station", "Tower", "Harbor", "Dungeon", "Bazaar", "Outpost", "Lounge",
           "Circuit", "Galaxy", "Realm", "Asylum", "Hideout", "Junction", "Frontier", "Den")
FIRST = ("Mara", "Jonas", "Elena", "Amelie", "Kenji", "Pieter", "Rosa", "Ingrid", "Tomasz",
         "Lukas", "Sofia", "Marco", "Hanna", "Oskar", "Nadia", "Felix", "Clara", "Viktor")
LAST = ("Voss", "Richter", "Costa", "Roux", "Mori", "de Vries", "Alvarez", "Halvorsen",
        "Nowak", "Berg", "Lindqvist", "Moreau", "Keller", "Novak", "Santos", "Fischer")


def big_entries(count):
    """count entries of varied, realistic text (the same every run)."""
    rng = random.Random(1000)
    entries = []
    for n in range(count):
        name = f"{rng.choice(('The ', '', '', ''))}{rng.choice(WORDS_A)} {rng.choice(WORDS_B)}"
        if rng.random() < 0.3:
            name += f" {rng.choice(('BBS', 'Online', 'II', 'Node'))}"
        sysop = f"{rng.choice(FIRST)} {rng.choice(LAST)}"
        if rng.random() < 0.5:
            number = f"+{rng.randint(1, 99)} {rng.randint(10, 999)} 555 {rng.randint(1000, 9999)}"
        else:
            number = f"{rng.choice(WORDS_B).lower()}{rng.randint(1, 99)}.example.net"
        rest = (f"{rng.randint(1, 99)}.{rng.randint(0, 9)} GB", str(rng.randint(1, 16)),
                rng.choice(("14400", "28800", "33600", "telnet")),
                f"Board number {n + 1}", "Callers welcome")
        entries.append((name, sysop, number) + rest)
    return entries


def write_entries(path, entries):
    with open(path, "wb") as f:
        for entry in entries:
            f.write(b"".join(field.encode("cp437")[:79].ljust(80, b"\0") for field in entry))


def make_boards(source, work):
    sample = os.path.join(work, "sample")
    shutil.copytree(source, sample)
    big = os.path.join(work, "big")
    shutil.copytree(source, big)
    write_entries(os.path.join(big, "zelto.dat"), big_entries(BIG_BOARD))
    return {"sample board": sample, f"{BIG_BOARD}-entry board": big}


# ---------------------------------------------------------------------------
# Measurements (each returns rows of (label, figure))
# ---------------------------------------------------------------------------

def ms(seconds):
    return f"{seconds * 1000:.3f} ms"


def idle_and_keys(binary, board):
    rows = []
    z = Zelto(binary, board, "--utf8", "--time-scale", "0", "--idle-timeout", "0")
    try:
        z.quiet(1.0)
        wake0, cpu0, t0 = z.wakeups(), z.cpu_seconds(), time.monotonic()
        z.idle(IDLE_SECONDS)
        span = time.monotonic() - t0
        idle_rate = (z.wakeups() - wake0) / span
        rows.append((f"idle caller, wake-ups a second over {IDLE_SECONDS:.0f} s", f"{idle_rate:.2f}"))
        rows.append(("idle caller, CPU", f"{(z.cpu_seconds() - cpu0) / span * 100:.4f}% of a core"))

        # Down keys one at a time, each counted from the key until SETTLE
        # seconds later (the window drawn, and the idle wait begun).
        wakes, cpus = [], []
        for n in range(WAKE_PRESSES):
            key = DOWN if n % 2 == 0 else UP
            w, c, t = z.wakeups(), z.cpu_seconds(), time.monotonic()
            z.type(key)
            z.idle(SETTLE)
            span = time.monotonic() - t
            if key == DOWN:
                wakes.append(z.wakeups() - w - idle_rate * span)
                cpus.append(z.cpu_seconds() - c)
        rows.append((f"per Down: wake-ups, key to idle wait ({SETTLE:.1f} s, idle rate taken off)",
                     f"{statistics.mean(wakes):.1f}"))
        rows.append(("per Down: CPU, key to idle wait", ms(statistics.mean(cpus))))

        # One Down and one Up from the first entry: their byte counts, then
        # many more of each, each timed until its bytes have all arrived.
        before = len(z.output)
        z.type(DOWN)
        z.quiet(0.3)
        down_bytes = len(z.output) - before
        before = len(z.output)
        z.type(UP)
        z.quiet(0.3)
        up_bytes = len(z.output) - before
        times = []
        cpu_keys = z.cpu_seconds()
        if down_bytes > 0 and up_bytes > 0:
            for _ in range(PRESSES):
                for key, count in ((DOWN, down_bytes), (UP, up_bytes)):
                    start = time.perf_counter()
                    z.type(key)
                    taken = z.until_bytes(count)
                    if taken is None:
                        break
                    times.append(time.perf_counter() - start)
        cpu_keys = (z.cpu_seconds() - cpu_keys) / max(len(times), 1)
        if times:
            times.sort()
            rows.append(("Down/Up key to the redrawn window, median",
                         f"{ms(statistics.median(times))} (mean {ms(statistics.mean(times))})"))
            rows.append(("  95th percentile", ms(times[int(len(times) * 0.95)])))
            rows.append(("  CPU per key, keys back to back", ms(cpu_keys)))
        else:
            rows.append(("Down/Up key to the redrawn window", "no redraw seen"))
        z.quiet(0.3)
        w, t = z.wakeups(), time.monotonic()
        z.idle(IDLE_AFTER_SECONDS)
        rows.append((f"idle after {len(times)} keys, wake-ups a second over {IDLE_AFTER_SECONDS:.0f} s",
                     f"{(z.wakeups() - w) / (time.monotonic() - t):.2f}"))
        rows.append(("peak memory (VmHWM)", z.status("VmHWM")))
        rows.append(("private memory (Private_Clean + Private_Dirty)", f"{z.private_kib()} kB"))
    finally:
        z.close()
    return rows


def esc_to_sign_off(binary, board):
    rows = []
    for idle in ESC_IDLE:
        delays = []
        for _ in range(ESC_RUNS):
            z = Zelto(binary, board, "--utf8", "--time-scale", "0")
            try:
                z.quiet(0.5)
                z.idle(idle)
                start = time.perf_counter()
                z.type(b"\x1b")
                if z.read(5.0) > 0:
                    delays.append(time.perf_counter() - start)
            finally:
                z.close()
        label = f"lone Esc ({idle:.0f} s idle) to the sign-off, median"
        rows.append((label, f"{ms(statistics.median(delays))} (worst {ms(max(delays))})" if delays
                     else "no sign-off seen"))
    return rows


def wire_time(count):
    return ", ".join(f"{count * 10 / rate:.2f} s" for rate in RATES)


def key_bytes(binary, board, charset):
    """Bytes of each key of KEY_RUN, pressed one after another from entry 1."""
    z = Zelto(binary, board, charset, "--time-scale", "0", "--idle-timeout", "0")
    counts = []
    try:
        z.quiet(0.5)
        for name, key in KEY_RUN:
            before = len(z.output)
            z.type(key)
            z.quiet(0.3)
            counts.append((name, len(z.output) - before))
    finally:
        z.close()
    return counts


def opening_bytes(binary, board, charset, effects):
    """Bytes from the start to the list drawn, with pauses as a caller has
    them, the opening wipe being one of effects (started in a second that
    picks it)."""
    now = int(time.time())
    second = next(s for s in range(now + 1, now + 120) if wipe_effect(s) in effects)
    time.sleep(max(second + 0.1 - time.time(), 0))
    z = Zelto(binary, board, charset, "--idle-timeout", "0")
    try:
        z.quiet(0.6)
        return len(z.output)
    finally:
        z.close()


def bytes_per_key(binary, boards):
    rows = []
    for label, board in boards.items():
        for charset in ("--cp437", "--utf8"):
            where = f"{label}, {charset[2:].upper()}"
            for wipe, effects in (("row wipe", ROW_WIPES), ("cell wipe", (CELL_WIPE,))):
                n = opening_bytes(binary, board, charset, effects)
                rows.append((f"{where}: opening screen ({wipe})", f"{n} bytes ({wire_time(n)})"))
            for name, n in key_bytes(binary, board, charset):
                rows.append((f"{where}: {name}", f"{n} bytes ({wire_time(n)})"))
    return rows


def measure(binary, boards):
    rows = idle_and_keys(binary, boards["sample board"])
    rows += esc_to_sign_off(binary, boards["sample board"])
    rows += bytes_per_key(binary, boards)
    return rows


def binary_label(path):
    """The binary's folder and name (two builds are both called zelto)."""
    return os.path.join(os.path.basename(os.path.dirname(path)), os.path.basename(path))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    source, binaries = sys.argv[1], [os.path.abspath(b) for b in sys.argv[2:]]
    work = tempfile.mkdtemp(prefix="zelto-bench-")
    try:
        boards = make_boards(source, work)
        columns = [measure(binary, boards) for binary in binaries]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"bytes: times at {' and '.join(str(r) for r in RATES)} bps; the board's "
          f"window as the caller's keys leave it")
    width = max(len(label) for label, _ in columns[0]) + 2
    print(f"{'':{width}}" + " | ".join(f"{binary_label(b):36}" for b in binaries))
    for i, (label, _) in enumerate(columns[0]):
        print(f"{label + ':':{width}}" + " | ".join(f"{c[i][1]:36}" for c in columns))


if __name__ == "__main__":
    main()
