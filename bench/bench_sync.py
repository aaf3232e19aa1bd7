#!/usr/bin/env python3
"""Times zelto sync of a list of 30,000 boards from a web server on loopback.

  bench_sync.py ZELTO

Serves a JSON list of 30,000 boards (as zelto export writes it) from an HTTP
server on 127.0.0.1 that answers If-None-Match with 304, and times three
syncs of an empty board that follows it: the first (30,000 added), one after
1,000 boards changed at the source (400 edited, 300 gone, 300 new), and one
answered 304, against `zelto --version` for the cost of starting the
process; and, for comparison, zelto import of the same list from a file into
an empty board (import shares the board's writer with sync). Each run is
timed from start to exit, and its peak memory (ru_maxrss) read from wait4 in
a small launcher. Goals: the two syncs under
1 s and 32 MiB each, the 304 under 20 ms beyond process start; a sync of a
million short entries under 1.5 times the 64 MiB cap.
Then the same syncs of a source pinned to a key (zelto sync --add URL --key),
the list signed with minisign by a board key of zelto's making and its
.minisig served beside it, side by side with the unsigned figures.
Figures only: nothing here fails on a figure.
"""

import hashlib
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading

# The launcher that reads a run's peak memory, and a run timed through it.
from bench_transfer import build_launcher, run

BOARDS = 30000

def board(i, edited=False):
    kind = i % 3
    number = [f"bbs{i:05d}.example.net:{2300 + i % 100}", f"ssh://ssh{i:05d}.example.org:22",
              f"+1 (555) {i // 10000:03d}-{i % 10000:04d}"][kind]
    return {"name": f"Board number {i:05d}", "sysop": f"Sysop {i}", "number": number, "disk": "2 GB",
            "nodes": "4", "speed": "33600",
            "comment1": f"Board {i}: files, doors and messages" + (" (moved on)" if edited else ""),
            "comment2": "open all night since the nineties"}


def listing(boards):
    entries = ",\n  ".join(json.dumps(b, separators=(",", ":")) for b in boards)
    return ('{"format":"zelto-list","version":1,"board":"Bench","generated":"2026-12-26T04:00:00Z","entries":[\n  '
            + entries + "\n]}\n").encode()


class Served:
    body = b""
    etag = ""
    signature = None  # the .minisig, when the list is signed
    signer = None     # (a board directory with zelto.key, a scratch file)
    made = 1798761600

    @classmethod
    def set(cls, body):
        cls.body = body
        cls.etag = '"' + hashlib.sha1(body).hexdigest()[:16] + '"'
        if cls.signer:
            board, scratch = cls.signer
            open(scratch, "wb").write(body)
            cls.made += 3600
            subprocess.run(["minisign", "-S", "-s", os.path.join(board, "zelto.key"), "-m", scratch,
                            "-t", f"timestamp:{cls.made}\tfile:list.json"], check=True, capture_output=True)
            cls.signature = open(scratch + ".minisig", "rb").read()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.endswith(".minisig"):
            if Served.signature is None:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Length", str(len(Served.signature)))
            self.end_headers()
            self.wfile.write(Served.signature)
            return
        etag = Served.etag
        if self.headers.get("If-None-Match") == etag:
            self.send_response(304)
            self.send_header("ETag", etag)
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("ETag", etag)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(Served.body)))
        self.end_headers()
        self.wfile.write(Served.body)

    def log_message(self, *args):
        pass


def best(launcher, zelto, args, times=5):
    return min((run(launcher, zelto, args, output=True) for _ in range(times)), key=lambda r: r[0])


def main():
    zelto = os.path.abspath(sys.argv[1])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/list.json"
    print("unsigned:")
    bench(zelto, url, signed=False)
    print("signed (the same list, its .minisig checked with the pinned key):")
    bench(zelto, url, signed=True)
    server.shutdown()


def bench(zelto, url, signed):
    with tempfile.TemporaryDirectory() as work:
        launcher = build_launcher(work)
        dir = os.path.join(work, "board")
        os.mkdir(dir)
        source = url
        Served.signer, Served.signature = None, None
        if signed:
            publisher = os.path.join(work, "publisher")
            os.mkdir(publisher)
            key = subprocess.run([zelto, "key", "--new", "--board", publisher], check=True, capture_output=True,
                                 text=True).stdout.strip()
            Served.signer = (publisher, os.path.join(work, "signed.json"))
            source += " --key " + key
        open(os.path.join(dir, "zelto.sources"), "w").write(source + "\n")
        Served.set(listing(board(i) for i in range(BOARDS)))
        print(f"the list: {BOARDS} boards, {len(Served.body) / 1048576:.1f} MiB of JSON")

        seconds, mib, out = run(launcher, zelto, ["sync", "--board", dir], output=True)
        print(f"first sync (30,000 added):     {seconds * 1000:7.0f} ms  {mib:5.1f} MiB   {out.splitlines()[0].split(': ', 1)[1][:40]}")

        # The same list imported from a file: import shares the board's writer.
        listed = os.path.join(work, "list.json")
        open(listed, "wb").write(Served.body)
        imported = os.path.join(work, "imported")
        os.mkdir(imported)
        seconds, mib, out = run(launcher, zelto, ["import", listed, "--board", imported], output=True)
        print(f"import of the list (a file):   {seconds * 1000:7.0f} ms  {mib:5.1f} MiB   {out.strip()[:40]}")

        # 1,000 changed there: 400 edited, 300 gone, 300 new.
        changed = [board(i, edited=(i % 75 == 0)) for i in range(300, BOARDS)] + \
                  [board(BOARDS + i) for i in range(300)]
        Served.set(listing(changed))
        seconds, mib, out = run(launcher, zelto, ["sync", "--board", dir], output=True)
        print(f"second sync (1,000 changed):   {seconds * 1000:7.0f} ms  {mib:5.1f} MiB   {out.splitlines()[0].split(': ', 1)[1][:52]}")

        start_only, start_mib, _ = best(launcher, zelto, ["--version"])
        seconds, mib, out = best(launcher, zelto, ["sync", "--board", dir])
        print(f"sync answered 304:             {seconds * 1000:7.1f} ms  {mib:5.1f} MiB   ({out.splitlines()[0].split(': ', 1)[1]})")
        print(f"process start (zelto --version): {start_only * 1000:5.1f} ms  {start_mib:5.1f} MiB"
              f"   -> the 304 costs {max(0.0, seconds - start_only) * 1000:.1f} ms beyond it")
        print(f"zelto.sync: {os.path.getsize(os.path.join(dir, 'zelto.sync')) / 1048576:.1f} MiB, "
              f"zelto.log: {os.path.getsize(os.path.join(dir, 'zelto.log')) / 1048576:.1f} MiB")

        if signed:
            return
        # A million short entries (a syncterm.lst of about 30 MB, under the
        # 64 MiB cap): what a read keeps is bounded by the list's capacity,
        # not by the number of entries.
        million = os.path.join(work, "million.lst")
        with open(million, "w") as f:
            for i in range(1000000):
                f.write(f"[B{i}]\nAddress=h{i}.ex\n")
        many = os.path.join(work, "many")
        os.mkdir(many)
        open(os.path.join(many, "zelto.sources"), "w").write(million + "\n")
        seconds, mib, out = run(launcher, zelto, ["sync", "--board", many], output=True)
        print(f"sync of a million short boards ({os.path.getsize(million) / 1048576:.0f} MiB): "
              f"{seconds * 1000:5.0f} ms  {mib:5.1f} MiB   {out.splitlines()[0].split(': ', 1)[1][:24]}")


if __name__ == "__main__":
    main()
