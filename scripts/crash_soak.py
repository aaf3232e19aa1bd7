#!/usr/bin/env python3
"""Kills real zelto processes at random moments and counts what was lost.

  crash_soak.py ZELTO [RUNS]

On a board of 2,000 entries, each run starts one sysop command (a sort, an
import of 50 new boards, a deletion, the undo of the last change, a sync of a
followed list that has changed, or a check of the first boards against a name
server on loopback that answers nothing) and two door callers adding entries
over loopback telnet, then kills every one of them with SIGKILL after a
random delay. The board is then opened again (zelto
doctor, which finishes a change cut short) and checked against the journal:
the entries before the run, plus those the new journal lines added, minus
those they removed, must be exactly the entries there, each once, in whole
records. Prints the runs that lost an entry, doubled one, left a record torn,
or left an add that was never journalled (a door's add killed between its
write and its journal line: a single record, no worse than before), and
those after which zelto.chk or zelto.sync could not be read back.
Not run by the tests: it takes minutes.
"""

import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
import bench_door  # noqa: E402  (the telnet door stand-in and its add keys)

RECORD, FIELD = 640, 80
ENTRIES = 2000


def names_in(board):
    with open(os.path.join(board, "zelto.dat"), "rb") as f:
        data = f.read()
    names = []
    for at in range(0, len(data) - RECORD + 1, RECORD):
        name = data[at:at + FIELD].split(b"\0", 1)[0].decode("latin-1")
        if not name:
            break
        names.append(name)
    return names, len(data) % RECORD


def journal_lines(board):
    try:
        with open(os.path.join(board, "zelto.log"), "rb") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def changes_since(lines, start):
    """(names added, names removed) by the journal's lines from start on."""
    added, removed = [], []
    for raw in lines[start:]:
        try:
            line = json.loads(raw)
        except ValueError:
            continue
        if line.get("order"):
            continue
        before = [r["name"] for r in line.get("before", [])]
        after = [r["name"] for r in line.get("after", [])]
        if len(before) == 1 and len(after) == 1:
            continue  # an edit
        added += after
        removed += before
    return added, removed


def write_list(board):
    with open(os.path.join(board, "zelto.dat"), "wb") as f:
        for i in range(ENTRIES):
            fields = [f"Entry {i:05d}", "Sysop", f"e{i:05d}.example.net", "", "", "", "", ""]
            f.write(b"".join(x.encode("ascii").ljust(FIELD, b"\0") for x in fields))


def write_followed(board, run, rng):
    """The list the board follows, a new version each time: some boards gone,
    some changed, some new."""
    with open(os.path.join(board, "..", "followed.csv"), "w") as f:
        f.write("name,number,comment1\n")
        for k in rng.sample(range(80), 40):
            f.write(f"Followed {k:03d},f{k}.example.org,version {run}\n")


def command_for(zelto, board, run, rng):
    kind = rng.choice(["sort", "import", "delete", "undo", "sync", "check"])
    if kind == "sync":
        write_followed(board, run, rng)
        return [zelto, "sync", "--board", board]
    if kind == "check":
        return [zelto, "check", "--board", board, "--only", "1,2,3,4,5,6,7,8", "--timeout", "1", "--name-servers",
                "127.0.0.1:1"]
    if kind == "sort":
        return [zelto, "sort", "--board", board, "--by", rng.choice(["name", "number", "sysop"])] + (
            ["--reverse"] if rng.random() < 0.5 else [])
    if kind == "import":
        path = os.path.join(board, "..", f"import-{run}.lst")
        with open(path, "w") as f:
            for k in range(50):
                f.write(f"[Imported {run:05d}-{k:02d}]\n\tAddress=i{run}x{k}.example.org\n")
        return [zelto, "import", path, "--board", board]
    if kind == "delete":
        return [zelto, "delete", str(rng.randint(1, 200)), "--board", board]
    ids = [json.loads(x)["id"] for x in journal_lines(board)[-5:] if x.startswith(b"{")]
    return [zelto, "undo", rng.choice(ids) if ids else "0", "--board", board]


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    zelto = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 1000
    rng = random.Random(15)
    work = tempfile.mkdtemp(prefix="zelto-crash-soak-")
    board = os.path.join(work, "board")
    os.mkdir(board)
    write_list(board)
    with open(os.path.join(board, "zelto.sources"), "w") as f:
        f.write(os.path.join(work, "followed.csv") + "\n")
    lost = doubled = torn = unjournalled = finished = unreadable = 0
    try:
        for run in range(runs):
            before, _ = names_in(board)
            start = len(journal_lines(board))
            door = bench_door.Door(zelto, board, "--time-scale", "0", "--cp437")
            callers = [door.call() for _ in range(2)]
            command = subprocess.Popen(command_for(zelto, board, run, rng), stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            for i, caller in enumerate(callers):
                keys = b"".join(bench_door.add_keys(f"D{run:05d}-{i}-{n}") for n in range(3))
                try:
                    caller.sendall(keys)
                except OSError:
                    pass
            time.sleep(rng.uniform(0, 0.08))
            for p in [command] + door.processes:
                try:
                    p.send_signal(signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()
            for c in callers:
                c.close()
            door.processes = []
            door.listener.close()
            doctor = subprocess.run([zelto, "doctor", "--board", board], capture_output=True, text=True)
            listed = subprocess.run([zelto, "sync", "--list", "--board", board], capture_output=True, text=True)
            if "zelto.chk" in doctor.stdout or listed.returncode != 0:
                unreadable += 1
                print(f"run {run}: {doctor.stdout.strip()} {listed.stderr.strip()}", file=sys.stderr)
            after, tail = names_in(board)
            lines = journal_lines(board)
            finished += sum(1 for x in lines[start:] if b'"what":"recover"' in x)
            added, removed = changes_since(lines, start)
            expected = set(before) | set(added)
            expected -= set(removed) - set(added)
            now = set(after)
            extra = now - expected
            if tail:
                torn += 1
            if len(after) != len(now):
                doubled += 1
            if expected - now:
                lost += 1
                print(f"run {run}: lost {sorted(expected - now)[:5]}", file=sys.stderr)
            if any(not n.startswith("D") for n in extra):
                doubled += 1
                print(f"run {run}: unexpected {sorted(extra)[:5]}", file=sys.stderr)
            elif extra:
                unjournalled += 1
        print(f"{runs} runs, each killing a command and two door callers at a random moment")
        print(f"  runs that lost an entry:              {lost}")
        print(f"  runs that doubled an entry:           {doubled}")
        print(f"  runs that left a torn record:         {torn}")
        print(f"  runs with a door add not journalled:  {unjournalled}")
        print(f"  changes finished by the next open:    {finished}")
        print(f"  runs leaving zelto.chk or zelto.sync unreadable: {unreadable}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
