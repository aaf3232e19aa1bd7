#!/usr/bin/env python3
"""What a caller on a slow line waits for: zelto as a telnet socket door
behind a relay that carries 2400 or 9600 bps (throttle_relay.py), or an
unthrottled one.

  bench_line.py ZELTO [--before OLD_ZELTO] [--bps 2400,9600,0]
                [--boards sample,30,1000]

For each board (the sample board, and 30 and 1,000 generated entries on its
screens) and line speed, each zelto is run for a caller whose terminal tells
no type, with --scroll off and --scroll on, and for one that tells
"syncterm" (scrolling and erasing in the colour in force, as SyncTERM does),
the older binary as it is; it prints, as bytes and seconds to the settled
screen: the opening screen with a row wipe and with the cell-by-cell wipe
(the last byte before five quiet seconds, which no wipe outlasts; the wipe is
chosen by the clock's second, so the bench waits for a second that picks the
one it wants), Down and Up (until the entry they select shows highlighted,
and a third of a second after), PgDn (the last byte before a quiet second),
and, from the first entry, the time from the last of eight Downs typed ten a
second to the ninth entry shown highlighted; the same again behind a relay
whose receive buffer shrinks once the connection stands (--shrink of
throttle_relay.py). The relay carries the keys at the line's speed too.
Figures only: nothing here fails on a figure.
"""

import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from throttle_relay import Throttle, shrink_receive_buffer, small_buffer_listener  # noqa: E402

RECORD, FIELD = 640, 80
IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
TTYPE, IS, SEND = 24, 0, 1
DOWN, UP, PGDN, HOME = b"\x1b[B", b"\x1b[A", b"\x1b[6~", b"\x1b[H"
NAME_SHOWN = 25  # the list shows this much of an entry's name
SGR = re.compile(rb"\x1b\[([0-9;]*)m")
SELECTED_BACKGROUND = b"44"  # the selected entry's row is on blue
CELL_WIPE = 5  # the wipe effects' index of the cell-by-cell wipe


def wipe_for(second):
    """The wipe the plug-in picks in this second of the clock."""
    state = ((second & 0xFFFF) * 214013 + 2531011) & 0xFFFFFFFF
    return ((state >> 16) & 0x7FFF) % 6


def make_board(root, entries):
    board = os.path.join(root, "board-%s" % entries)
    shutil.copytree(os.path.join(os.path.dirname(__file__), "..", "board"), board)
    if entries != "sample":
        data = bytearray()
        # Names, sysops and numbers of varied lengths, as real lists have.
        names = ["Crystal Cavern", "Midnight Express BBS", "Harbour", "The Lost Archive", "Blue Moon", "Static"]
        sysops = ["Mara Voss", "Jonas", "Elena Costa-Richter", "Kenji Mori"]
        numbers = ["+49 30 555 0192", "cavern.example.net:2323", "555-0100", "telnet.example.org"]
        for n in range(int(entries)):
            fields = ["%s %d" % (names[n % 6], n + 1), "%s %d" % (sysops[n % 4], n + 1), numbers[n % 4],
                      "1 GB", "2", "33600", "A comment on board %d" % (n + 1), ""]
            for f in fields:
                data += f.encode().ljust(FIELD, b"\0")[:FIELD - 1] + b"\0"
        with open(os.path.join(board, "zelto.dat"), "wb") as out:
            out.write(data)
    return board


def entry_names(board):
    with open(os.path.join(board, "zelto.dat"), "rb") as f:
        data = f.read()
    return [data[at:at + FIELD].split(b"\0", 1)[0] for at in range(0, len(data) - RECORD + 1, RECORD)]


def shows_selected(data, name):
    """Whether data draws name (as the list shows it) on the selected
    entry's colours."""
    shown = name[:NAME_SHOWN]
    at = data.rfind(shown)
    while at >= 0:
        colours = [m.group(1) for m in SGR.finditer(data, 0, at)]
        if colours and SELECTED_BACKGROUND in colours[-1].split(b";"):
            return True
        at = data.rfind(shown, 0, at)
    return False


class Call:
    """One caller on the relayed line to one zelto."""

    def __init__(self, zelto, board, bps, extra, terminal=None, shrink=False):
        if shrink:
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
        else:
            listener = small_buffer_listener()
        door_end = socket.create_connection(listener.getsockname())
        relay_end, _ = listener.accept()
        listener.close()
        if shrink:
            shrink_receive_buffer(relay_end)
        self.caller, relay_caller = socket.socketpair()
        self.throttle = Throttle(relay_end, relay_caller, bps)
        fd = door_end.fileno()
        self.process = subprocess.Popen(
            [zelto, "--board", board, "--socket", str(fd), "--cp437", "--level", "10"] + extra,
            pass_fds=(fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        door_end.close()
        self.started = time.monotonic()
        self.pending = b""
        self.terminal = terminal

    def _answer(self, data):
        # Refuse every option (the door then starts without waiting), but
        # the terminal type when the caller has one to tell.
        data = self.pending + data
        self.pending = b""
        out = bytearray()
        i = 0
        while i < len(data):
            if data[i] == IAC and i + 2 < len(data) and data[i + 1] == DO and data[i + 2] == TTYPE and self.terminal:
                out += bytes([IAC, WILL, TTYPE])
                i += 3
            elif data[i] == IAC and i + 5 < len(data) and data[i + 1:i + 4] == bytes([SB, TTYPE, SEND]):
                out += bytes([IAC, SB, TTYPE, IS]) + self.terminal.encode() + bytes([IAC, SE])
                i += 6
            elif data[i] == IAC and i + 2 < len(data) and data[i + 1] in (DO, WILL):
                out += bytes([IAC, WONT if data[i + 1] == DO else DONT, data[i + 2]])
                i += 3
            elif data[i] == IAC and i + 2 >= len(data):
                self.pending = data[i:]
                break
            else:
                i += 1
        if out:
            self.caller.sendall(bytes(out))

    def settle(self, quiet):
        """Reads until nothing comes for quiet seconds: (bytes, time of the last)."""
        got, last = 0, time.monotonic()
        while True:
            ready, _, _ = select.select([self.caller], [], [], quiet)
            if not ready:
                return got, last
            data = self.caller.recv(65536)
            if not data:
                return got, last
            self._answer(data)
            got += len(data)
            last = time.monotonic()

    def key(self, keys, quiet=1.0):
        sent = time.monotonic()
        self.caller.sendall(keys)
        got, last = self.settle(quiet)
        return got, max(0.0, last - sent)

    def key_until_selected(self, keys, name, limit=60.0):
        """Sends keys and reads until name shows selected, then a third of a
        second more: (bytes, seconds from the keys to the last byte); the
        seconds are -1 when it never showed."""
        sent = time.monotonic()
        self.caller.sendall(keys)
        data, last, end = b"", sent, sent + limit
        while not shows_selected(data, name):
            ready, _, _ = select.select([self.caller], [], [], max(end - time.monotonic(), 0))
            chunk = self.caller.recv(65536) if ready else b""
            if not chunk:
                return len(data), -1.0
            self._answer(chunk)
            data += chunk
            last = time.monotonic()
        got, settled = self.settle(0.3)
        return len(data) + got, (settled if got else last) - sent

    def close(self):
        self.caller.close()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def opening(zelto, board, bps, extra, cell, terminal, shrink=False):
    # Start early in a second whose wipe is the one wanted; the wipe begins
    # within that second.
    while True:
        now = time.time()
        second = int(now) + 1
        if (wipe_for(second) == CELL_WIPE) == cell:
            time.sleep(second - now + 0.02)
            break
        time.sleep(second - now + 0.02)
    call = Call(zelto, board, bps, extra, terminal, shrink)
    # Longer than any wipe: on a slow line nothing may come while one runs.
    got, last = call.settle(5.0)
    return call, got, last - call.started


def eight_downs(call, names):
    """From the first entry, eight Downs typed ten a second, faster than a
    slow line carries them: (bytes, seconds from the last to the ninth entry
    shown selected)."""
    call.key(HOME)
    for _ in range(7):
        call.caller.sendall(DOWN)
        time.sleep(0.1)
    return call.key_until_selected(DOWN, names[8])


def measure(zelto, board, bps, extra, terminal=None):
    row = {}
    names = entry_names(board)
    call, row["open row B"], row["open row s"] = opening(zelto, board, bps, extra, False, terminal)
    row["Down B"], row["Down s"] = call.key_until_selected(DOWN, names[1])
    row["Up B"], row["Up s"] = call.key_until_selected(UP, names[0])
    row["PgDn B"], row["PgDn s"] = call.key(PGDN)
    row["8 Downs B"], row["8 Downs: last key to selected s"] = eight_downs(call, names)
    call.close()
    call, row["open cell B"], row["open cell s"] = opening(zelto, board, bps, extra, True, terminal)
    call.close()
    # Behind a relay whose buffer shrinks once connected (opened at any wipe).
    call = Call(zelto, board, bps, extra, terminal, shrink=True)
    call.settle(5.0)
    row["shrinking relay: 8 Downs B"], row["shrinking relay: 8 Downs s"] = eight_downs(call, names)
    call.close()
    return row


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    zelto = args.pop(0)
    before, speeds, boards = None, [2400, 9600, 0], ["sample", "30", "1000"]
    while args:
        flag = args.pop(0)
        if flag == "--before":
            before = args.pop(0)
        elif flag == "--bps":
            speeds = [int(s) for s in args.pop(0).split(",")]
        elif flag == "--boards":
            boards = args.pop(0).split(",")
        else:
            sys.exit(__doc__)
    root = tempfile.mkdtemp(prefix="zelto-line-")
    try:
        for entries in boards:
            board = make_board(root, entries)
            for bps in speeds:
                runs = []
                if before:
                    runs.append(("before", before, [], None))
                runs += [("scroll off", zelto, ["--scroll", "off"], None), ("scroll on", zelto, ["--scroll", "on"], None),
                         ("SyncTERM", zelto, [], "syncterm")]
                results = [(name, measure(binary, board, bps, extra, terminal))
                           for name, binary, extra, terminal in runs]
                print("\n%s entries, %s" % (entries, "%d bps" % bps if bps else "unthrottled"))
                print("%-32s" % "" + "".join("%14s" % name for name, _ in results))
                for key in results[0][1]:
                    cells = []
                    for _, r in results:
                        v = r[key]
                        cells.append("%14d" % v if key.endswith("B") else "%14.2f" % v)
                    print("%-32s" % key + "".join(cells))
                sys.stdout.flush()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
