#!/usr/bin/env python3
"""Writes the sample board: the five screen files and zelto.dat.

The screens are drawn on an 80x24 grid of (character, PC colour) cells and
saved as ANSI with code page 437 box drawing, a SAUCE record at the end. The
places where fields, the list window, the status line and the add question
go are the same numbers as in zelto.ini, which this script reads, so the
screens and the settings cannot drift apart.

Run from anywhere: python3 board/make_board.py [--entries-only | --screens-only]
"""
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 80, 24
WINDOW_WIDTH = 70  # the list window's row: name 25, sysop 25, number 20

# PC colours
BLUE, CYAN, GREY, DARK, LBLUE, LCYAN, YELLOW, WHITE = 1, 3, 7, 8, 9, 11, 14, 15
FRAME = LBLUE
LABEL = CYAN
DOTS = DARK
TITLE = WHITE | (BLUE << 4)
BAR = 0 | (CYAN << 4)  # the list's column heads: black on cyan, apart from the selected line
KEY = WHITE | (BLUE << 4)  # a key on the key row
# The frame's gradient, from its ends to its middle.
GRADIENT = [BLUE, BLUE, LBLUE, LBLUE, CYAN, LCYAN, WHITE]

# ZELTO in block letters, two pixel rows to a line of text: "#" is lit.
LOGO_FONT = {
    "Z": ["#######", "     ##", "    ## ", "   ##  ", "  ##   ", " ##    ", "##     ", "#######"],
    "E": ["#######", "##     ", "##     ", "###### ", "##     ", "##     ", "##     ", "#######"],
    "L": ["##     ", "##     ", "##     ", "##     ", "##     ", "##     ", "##     ", "#######"],
    "T": ["########", "   ##   ", "   ##   ", "   ##   ", "   ##   ", "   ##   ", "   ##   ", "   ##   "],
    "O": [" ##### ", "##   ##", "##   ##", "##   ##", "##   ##", "##   ##", "##   ##", " ##### "],
}
# Each line of the logo a shade darker, as the light falls from above.
LOGO_COLOURS = [WHITE, LCYAN, CYAN, LBLUE]


def settings():
    values = {}
    with open(os.path.join(HERE, "zelto.ini"), encoding="ascii") as ini:
        for line in ini:
            line = line.strip()
            if not line or line[0] in ";#[":
                continue
            key, _, value = line.partition("=")
            values[key.strip()] = value.split(";")[0].strip()
    return values


class Screen:
    def __init__(self):
        self.cells = [[(" ", GREY)] * (WIDTH + 1) for _ in range(HEIGHT + 1)]

    def put(self, col, row, text, colour):
        assert 1 <= col and col + len(text) - 1 <= WIDTH, f"{text!r} leaves the screen"
        for i, ch in enumerate(text):
            if 1 <= col + i <= WIDTH:
                self.cells[row][col + i] = (ch, colour)

    def get(self, col, row):
        return self.cells[row][col]

    def shade(self, col, row, text, colour):
        """Puts text only where the cell is blank: a shadow behind art."""
        for i, ch in enumerate(text):
            if ch != " " and self.cells[row][col + i][0] == " ":
                self.put(col + i, row, ch, colour)

    def frame(self, top, bottom, title="", separators=()):
        """A double frame from column 2 to 79 whose colour runs from blue at
        its ends to white in its middle along the top and bottom lines; the
        sides keep the corners' blue from top to bottom, so rows scrolled
        inside the frame bring their ends with them and need no redrawing.
        The title sits in its top line between shadings."""
        left, right = 2, WIDTH - 1
        inner = right - left - 1

        def along(col):
            half = (right - left) / 2
            step = abs(col - (left + half)) / half  # 0 in the middle, 1 at the ends
            return GRADIENT[min(len(GRADIENT) - 1, int((1 - step) * len(GRADIENT)))]

        for col in range(left, right + 1):
            first, last = col == left, col == right
            self.put(col, top, "╔" if first else "╗" if last else "═", along(col))
            self.put(col, bottom, "╚" if first else "╝" if last else "═", along(col))
            for row in separators:
                self.put(col, row, "╟" if first else "╢" if last else "─", along(col))
        for row in range(top + 1, bottom):
            if row not in separators:
                self.put(left, row, "║", along(left))
                self.put(right, row, "║", along(right))
        if title:
            label = f" {title} "
            at = left + (inner - len(label)) // 2 + 1
            self.put(at - 4, top, "░▒▓█", LBLUE)
            self.put(at, top, label, TITLE)
            self.put(at + len(label), top, "█▓▒░", LBLUE)

    def logo(self, col, row):
        """ZELTO in block letters over four lines from (col, row), with a
        shadow in shading one cell to the right and below. Returns the
        column after it."""
        pixels = ["", "", "", "", "", "", "", ""]
        for letter in "ZELTO":
            for i, line in enumerate(LOGO_FONT[letter]):
                pixels[i] += line + " "
        width = len(pixels[0])
        for line in range(4):
            top, bottom = pixels[2 * line], pixels[2 * line + 1]
            text = "".join("█" if t == "#" and b == "#" else "▀" if t == "#" else "▄" if b == "#" else " "
                           for t, b in zip(top, bottom))
            self.put(col, row + line, text, LOGO_COLOURS[line])
        for line in range(4):
            lit = "".join("▒" if ch != " " else " " for ch, _ in self.cells[row + line][col:col + width])
            if row + line + 1 <= HEIGHT:
                self.shade(col + 1, row + line + 1, lit[:width - 1], BLUE)
        return col + width

    def label(self, col, row, text, field_col):
        """A label with a dotted leader and a colon two cells before field_col."""
        leader = field_col - 3 - col - len(text) - 1
        self.put(col, row, text, LABEL)
        self.put(col + len(text) + 1, row, "." * leader, DOTS)
        self.put(field_col - 2, row, ":", LABEL)

    def ansi(self, end_colour, cursor=None, written=()):
        """ANSI for the grid, as few bytes as a slow line can carry: the
        screen cleared in the board's black, then each row's cells that are
        not black blanks, reached by cursor moves and written with only the
        colour changes they need, then a reset to end_colour; CP437 bytes;
        SAUCE at the end.

        The clear comes in the board's colours, so on every terminal that
        erases in the colour in force (the BBS clients, xterm, VTE, the Linux
        console) the blanks show the board's black, not a light default
        background. The bottom right cell is never written: writing it makes
        some terminals scroll the screen.

        written: (row, first column, last column) spans left out of that,
        whose blanks are written too, so that a terminal's picture of them is
        known: the list window's rows, moved up and down by the host on
        terminals that scroll, are whole once the plug-in has drawn the
        window."""
        out = [sgr(GREY), "\x1b[2J"]
        pen = GREY
        col = row = None  # the cursor; None after the clear (terminals differ)
        for r in range(1, HEIGHT + 1):
            cells = self.cells[r][1:]
            assert r < HEIGHT or (cells[-1][0] == " " and cells[-1][1] >> 4 == 0), \
                "the bottom right cell is a black blank"
            for c, (ch, colour) in enumerate(cells, start=1):
                if ch == " " and colour >> 4 == 0 and not any(
                        w[0] == r and w[1] <= c <= w[2] for w in written):
                    continue  # the clear painted it
                if (col, row) != (c, r):
                    out.append(move(col, row, c, r, pen, self.cells))
                # A blank shows only its background: any pen with that
                # background (and blink, which some terminals show as a
                # bright background) writes it.
                blank_on_pen = ch == " " and colour >> 4 == pen >> 4
                if colour != pen and not blank_on_pen:
                    out.append(sgr_change(pen, colour))
                    pen = colour
                out.append(ch)
                col, row = c + 1, r
                if col > WIDTH:
                    col = row = None  # waiting to wrap: terminals differ on what comes next
        out.append(sgr(end_colour))
        if cursor:
            out.append(f"\x1b[{cursor[1]};{cursor[0]}H")
        return "".join(out).encode("cp437")


def move(col, row, to_col, to_row, pen, cells):
    """The shortest way from the cursor to (to_col, to_row) that every ANSI
    terminal takes alike: a position, CR LF, a move right, or writing over
    black blanks the clear left (only while the colour in force is black on
    black's background)."""
    def right(frm, to, r):
        n = to - frm
        if n == 0:
            return ""
        blanks = all(cells[r][c][0] == " " and cells[r][c][1] >> 4 == 0 for c in range(frm, to))
        if blanks and pen >> 4 == 0 and n <= 3:
            return " " * n
        return "\x1b[C" if n == 1 else f"\x1b[{n}C"

    ways = [f"\x1b[{to_row};{to_col}H" if to_col > 1 else f"\x1b[{to_row}H"]
    if row is not None:
        if to_row == row and to_col > col:
            ways.append(right(col, to_col, row))
        elif to_row > row:
            ways.append("\r" + "\n" * (to_row - row) + right(1, to_col, to_row))
    return min(ways, key=len)


def sgr_change(old, new):
    """SGR from PC colour old to new: only what changes, or a reset and the
    whole colour when bold or blink must go."""
    ansi = [0, 4, 2, 6, 1, 5, 3, 7]
    if (old & 8 and not new & 8) or (old & 0x80 and not new & 0x80):
        return sgr(new)
    parts = []
    if new & 8 and not old & 8:
        parts.append("1")
    if new & 0x80 and not old & 0x80:
        parts.append("5")
    if new & 7 != old & 7:
        parts.append(f"3{ansi[new & 7]}")
    if (new >> 4) & 7 != (old >> 4) & 7:
        parts.append(f"4{ansi[(new >> 4) & 7]}")
    return "\x1b[" + ";".join(parts) + "m"


def sgr(colour):
    ansi = [0, 4, 2, 6, 1, 5, 3, 7]
    parts = ["0"]
    if colour & 8:
        parts.append("1")
    if colour & 0x80:
        parts.append("5")
    parts += [f"3{ansi[colour & 7]}", f"4{ansi[(colour >> 4) & 7]}"]
    return "\x1b[" + ";".join(parts) + "m"


def sauce(title, size):
    record = b"SAUCE00"
    record += title.encode("cp437").ljust(35, b" ")[:35]
    record += b"Zelto".ljust(20, b" ") + b"Zelto sample board".ljust(20, b" ")
    record += b"20260101"
    record += struct.pack("<IBBHHHHBB", size, 1, 1, WIDTH, HEIGHT, 0, 0, 0, 0)
    record += b"IBM VGA".ljust(22, b"\0")
    assert len(record) == 128
    return b"\x1a" + record


def save(name, title, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data + sauce(title, len(data)))


def enter_prompt(screen, s):
    text = "Press Enter to return to the list"
    enter_x = int(s["EnterX"])
    screen.put(enter_x - len(text) - 3, 24, text, GREY)
    screen.put(enter_x - 2, 24, "»", LCYAN)


FIELDS = [  # label, position key stem, length key; in the order the add form asks them
    ("Board name", "Name", "Size_Name"),
    ("Sysop", "Skizzo", "Size_Skizzo"),
    ("Number", "Number", "Size_Number"),
    ("Nodes", "Nodes", "Size_Nodes"),
    ("Speed", "Speed", "Size_Speed"),
    ("Disk space", "HDSize", "Size_HDSize"),
    ("Comment", "Comment", "Size_Comment1"),
    ("", "Comment2", "Size_Comment2"),
]


def wordmark(screen):
    """The board's name on the top line of the screens without the logo."""
    screen.put(3, 1, "░▒▓█", BLUE)
    screen.put(8, 1, "Z E L T O", LCYAN)
    screen.put(18, 1, "█▓▒░", BLUE)


def field_screen(s, title):
    screen = Screen()
    wordmark(screen)
    status_y = int(s["Status_Y"])
    screen.frame(2, status_y + 1, title, separators=(status_y - 1,))
    for label, stem, _ in FIELDS:
        col, row = int(s[stem + "_X"]), int(s[stem + "_Y"])
        if label:
            screen.label(6, row, label, col)
    return screen


def key_row(screen, row, keys):
    """The keys as the scene draws them: each a white key on a blue cap
    with half blocks for its rounded ends, what it does after it."""
    col = 3
    for key, what in keys:
        screen.put(col, row, "▐", BLUE)
        screen.put(col + 1, row, key, KEY)
        screen.put(col + 1 + len(key), row, "▌", BLUE)
        col += len(key) + 2
        if what:
            screen.put(col, row, what, CYAN)
            col += len(what) + 1
    assert col - 2 <= WIDTH, "key line too long"  # the last one's text ends on the screen


def list_screen(s):
    screen = Screen()
    x, y, lines = int(s["View_X_Pos"]), int(s["View_Y_Pos"]), int(s["View_Lines"])
    status_y = int(s["Status_Y"])
    assert y >= 7, "the logo needs the four lines above the frame"
    end = screen.logo(4, 1)
    screen.put(end + 2, 1, "░▒▓█", LBLUE)
    screen.put(end + 7, 1, "the board list", LCYAN)
    screen.put(end + 2, 2, "Boards our callers dial.", GREY)
    screen.put(end + 2, 3, "Cursor keys pick one,", GREY)
    screen.put(end + 2, 4, "Enter shows it in full.", GREY)
    screen.frame(y - 2, status_y + 1, separators=(status_y - 1,))
    screen.put(3, y - 1, " " * (WIDTH - 4), BAR)
    for offset, head in ((1, "Board name"), (26, "Sysop"), (51, "Number / address")):
        screen.put(x + offset, y - 1, head, BAR)
    # The cursor keys are named above the frame, so the key row names the
    # page keys alone and has room for every letter the board turns on.
    key_row(screen, status_y + 2, [("PgUp PgDn", "page"), ("Enter", "view"), ("F", "find"), ("A", "add"),
                                   ("E", "edit"), ("D", "del"), ("F1", "help"), ("Esc", "quit")])
    screen.put(WIDTH - 25, HEIGHT, "░▒▓ ", BLUE)
    screen.put(WIDTH - 21, HEIGHT, "Zelto on 80x24 ANSI", DARK)
    return screen


def help_screen(s):
    screen = Screen()
    wordmark(screen)
    status_y = int(s["Status_Y"])
    screen.frame(2, status_y + 1, "Help: the board list")
    rows = [
        ("Up / 8", "previous board"), ("Down / 2", "next board"),
        ("PgUp / 9", "five boards back"), ("PgDn / 3", "five boards on"),
        ("Home / 7", "first board"), ("End / 1", "last board"),
        ("Enter", "the selected board in full"),
        ("F, /", "find a board: name, sysop, number, comment"),
        ("N", "find the next board with the same text"),
        ("A, I, Tab, Ctrl-A", "add a board (needs access)"),
        ("D, Ctrl-D", "delete the selected board (Y/N; needs access)"),
        ("E", "edit the selected board (own, or needs access)"),
    ]
    if s.get("Report_Level"):
        rows.append(("R", "report the board as wrong to the sysop"))
    if s.get("Connect_Level"):
        rows.append(("C", "call the board (Ctrl-] brings you back)"))
    rows += [
        ("F1", "this help"),
        ("Esc, Ctrl-X, Ctrl-Q", "leave the list"),
    ]
    screen.put(6, 3, "The selected board is always the top line of the list.", GREY)
    if s.get("Show_Status") == "1":
        # The marks the list draws before a name, in the row's own colour.
        legend = [("√", "answered"), ("░▒▓", "silent for days, weeks, longer"),
                  ("·", "never answered")]
        col = 6
        for mark, what in legend:
            screen.put(col, 4, mark, WHITE)
            screen.put(col + len(mark) + 1, 4, what, DARK)
            col += len(mark) + len(what) + 3
        assert col - 3 <= WIDTH - 2, "legend too long"
    if 20 - len(rows) < 5:
        # Every optional key on: Home and End share a row, to make room.
        at = rows.index(("Home / 7", "first board"))
        rows[at:at + 2] = [("Home / 7, End / 1", "first board, last board")]
    first = 20 - len(rows)  # the last row just above the note on the digits
    assert first >= 5, "too many keys for the help screen"
    for i, (key, what) in enumerate(rows):
        screen.put(8, first + i, key, YELLOW)
        screen.put(32, first + i, what, GREY)
    screen.put(6, 20, "The digits are those of the number pad with Num Lock on.", DARK)
    enter_prompt(screen, s)
    return screen


def detail_screen(s):
    screen = field_screen(s, "Board details")
    enter_prompt(screen, s)
    return screen


def form_screen(s, title, question, hint):
    """The add form and the edit form: the fields where the add form takes
    them (the edit types over them at the same places), the Y/N question
    right before where the form waits for the answer."""
    screen = field_screen(s, title)
    # A caller types each value into the next field down: the form's fields
    # must read from the top in the order it asks them.
    rows = [int(s[stem + "_Y"]) for _, stem, _ in FIELDS]
    assert rows == sorted(set(rows)), f"{title}: the fields are not asked from the top down"
    shure_x, shure_y = int(s["Shure_X"]), int(s["Shure_Y"])
    screen.put(shure_x - len(question) - 1, shure_y, question, WHITE)
    hint_row = int(s["Status_Y"]) + 2
    screen.put(3, hint_row, hint, GREY)
    for _, stem, size_key in FIELDS:
        col, row, size = int(s[stem + "_X"]), int(s[stem + "_Y"]), int(s[size_key])
        assert col + size <= WIDTH - 1, f"{stem} runs into the frame"
    return screen


def add_screen(s):
    return form_screen(s, "Add a board", "Add a new board to the list (Y/N)?",
                       "Add a board? Y/N, then each field: type it, Enter. No name, no entry.")


def edit_screen(s):
    return form_screen(s, "Edit a board", "Change this board (Y/N)?",
                       "Change it? Y/N, then each field as it stands: edit it, Enter. Esc drops it.")


def check_frame(screen, name):
    """Nothing drawn runs over the frame: every cell on the frame's columns
    from its top line to its bottom line holds a frame character."""
    edges = [row for row in range(1, HEIGHT + 1) if screen.get(2, row)[0] in "╔╚"]
    assert len(edges) == 2, f"{name}: one frame"
    top, bottom = edges
    for row in range(top, bottom + 1):
        for col in (2, WIDTH - 1):
            ch = screen.get(col, row)[0]
            assert ch in "╔╗╚╝║╟╢", f"{name}: {ch!r} on the frame at column {col}, row {row}"
    for col in range(3, WIDTH - 1):
        for row in (top, bottom):
            ch = screen.get(col, row)[0]
            # The title sits in the top line between its shadings.
            assert ch == "═" or row == top, f"{name}: {ch!r} on the frame at column {col}, row {row}"


ENTRIES = [
    ("The Crystal Cavern", "Mara Voss", "cavern.example.net", "2.1 GB", "4", "33600",
     "Fidonet 2:335/17, huge file areas", "New callers welcome, 60 minutes a day"),
    ("Midnight Express", "Jonas Richter", "+49 30 555 0192", "850 MB", "2", "28800",
     "Demo scene and tracker music", "Echomail from four networks"),
    ("Harbour Lights", "Elena Costa", "harbour.example.org", "4.3 GB", "8", "telnet",
     "Door games: LORD, TradeWars, BRE", "Tournaments every first Saturday"),
    ("Café Lumière", "Amélie Roux", "+33 1 5550 4421", "1.2 GB", "3", "19200",
     "French and English message bases", "Art gallery with ANSI and RIP"),
    ("Static Noise", "Kenji Mori", "+81 3 5550 7711", "540 MB", "1", "14400",
     "Ham radio, packet and shortwave", ""),
    ("The Lost Archive", "Pieter de Vries", "+31 20 555 3820", "9.6 GB", "6", "33600",
     "Shareware from 1985 on, CD-ROM online", "Ask the sysop for the full file list"),
    ("Blue Moon Saloon", "Rosa Alvarez", "moon.example.com", "700 MB", "2", "telnet",
     "Chat, one-liners and a pub quiz", "Open all night"),
    ("Northern Relay", "Ingrid Halvorsen", "+47 22 55 01 33", "3.0 GB", "4", "28800",
     "FidoNet hub for the region", "Netmail routed daily at 04:00"),
    ("Pixel Forge", "Tomasz Nowak", "+48 12 555 4410", "1.8 GB", "2", "57600",
     "Graphics, fonts and trackers", "Upload ratio 1:5"),
]


def write_entries():
    data = b""
    for entry in ENTRIES:
        record = b""
        for field in entry:
            raw = field.encode("cp437")
            assert len(raw) <= 79
            record += raw.ljust(80, b"\0")
        data += record
    with open(os.path.join(HERE, "zelto.dat"), "wb") as f:
        f.write(data)


def write_screens():
    s = settings()
    screens = {"list.ans": list_screen(s), "listhelp.ans": help_screen(s), "listinfo.ans": detail_screen(s),
               "zeltodd.ans": add_screen(s), "zeltoed.ans": edit_screen(s)}
    for name, screen in screens.items():
        check_frame(screen, name)
    # The window's rows but for the window's own 70 columns, which the
    # plug-in writes whole.
    x, y, lines = int(s["View_X_Pos"]), int(s["View_Y_Pos"]), int(s["View_Lines"])
    gutters = [(row, 1, x - 1) for row in range(y, y + lines)] + \
              [(row, x + WINDOW_WIDTH, WIDTH) for row in range(y, y + lines)]
    save("list.ans", "Zelto board list", screens["list.ans"].ansi(GREY, written=gutters))
    save("listhelp.ans", "Zelto help", screens["listhelp.ans"].ansi(GREY))
    save("listinfo.ans", "Zelto board details", screens["listinfo.ans"].ansi(GREY))
    # The forms type in the colour the screen leaves; the cursor waits at the
    # question.
    question = (int(s["Shure_X"]), int(s["Shure_Y"]))
    save("zeltodd.ans", "Zelto add a board", screens["zeltodd.ans"].ansi(YELLOW, cursor=question))
    save("zeltoed.ans", "Zelto edit a board", screens["zeltoed.ans"].ansi(YELLOW, cursor=question))


if __name__ == "__main__":
    if "--screens-only" not in sys.argv:
        write_entries()
    if "--entries-only" not in sys.argv:
        write_screens()
