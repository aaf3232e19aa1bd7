#!/usr/bin/env python3
"""Writes the seeds of the plug-in fuzz target (tests/fuzz/seeds/plugin/):
the sample board's zelto.dat under scripts of keys that browse, show, find,
add and delete, and a damaged entry file with control codes in its fields,
in the layout plugin_fuzz.cpp reads. Run it again when the
layout changes: python3 tests/fuzz/plugin_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))

F1, HOME, UP, PGUP, LEFT, RIGHT, END, DOWN, PGDN, ALTX = (bytes([0xF0 + i]) for i in range(10))
LONG_PAUSE, SHORT_PAUSE, INPUT, INPUT_END, ESC_INPUT = b"\xFA", b"\xFB", b"\xFC", b"\xFD", b"\xFE"


def inputs(*texts):
    return b"".join(INPUT + t + INPUT_END for t in texts)


SYSOP, FIND, UTF8, EDIT = 3, 4, 0x40, 0x80  # level 65535; Find_Length 30; a UTF-8 terminal; editing on
SEEDS = {
    "browse": (SYSOP, 0, 0, b"22" + DOWN + PGDN + PGUP + END + HOME + b"3" + UP + b"\r" + F1 + LEFT
               + ALTX + b"9\x1b" + LONG_PAUSE),
    "delete": (SYSOP, 0, 0, b"2d" + END + b"D\x04" + HOME + b"d\x1b" + LONG_PAUSE),
    "add": (SYSOP, 0, 0, b"aY" + inputs(b"New board", b"Sysop", b"+1 555", b"2", b"2400",
                                        b"1 GB", b"Comment", b"") + END + b"\r\x11"),
    "find": (SYSOP | FIND, 0, 0, b"f" + inputs(b"cav") + b"nN/" + ESC_INPUT + b"F" + inputs(b"zzz")
             + b"x\x18"),
    "refused": (1, 0, 0, b"dxa" + END + b"d" + SHORT_PAUSE + b"q\x1b" + LONG_PAUSE),
    "seek-fails": (SYSOP, 2, 12, b"d2d\x11"),
    "no-rows": (SYSOP | (1 << 3), 0, 0, b"2d\r" + inputs(b"") + b"\x11"),
    "edit": (SYSOP | EDIT, 0, 0, b"2eY" + inputs(b"Edited", b"Sysop", b"+1 555", b"2", b"2400", b"1 GB",
                                              b"Comment", b"") + b"EY" + ESC_INPUT + b"\x11"),
    "edit-own": (1 | EDIT, 0, 0, b"e" + SHORT_PAUSE + b"2eY" + inputs(b"Mine") + ESC_INPUT + b"D" + END + b"d\x1b"
                 + LONG_PAUSE),
}


# A damaged, hostile entry file: control codes in every field, fields of 80
# bytes without a zero, CP437 letters, a blank record inside, a torn tail.
def record(*fields):
    return b"".join(f[:80].ljust(80, b"\0") for f in (fields + (b"",) * 8)[:8])


HOSTILE = (record(b"\x1b[2J\x1b]0;title\x07Esc board", b"Sys\rop\n", b"\x08\x08\x7f555", b"\x9b\x1b[5m",
                  b"2", b"\x00", b"\x0e\x0f", b"\x1bc")
           + record(b"N" * 80, b"S" * 80, b"1" * 80, b"9" * 80, b"8" * 80, b"7" * 80, b"C" * 80, b"D" * 80)
           + record(b"Caf\x82 \x8e\x99\x9a", b"\xa4\xa5", b"telnet://bbs.example:23")
           + record() + record(b"After the blank") + b"torn record\x1b")

HOSTILE_SEEDS = {
    "hostile-browse": (SYSOP, 0, 0, b"2" + DOWN + DOWN + b"\r" + F1 + END + b"\r" + HOME + b"d\x1b" + LONG_PAUSE),
    "hostile-find": (SYSOP | FIND, 0, 0, b"/" + inputs(b"\x84") + b"nn/" + inputs(b"NNN") + b"\r\x11"),
    "hostile-utf8": (SYSOP | FIND | UTF8, 0, 0, b"2" + DOWN + b"\r" + F1 + b"f" + inputs(b"caf") + b"\r\x18"),
}


def write(out, name, flags, fail_op, fail_nth, script, entries):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([flags, fail_op, fail_nth]) + struct.pack("<H", len(script)) + script + entries)


def main():
    with open(os.path.join(TOP, "board", "zelto.dat"), "rb") as f:
        entries = f.read()
    out = os.path.join(HERE, "seeds", "plugin")
    os.makedirs(out, exist_ok=True)
    for name, seed in SEEDS.items():
        write(out, name, *seed, entries)
    for name, seed in HOSTILE_SEEDS.items():
        write(out, name, *seed, HOSTILE)


if __name__ == "__main__":
    main()
