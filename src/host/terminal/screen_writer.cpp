#include "host/terminal/screen_writer.h"

#include <algorithm>

#include "board/cp437.h"

namespace zelto::host::screen {
namespace {

void AppendNumber(std::string& out, int n) {
  char digits[8];
  int length = 0;
  do {
    digits[length++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (length > 0) out += digits[--length];
}

size_t NumberLength(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

// CSI n X, with n left out when it is 1.
void AppendCsi(std::string& out, int n, char final) {
  out += "\x1b[";
  if (n != 1) AppendNumber(out, n);
  out += final;
}

size_t CsiLength(int n) { return n == 1 ? 3 : 3 + NumberLength(n); }

// Cursor moves between two known places, as the shortest of: CSI row;col H;
// an up or down move then a left or right one; CR (with LF for the next row,
// an up or down move otherwise) then a right move. Left moves of a few cells
// are backspaces.
struct Moves {
  static size_t Absolute(int col, int row) {
    return col == 1 && row == 1 ? 3 : 4 + NumberLength(row) + NumberLength(col);
  }
  static size_t Vertical(int dr) { return dr == 0 ? 0 : CsiLength(dr < 0 ? -dr : dr); }
  static size_t Horizontal(int dc) {
    if (dc == 0) return 0;
    if (dc < 0) return -dc <= 4 ? static_cast<size_t>(-dc) : CsiLength(-dc);
    return CsiLength(dc);
  }
  static size_t FromStart(int dr, int col) { return 1 + (dr == 1 ? 1 : Vertical(dr)) + Horizontal(col - 1); }

  static void AppendAbsolute(std::string& out, int col, int row) {
    if (col == 1 && row == 1) {
      out += "\x1b[H";
      return;
    }
    out += "\x1b[";
    AppendNumber(out, row);
    out += ';';
    AppendNumber(out, col);
    out += 'H';
  }
  static void AppendVertical(std::string& out, int dr) {
    if (dr != 0) AppendCsi(out, dr < 0 ? -dr : dr, dr < 0 ? 'A' : 'B');
  }
  static void AppendHorizontal(std::string& out, int dc) {
    if (dc > 0) AppendCsi(out, dc, 'C');
    else if (dc < 0 && -dc <= 4) out.append(static_cast<size_t>(-dc), '\b');
    else if (dc < 0) AppendCsi(out, -dc, 'D');
  }
};

// The SGR that changes the colour in force from `from` to `to` (known):
// from a reset when something must be turned off, or when nothing is known.
// Bold, blink and each colour are set only when they change.
void AppendSgr(std::string& out, Attr from, Attr to) {
  if (from == to) return;
  const bool reset = from == kUnknown || ((from & kBold) && !(to & kBold)) ||
                     ((from & kBlink) && !(to & kBlink)) ||
                     (Fg(to) == kDefaultColour && Fg(from) != kDefaultColour) ||
                     (Bg(to) == kDefaultColour && Bg(from) != kDefaultColour);
  out += "\x1b[";
  bool first = true;
  auto param = [&](char a, char b) {
    if (!first) out += ';';
    first = false;
    out += a;
    if (b != 0) out += b;
  };
  if (reset) {
    param('0', 0);
    from = kDefaultPen;
  }
  if ((to & kBold) && !(from & kBold)) param('1', 0);
  if ((to & kBlink) && !(from & kBlink)) param('5', 0);
  if (Fg(to) != Fg(from)) param('3', static_cast<char>('0' + Fg(to)));
  if (Bg(to) != Bg(from)) param('4', static_cast<char>('0' + Bg(to)));
  out += 'm';
}

size_t SgrLength(Attr from, Attr to) {
  if (from == to) return 0;
  std::string sgr;
  AppendSgr(sgr, from, to);
  return sgr.size();
}

}  // namespace

Attr Writer::BlankPen(const Picture& want) const {
  if (!erases_in_colour_) return kDefaultPen;
  // The blank most of the wanted screen's blanks are.
  std::array<int, 0x200> count{};  // colours and bold
  int best = -1;
  for (const Cell& cell : want.cells) {
    if (cell.ch != ' ' || ErasedBy(cell.attr) != cell.attr || cell.attr > 0x1FF) continue;
    if (++count[cell.attr] > (best < 0 ? 0 : count[static_cast<size_t>(best)])) best = cell.attr;
  }
  return best < 0 ? kDefaultPen : static_cast<Attr>(best);
}

void Writer::Repaint(const Picture& want, Attr erased_in, std::string& wire) {
  // The screen is erased as it was last erased whole (a screen file's clear
  // in the board's black, say): on a terminal not known to erase in the
  // colour in force the blanks that clear left are not known, and erasing
  // in any other colour could change them. Then every cell known is drawn.
  const Attr pen = erased_in == kUnknown ? kDefaultPen : erased_in;
  AppendSgr(wire, kUnknown, pen);
  wire += "\x1b[2J";
  if (const Attr erased = ErasedBy(pen); erased != kUnknown) sent_.EraseAll(erased);
  else sent_.LoseScreen();
  sent_.pen = pen;
  changed_ = true;
  Settle(want, wire);
}

void Writer::Scroll(const Picture& want, std::string& wire) {
  // cost[i][j]: about what writing the wanted row i over sent row j takes,
  // a cell for each that differs, but no more than an erase to its end for
  // a wanted row's blank end; blank[i]: the same over a blank row. Blanks
  // are those rows come in as (BlankPen).
  constexpr int kEraseCost = 6;
  // A move costs some 20 bytes; it must save far more than that.
  constexpr int kMoveCost = 24;
  const Cell kBlank{' ', BlankPen(want)};
  int cost[kRows + 1][kRows + 1];
  int blank[kRows + 1];
  int tail[kRows + 1];  // where each wanted row's blank end starts
  auto row_cost = [&](int i, int j) {
    int n = 0, end = 0;
    for (int c = 1; c <= kColumns; ++c) {
      const Cell& w = want.At(c, i);
      const bool differs = w.attr != kUnknown && !(w == sent_.At(c, j));
      (c < tail[i] ? n : end) += differs;
    }
    return n + std::min(end, kEraseCost);
  };
  // A move's gain is what writing its band in place costs less what the
  // moved rows still cost, never below nothing, so it is at most the
  // in-place cost: a flush that changes little in place, as each step of a
  // wipe does, has no move worth looking for.
  int in_place = 0;
  for (int i = 1; i <= kRows; ++i) {
    tail[i] = kColumns + 1;
    while (tail[i] > 1 && want.At(tail[i] - 1, i) == kBlank) --tail[i];
    cost[i][i] = row_cost(i, i);
    in_place += cost[i][i];
  }
  if (in_place <= kMoveCost) return;
  // A cell the plain stream leaves as the terminal made it (not known) is
  // never written, so a move must leave it as it is too: keeps[i][j], sent
  // row j moved to row i does; keeps_blank[i], a blank row coming in does.
  bool keeps[kRows + 1][kRows + 1];
  bool keeps_blank[kRows + 1];
  for (int i = 1; i <= kRows; ++i) {
    blank[i] = 0;
    keeps_blank[i] = true;
    for (int j = 1; j <= kRows; ++j) keeps[i][j] = true;
    for (int c = 1; c <= kColumns; ++c) {
      const Cell& w = want.At(c, i);
      if (w.attr != kUnknown) {
        blank[i] += c < tail[i] && !(w == kBlank);
        continue;
      }
      const Cell& here = sent_.At(c, i);
      keeps_blank[i] = keeps_blank[i] && here == kBlank;
      for (int j = 1; j <= kRows; ++j)
        keeps[i][j] = keeps[i][j] && here.attr != kUnknown && sent_.At(c, j) == here;
    }
    for (int j = 1; j <= kRows; ++j)
      if (j != i) cost[i][j] = row_cost(i, j);
  }
  int best_gain = kMoveCost, best_top = 0, best_bottom = 0, best_shift = 0;
  for (int shift = -(kRows - 1); shift <= kRows - 1; ++shift) {
    if (shift == 0) continue;
    const int k = shift < 0 ? -shift : shift;
    for (int top = 1; top + k <= kRows; ++top) {
      // Rows top..bottom: gain of the move against writing them in place,
      // grown a row at a time.
      int gain = 0;
      int changed = 0;  // rows of the band the move would change where it must not
      for (int bottom = top; bottom <= kRows; ++bottom) {
        // shift > 0: the band's rows move up by k, row r shows sent row
        // r + k and the last k rows come in blank; shift < 0: down.
        gain += cost[bottom][bottom];
        if (shift > 0) {
          // Row bottom is blank for now; the row k above it gets its
          // sent row from here.
          gain -= blank[bottom];
          changed += !keeps_blank[bottom];
          if (bottom - k >= top) {
            gain += blank[bottom - k] - cost[bottom - k][bottom];
            changed += !keeps[bottom - k][bottom] - !keeps_blank[bottom - k];
          }
        } else if (bottom - top < k) {
          gain -= blank[bottom];
          changed += !keeps_blank[bottom];
        } else {
          gain -= cost[bottom][bottom - k];
          changed += !keeps[bottom][bottom - k];
        }
        if (bottom - top + 1 > k && changed == 0 && gain > best_gain) {
          best_gain = gain, best_top = top, best_bottom = bottom, best_shift = shift;
        }
      }
    }
  }
  if (best_shift == 0) return;
  const int k = best_shift < 0 ? -best_shift : best_shift;
  SetPen(kBlank.attr, wire);
  wire += "\x1b[";
  AppendNumber(wire, best_top);
  wire += ';';
  AppendNumber(wire, best_bottom);
  wire += 'r';
  sent_.LoseCursor();  // setting the region takes the cursor home on most terminals
  MoveTo(1, best_top, wire);
  AppendCsi(wire, k, best_shift > 0 ? 'M' : 'L');
  wire += "\x1b[r";
  sent_.LoseCursor();
  const int rows = best_bottom - best_top + 1;
  std::array<Cell, kColumns * kRows> moved = sent_.cells;
  for (int r = 0; r < rows; ++r) {
    const int from = best_shift > 0 ? r + k : r - k;  // within the band
    for (int c = 1; c <= kColumns; ++c)
      moved[static_cast<size_t>((best_top + r - 1) * kColumns + (c - 1))] =
          from >= 0 && from < rows ? sent_.At(c, best_top + from) : kBlank;
  }
  sent_.cells = moved;
}

void Writer::Settle(const Picture& want, std::string& wire) {
  if (!changed_) return;
  changed_ = false;
  if (scrolling_ && !sent_.lost) Scroll(want, wire);
  for (int row = 1; row <= kRows; ++row) SettleRow(want, row, wire);
  if (want.CursorKnown()) {
    const int row = want.row;
    if (want.wrap) {
      // Only writing the last column leaves a terminal waiting to wrap.
      if (!(sent_.wrap && sent_.row == row)) {
        if (want.At(kColumns, row).attr != kUnknown) {
          MoveTo(kColumns, row, wire);
          WriteCell(want.At(kColumns, row), wire);
        } else {
          MoveTo(kColumns, row, wire);
        }
      }
    } else if (!(sent_.CursorFree() && sent_.col == want.col && sent_.row == row)) {
      MoveTo(want.col, row, wire);
    }
  }
  if (want.pen != kUnknown) SetPen(want.pen, wire);
}

void Writer::SettleRow(const Picture& want, int row, std::string& wire) {
  auto dirty = [&](int c) {
    const Cell& wanted = want.At(c, row);
    return wanted.attr != kUnknown && !(sent_.At(c, row) == wanted);
  };
  for (int col = 1; col <= kColumns; ++col) {
    if (!dirty(col)) continue;

    // When every wanted cell from here on is a blank an erase is known to
    // leave and more than a few must change, erase to the end of the row.
    const Cell blank = want.At(col, row);
    int changes = 0;
    bool blank_to_end = blank.ch == ' ' && ErasedBy(blank.attr) == blank.attr;
    for (int c = col; c <= kColumns && blank_to_end; ++c) {
      blank_to_end = want.At(c, row) == blank;
      changes += dirty(c);
    }
    if (blank_to_end && changes > 3) {
      MoveTo(col, row, wire);
      SetPen(blank.attr, wire);
      wire += "\x1b[K";
      for (int c = col; c <= kColumns; ++c) sent_.At(c, row) = blank;
      sent_.lost = false;
      return;
    }

    // Reach the cell: move, or write over the cells in between when they
    // are right already and that is shorter.
    const bool there = sent_.CursorFree() && sent_.row == row && sent_.col == col;
    if (!there) {
      bool over = sent_.CursorFree() && sent_.row == row && sent_.col < col;
      size_t over_length = 0;
      Attr pen = sent_.pen;
      for (int c = sent_.col; over && c < col; ++c) {
        const Cell& cell = want.At(c, row);
        if (cell.attr == kUnknown) {
          over = false;
          break;
        }
        over_length += SgrLength(pen, cell.attr) + CharLength(cell.ch);
        pen = cell.attr;
      }
      const Attr next = want.At(col, row).attr;
      if (over) over_length += SgrLength(pen, next);
      if (over && over_length <= MoveLength(col, row) + SgrLength(sent_.pen, next)) {
        for (int c = sent_.col; c < col; ++c) WriteCell(want.At(c, row), wire);
      } else {
        MoveTo(col, row, wire);
      }
    }
    WriteCell(want.At(col, row), wire);
    col += Repeat(want, col, row, wire);
  }
}

int Writer::Repeat(const Picture& want, int col, int row, std::string& wire) {
  const Cell cell = want.At(col, row);
  if (!repeats_ || !sent_.CursorFree() || (utf8_ && cell.ch >= 0x100)) return 0;
  int more = 0;
  // The cursor stays off the last column too: some terminals take a repeat
  // that ends beside it as one that filled the row.
  while (col + more + 2 < kColumns && want.At(col + more + 1, row) == cell) ++more;
  const std::string rep = "\x1b[" + std::to_string(more) + "b";
  if (more == 0 || rep.size() >= static_cast<size_t>(more) * CharLength(cell.ch)) return 0;
  wire += rep;
  for (int i = 0; i < more; ++i) sent_.Put(cell);
  return more;
}

size_t Writer::MoveLength(int col, int row) const {
  size_t best = Moves::Absolute(col, row);
  if (sent_.CursorFree()) {
    const int dr = row - sent_.row, dc = col - sent_.col;
    best = std::min(best, Moves::Vertical(dr) + Moves::Horizontal(dc));
    best = std::min(best, Moves::FromStart(dr, col));
  }
  return best;
}

void Writer::MoveTo(int col, int row, std::string& wire) {
  const size_t best = MoveLength(col, row);
  if (sent_.CursorFree()) {
    const int dr = row - sent_.row, dc = col - sent_.col;
    if (Moves::Vertical(dr) + Moves::Horizontal(dc) == best) {
      Moves::AppendVertical(wire, dr);
      Moves::AppendHorizontal(wire, dc);
    } else if (Moves::FromStart(dr, col) == best) {
      wire += '\r';
      if (dr == 1) wire += '\n';
      else Moves::AppendVertical(wire, dr);
      Moves::AppendHorizontal(wire, col - 1);
    } else {
      Moves::AppendAbsolute(wire, col, row);
    }
  } else {
    Moves::AppendAbsolute(wire, col, row);
  }
  sent_.col = col;
  sent_.row = row;
  sent_.wrap = false;
}

void Writer::SetPen(Attr pen, std::string& wire) {
  AppendSgr(wire, sent_.pen, pen);
  sent_.pen = pen;
}

void Writer::WriteCell(Cell cell, std::string& wire) {
  SetPen(cell.attr, wire);
  AppendChar(cell.ch, wire);
  sent_.Put(cell);
}

size_t Writer::CharLength(uint16_t ch) const {
  if (!utf8_ || ch < 0x80) return 1;
  return ch < 0x800 ? 2 : 3;
}

void Writer::AppendChar(uint16_t ch, std::string& wire) const {
  if (utf8_) board::AppendUtf8(wire, ch);
  else wire += static_cast<char>(ch);
}
}  // namespace zelto::host::screen
