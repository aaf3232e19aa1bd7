#include "host/terminal/screen_picture.h"

#include <algorithm>

namespace zelto::host::screen {

void Picture::LoseScreen() {
  if (!lost) cells.fill(Cell{});
  lost = true;
  LoseCursor();
}

void Picture::EraseAll(Attr erased) {
  cells.fill(Cell{' ', erased});
  lost = false;
  LoseCursor();
}

void Picture::Put(Cell cell) {
  At(col, row) = cell;
  lost = false;
  if (col < kColumns) ++col;
  else wrap = true;
}

void Effect::ApplyTo(Picture& p) const {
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
