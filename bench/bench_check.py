#!/usr/bin/env python3
"""Times `zelto check` over 1,000 boards on loopback.

  bench_check.py ZELTO TIMEOUT_SECONDS

Opens 1,000 listening sockets on 127.0.0.1: nine in ten greet each
connection with a telnet negotiation and a banner line, every tenth accepts
and says nothing, so the check waits its timeout out for it. A throw-away
board lists the 1,000 addresses; zelto check runs on it with --jobs 32 (the
default) and with --jobs 1000, and for each run the wall time, zelto's CPU
time (user + system) and its peak resident memory are printed, beside the
goal: the whole check in at most the timeout plus 2 s. Figures only: nothing
here fails on a figure.
"""

import os
import resource
import selectors
import socket
import subprocess
import sys
import tempfile
import threading
import time

BOARDS = 1000
SILENT_EVERY = 10
JOBS = [int(j) for j in os.environ.get("BENCH_JOBS", "32,200,1000").split(",")]


def record(i, port):
    fields = [f"Board {i:04d}", f"Sysop {i:04d}", f"127.0.0.1:{port}", "1 GB", "4", "33600", "", ""]
    return b"".join(f.encode("ascii").ljust(80, b"\0") for f in fields)


class Listeners:
    """The boards: one thread, one selector, every socket non-blocking."""

    def __init__(self):
        self.sel = selectors.DefaultSelector()
        self.ports = []
        self.open = set()
        for i in range(BOARDS):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("127.0.0.1", 0))
            s.listen(64)
            s.setblocking(False)
            self.sel.register(s, selectors.EVENT_READ, ("listen", i))
            self.ports.append(s.getsockname()[1])
        self.running = True
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while self.running:
            for key, _ in self.sel.select(0.1):
                kind, i = key.data
                if kind == "listen":
                    try:
                        conn, _ = key.fileobj.accept()
                    except OSError:
                        continue
                    conn.setblocking(False)
                    if i % SILENT_EVERY != SILENT_EVERY - 1:
                        try:
                            conn.send(b"\xff\xfb\x01\xff\xfb\x03\x1b[2JWelcome to board %d\r\n" % i)
                        except OSError:
                            pass
                    self.sel.register(conn, selectors.EVENT_READ, ("conn", i))
                else:
                    try:
                        data = key.fileobj.recv(4096)
                    except OSError:
                        data = b""
                    if not data:
                        self.sel.unregister(key.fileobj)
                        key.fileobj.close()


def run(zelto, board, timeout, jobs):
    # The boards are on loopback, which a check skips unless allowed.
    args = [zelto, "check", "--board", board, "--timeout", str(timeout), "--jobs", str(jobs), "--allow-private"]
    start = time.perf_counter()
    child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    out = child.stdout.read().decode(errors="replace")
    err = child.stderr.read().decode(errors="replace")
    child.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, child.returncode, out, err


def main():
    zelto, timeout = sys.argv[1], float(sys.argv[2])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    listeners = Listeners()
    with tempfile.TemporaryDirectory() as board:
        with open(os.path.join(board, "zelto.dat"), "wb") as f:
            for i, port in enumerate(listeners.ports):
                f.write(record(i, port))
        print(f"{BOARDS} boards on loopback, {BOARDS // SILENT_EVERY} silent; --timeout {timeout:g} s")
        print(f"goal: at most {timeout + 2:g} s wall time")
        for jobs in JOBS:
            wall, cpu, rss_kb, code, out, err = run(zelto, board, timeout, jobs)
            answered = next((line.split()[-1] for line in out.splitlines() if line.strip().startswith("answered")), "?")
            print(f"--jobs {jobs:5d}: wall {wall:6.2f} s, CPU {cpu:5.2f} s, peak RSS {rss_kb / 1024:6.1f} MiB, "
                  f"answered {answered}, exit {code}")
            if code != 0 or err:
                print("  stderr: " + err.strip())
    listeners.running = False


if __name__ == "__main__":
    main()
