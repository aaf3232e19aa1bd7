// The screen model's picture of an 80x24 ANSI terminal: every cell a
// character and its colours, the cursor and the colour in force, each of
// them known or not. The parser (screen_parser.h) makes one of what the plain
// stream wants; the writer (screen_writer.h) keeps one of what the bytes sent
// have made, and sends what turns its own into the wanted one. An Effect is
// what a token read does to a picture: the parser applies it to the wanted
// one, and the writer to its own where the token goes out as it came.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace zelto::host::screen {

constexpr int kColumns = 80;
constexpr int kRows = 24;

// A cell's colours as SGR sets them: foreground in bits 0-3 and background
// in bits 4-7 (ANSI colour numbers 0-7, or 8 for the terminal's default),
// bold, blink. kUnknown: not known.
using Attr = uint16_t;
constexpr Attr kUnknown = 0xFFFF;
constexpr int kDefaultColour = 8;
constexpr Attr kBold = 0x100;
constexpr Attr kBlink = 0x200;
constexpr Attr kDefaultPen = kDefaultColour | (kDefaultColour << 4);

inline int Fg(Attr a) { return a & 0xF; }
inline int Bg(Attr a) { return (a >> 4) & 0xF; }

// The colours an erase in pen leaves its blanks in: the default colours' on
// every terminal; another's only on a terminal that erases in the colour in
// force, and never a blinking one's (some show blink as a bright
// background). kUnknown: not known.
inline Attr ErasedBy(Attr pen, bool erases_in_colour) {
  if (pen == kDefaultPen) return kDefaultPen;
  if (!erases_in_colour || pen == kUnknown || (pen & kBlink)) return kUnknown;
  return pen;
}

struct Cell {
  uint16_t ch = 0;  // the character (a code point, or the CP437 byte)
  Attr attr = kUnknown;
  bool operator==(const Cell&) const = default;
};

// One picture of the terminal.
struct Picture {
  std::array<Cell, kColumns * kRows> cells;
  int col = 0, row = 0;  // 1-based; row 0: the cursor is not known
  bool wrap = false;     // the last column was just written: where the next character goes is the terminal's
  Attr pen = kUnknown;   // the colour in force
  bool lost = true;      // every cell is unknown

  Cell& At(int c, int r) { return cells[static_cast<size_t>((r - 1) * kColumns + (c - 1))]; }
  const Cell& At(int c, int r) const { return cells[static_cast<size_t>((r - 1) * kColumns + (c - 1))]; }
  bool CursorKnown() const { return row != 0; }
  bool CursorFree() const { return row != 0 && !wrap; }  // known, and moves as every terminal moves it
  void LoseCursor() { col = row = 0, wrap = false; }
  void LoseScreen();  // every cell and the cursor
  // The whole screen erased, every cell a blank in pen (see ErasedBy);
  // the cursor not known (some terminals take it home, some leave it).
  void EraseAll(Attr pen);
  void LoseAll() { LoseScreen(), pen = kUnknown; }
  // Writes cell at the cursor (known, and not waiting to wrap) and moves on.
  void Put(Cell cell);
};

// What one token does to a picture. The same effect is applied to the
// wanted picture and, where the token's bytes go out as they are, to the
// sent one, each from where it stands.
struct Effect {
  enum class Kind : uint8_t {
    kNothing,
    kLoseAll,           // every cell, the cursor and the colour in force
    kLoseScreen,        // every cell and the cursor
    kLoseCursor,
    kLoseCursorAndPen,  // a restored cursor (and perhaps colours)
    kPen,               // the colour in force becomes cell.attr
    kPut,               // cell written at the cursor
    kPastTheEnd,        // a character after the last column: cell (1, row) and the cursor unknown
    kBackspace,
    kReturn,
    kLineFeed,
    kCursorTo,          // to (col, row)
    kCursorBy,          // by (col, row), stopping at the top and left edges
    kEraseAll,          // every cell a blank in cell.attr
    kEraseInRow,        // the cursor's row from column col to column row becomes cell
  };
  Kind kind = Kind::kNothing;
  int col = 0, row = 0;
  Cell cell{};

  static Effect Of(Kind kind) { return Effect{kind}; }
  static Effect Pen(Attr pen) { return Effect{Kind::kPen, 0, 0, Cell{0, pen}}; }
  static Effect Put(Cell cell) { return Effect{Kind::kPut, 0, 0, cell}; }
  static Effect PastTheEnd(int next_row) { return Effect{Kind::kPastTheEnd, 0, next_row}; }
  static Effect CursorTo(int col, int row) { return Effect{Kind::kCursorTo, col, row}; }
  static Effect CursorBy(int dc, int dr) { return Effect{Kind::kCursorBy, dc, dr}; }
  static Effect EraseAll(Attr pen) { return Effect{Kind::kEraseAll, 0, 0, Cell{' ', pen}}; }
  // from..to of the cursor's row become cell: blanks in the colours an
  // erase is known to leave, or unknown (Cell{}).
  static Effect EraseInRow(int from, int to, Cell cell) { return Effect{Kind::kEraseInRow, from, to, cell}; }

  void ApplyTo(Picture& p) const;
};

// Inline: a picture changes with every character read and written.
inline void Picture::LoseScreen() {
  if (!lost) cells.fill(Cell{});
  lost = true;
  LoseCursor();
}

inline void Picture::EraseAll(Attr erased) {
  cells.fill(Cell{' ', erased});
  lost = false;
  LoseCursor();
}

inline void Picture::Put(Cell cell) {
  At(col, row) = cell;
  lost = false;
  if (col < kColumns) ++col;
  else wrap = true;
}

inline void Effect::ApplyTo(Picture& p) const {
  switch (kind) {
    case Kind::kNothing:
      return;
    case Kind::kLoseAll:
      return p.LoseAll();
    case Kind::kLoseScreen:
      return p.LoseScreen();
    case Kind::kLoseCursor:
      return p.LoseCursor();
    case Kind::kLoseCursorAndPen:
      p.LoseCursor();
      p.pen = kUnknown;
      return;
    case Kind::kPen:
      p.pen = cell.attr;
      return;
    case Kind::kPut:
      return p.Put(cell);
    case Kind::kPastTheEnd:
      p.At(1, row) = Cell{};
      p.LoseCursor();
      return;
    case Kind::kBackspace:
      --p.col;
      return;
    case Kind::kReturn:
      p.col = 1;
      return;
    case Kind::kLineFeed:
      ++p.row;
      return;
    case Kind::kCursorTo:
      p.row = row, p.col = col, p.wrap = false;
      return;
    case Kind::kCursorBy:
      p.row = std::max(1, p.row + row);
      p.col = std::max(1, p.col + col);
      return;
    case Kind::kEraseAll:
      return p.EraseAll(cell.attr);
    case Kind::kEraseInRow:
      for (int c = col; c <= row; ++c) p.At(c, p.row) = cell;
      if (cell.attr != kUnknown) p.lost = false;
      return;
  }
}

}  // namespace zelto::host::screen
