#!/usr/bin/env python3
"""Times the real zelto in a pseudo-terminal and prints what it costs.

  bench_host.py ZELTO BOARD

Runs zelto on a throw-away copy of BOARD and prints:
  - CPU used by an idle caller on the list screen over 10 s (goal: < 1% of a core)
  - time from a lone Esc to the first byte of the sign-off (goal: <= 100 ms)
  - time from a Down key to the redrawn window (goal: <= 2 ms)
  - peak memory, VmHWM (goal: < 4 MiB)
  - bytes written for one Down keypress
Figures only: nothing here fails on a figure.
"""

import fcntl
import os
import pty
import select
import shutil
import signal
import statistics
import struct
import sys
import tempfile
import termios
import time

IDLE_SECONDS = 10.0
PRESSES = 200          # Down/Up pairs timed
ESC_RUNS = 3
ESC_IDLE = (0.0, 5.0)   # seconds idle on the list before the Esc
DOWN = b"\x1b[B"
UP = b"\x1b[A"


class Zelto:
    """zelto on a board in a pseudo-terminal of 80x24."""

    def __init__(self, binary, board, *args):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execv(binary, [binary, "--board", board, "--utf8", *args])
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

    def until_bytes(self, count, limit=5.0):
        """Reads until count more bytes have come; returns seconds taken or None."""
        start = time.perf_counter()
        target = len(self.output) + count
        while len(self.output) < target:
            if time.perf_counter() - start > limit or self.read(limit) <= 0:
                return None
        return time.perf_counter() - start

    def cpu_seconds(self):
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = int(fields[11]) + int(fields[12])   # utime, stime
        return ticks / os.sysconf("SC_CLK_TCK")

    def status(self, key):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return line.split(":", 1)[1].strip()
        return "?"

    def type(self, keys):
        os.write(self.fd, keys)

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def idle_and_keys(binary, board):
    z = Zelto(binary, board, "--time-scale", "0")
    try:
        z.quiet(1.0)
        cpu0, t0 = z.cpu_seconds(), time.monotonic()
        end = t0 + IDLE_SECONDS
        while time.monotonic() < end:
            z.read(end - time.monotonic())
        idle = (z.cpu_seconds() - cpu0) / (time.monotonic() - t0)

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
        z.quiet(0.2)
        cpu1, t1 = z.cpu_seconds(), time.monotonic()
        end = t1 + IDLE_SECONDS
        while time.monotonic() < end:
            z.read(end - time.monotonic())
        idle_after = (z.cpu_seconds() - cpu1) / (time.monotonic() - t1)
        hwm = z.status("VmHWM")
        return idle, idle_after, down_bytes, times, cpu_keys, hwm
    finally:
        z.close()


def esc_to_sign_off(binary, board, idle):
    """Esc after the caller has sat idle on the list for `idle` seconds."""
    delays = []
    for _ in range(ESC_RUNS):
        z = Zelto(binary, board, "--time-scale", "0")
        try:
            z.quiet(0.5)
            end = time.monotonic() + idle
            while time.monotonic() < end:
                z.read(end - time.monotonic())
            start = time.perf_counter()
            z.type(b"\x1b")
            n = z.read(5.0)
            if n > 0:
                delays.append(time.perf_counter() - start)
        finally:
            z.close()
    return delays


def ms(seconds):
    return f"{seconds * 1000:.3f} ms"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, source = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="zelto-bench-")
    board = os.path.join(work, "board")
    try:
        shutil.copytree(source, board)
        idle, idle_after, down_bytes, times, cpu_keys, hwm = idle_and_keys(binary, board)
        delays = {idle: esc_to_sign_off(binary, board, idle) for idle in ESC_IDLE}
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def line(label, figure):
        print(f"{label + ':':50} {figure}")

    line(f"idle caller on the list, CPU over {IDLE_SECONDS:.0f} s",
         f"{idle * 100:.2f}% of a core (goal < 1%)")
    line(f"  the same, right after {len(times)} keys", f"{idle_after * 100:.2f}% of a core")
    for idle_for, runs in delays.items():
        label = f"lone Esc ({idle_for:.0f} s idle) to the sign-off's first byte"
        if runs:
            line(label, f"median {ms(statistics.median(runs))}, worst {ms(max(runs))} "
                        f"over {len(runs)} runs (goal <= 100 ms)")
        else:
            line(label, "no sign-off seen")
    if times:
        times.sort()
        line("Down/Up key to the redrawn window",
             f"mean {ms(statistics.mean(times))}, median {ms(statistics.median(times))}, "
             f"95th {ms(times[int(len(times) * 0.95)])} over {len(times)} keys (goal <= 2 ms)")
        line("  zelto's own CPU time per key",
             f"{ms(cpu_keys)} (a mean over clock ticks of {1000 / os.sysconf('SC_CLK_TCK'):.0f} ms)")
    else:
        line("Down/Up key to the redrawn window", "no redraw seen (fewer than 2 entries?)")
    line("peak memory (VmHWM)", f"{hwm} (goal < 4 MiB)")
    line("bytes written for one Down keypress", f"{down_bytes}")

if __name__ == "__main__":
    main()
