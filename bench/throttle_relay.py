#!/usr/bin/env python3
"""A relay that carries a line at a modem's speed, over loopback.

  throttle_relay.py BPS LISTEN_PORT TARGET_PORT

Listens on 127.0.0.1:LISTEN_PORT; each connection is relayed to
127.0.0.1:TARGET_PORT, and what comes back from there reaches the caller at
BPS bits a second (ten bits a byte, as 8N1 on a serial line), and the keys
go the other way at the same speed. The side towards the door reads in small
pieces with a small receive buffer, so what the line cannot carry yet waits
in the door's own socket, as it does in front of a modem. BPS 0: no
throttle. With --shrink the receive buffer is made small only after the
connection stands (as a serial bridge or a BBS front end may do), so the door
is first let send more than the relay will then hold.

  throttle_relay.py [--shrink] BPS LISTEN_PORT TARGET_PORT

bench_line.py uses Throttle directly.
"""

import socket
import sys
import threading
import time

PIECE_SECONDS = 0.05  # the relay takes what the line carries in this long at a time


def small_buffer_listener():
    """A loopback listener whose accepted sockets have a small receive buffer."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)  # the smallest the kernel allows
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    return listener


def shrink_receive_buffer(sock):
    """Makes a connected socket's receive buffer the smallest the kernel allows."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)


class Throttle:
    """Carries bytes between door and caller at bps, each way."""

    def __init__(self, door, caller, bps):
        self.door, self.caller, self.bps = door, caller, bps
        self.threads = [threading.Thread(target=self._down, daemon=True),
                        threading.Thread(target=self._up, daemon=True)]
        for t in self.threads:
            t.start()

    def _carry(self, source, sink):
        """Carries what source sends to sink at the line's speed, in pieces."""
        rate = self.bps / 10.0
        piece = max(1, int(rate * PIECE_SECONDS)) if self.bps else 65536
        due = time.monotonic()
        try:
            while True:
                data = source.recv(piece)
                if not data:
                    break
                if self.bps:
                    due = max(due, time.monotonic())
                    wait = due - time.monotonic()
                    if wait > 0:
                        time.sleep(wait)
                    due += len(data) / rate
                sink.sendall(data)
        except OSError:
            pass
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def _down(self):
        self._carry(self.door, self.caller)

    def _up(self):
        self._carry(self.caller, self.door)


def main():
    args = sys.argv[1:]
    shrink = bool(args) and args[0] == "--shrink"
    if shrink:
        args = args[1:]
    if len(args) != 3:
        sys.exit(__doc__)
    bps, listen_port, target_port = (int(a) for a in args)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", listen_port))
    listener.listen(8)
    while True:
        caller, _ = listener.accept()
        door = socket.socket()
        if not shrink:
            shrink_receive_buffer(door)
        door.connect(("127.0.0.1", target_port))
        if shrink:
            shrink_receive_buffer(door)
        Throttle(door, caller, bps)


if __name__ == "__main__":
    main()
