// The screen model's writer: keeps the picture of what the bytes really sent
// have made of the caller's screen, and appends what turns it into the
// picture the plain stream wants (screen_parser.h): only the cells that
// differ, reached by the shortest cursor moves every ANSI-BBS terminal knows
// (CSI row;col H, CSI n A/B/C/D, CR, CR LF, BS) or by writing over cells that
// are already right when that is shorter, and the fewest colour changes;
// then the cursor and the colour in force, so that after a Settle the
// caller's terminal stands exactly where the plain stream would have left
// it. Cells the wanted picture does not know are never written.
//
// With scrolling on (for terminals known to scroll a region correctly), a
// Settle whose wanted rows are mostly sent rows moved up or down (the list's
// window after Down or Up) first moves them: a scrolling region around the
// band, delete or insert line at its top, the region reset, in the default
// colours so the rows that come in are blank on every such terminal (in the
// colours of the screen's blanks where the terminal erases in the colour in
// force). A band is moved only where no cell the plain stream leaves as the
// terminal made it would change. Only the cells that then still differ are
// written.
#pragma once

#include <string>

#include "host/terminal/screen_picture.h"

namespace zelto::host::screen {

class Writer {
 public:
  // utf8: characters go out in UTF-8; otherwise one byte, of code page 437.
  explicit Writer(bool utf8) : utf8_(utf8) {}

  // Bytes that went out as they are did effect to the caller's screen.
  void Apply(const Effect& effect) { effect.ApplyTo(sent_); }
  // The wanted picture changed in what only a Settle brings about.
  void Changed() { changed_ = true; }
  // Bytes that went out as they are (a screen file's) made the caller's
  // screen what want is.
  void Adopt(const Picture& want) { sent_ = want, changed_ = false; }
  // Appends to wire what makes the caller's screen, cursor and colour in
  // force want, where it changed since the last Settle.
  void Settle(const Picture& want, std::string& wire);
  // Appends to wire what draws the whole screen anew as want: the screen
  // erased in erased_in (kUnknown: the default colours), then every cell
  // known.
  void Repaint(const Picture& want, Attr erased_in, std::string& wire);

  // See CallerScreen for each.
  void SetScrolling(bool on) { scrolling_ = on; }
  bool scrolling() const { return scrolling_; }
  void SetErasesInColour(bool on) { erases_in_colour_ = on; }
  void SetRepeats(bool on) { repeats_ = on; }
  bool repeats() const { return repeats_; }

 private:
  // Before a Settle, with scrolling on: moves a band of the sent picture's
  // rows up or down where that leaves fewer cells to write, by far.
  void Scroll(const Picture& want, std::string& wire);
  void SettleRow(const Picture& want, int row, std::string& wire);
  // After the cell at col was written: repeats it over the cells after it
  // that want the same (see CallerScreen::SetRepeats), where that is
  // shorter; how many.
  int Repeat(const Picture& want, int col, int row, std::string& wire);
  // The colours rows moved by a scrolling region come in blank in: those of
  // most of the wanted blanks where the terminal erases in the colour in
  // force, else the default.
  Attr BlankPen(const Picture& want) const;
  Attr ErasedBy(Attr pen) const { return screen::ErasedBy(pen, erases_in_colour_); }

  // Output, each keeping the sent picture in step.
  size_t MoveLength(int col, int row) const;
  void MoveTo(int col, int row, std::string& wire);
  void SetPen(Attr pen, std::string& wire);
  void WriteCell(Cell cell, std::string& wire);
  size_t CharLength(uint16_t ch) const;
  void AppendChar(uint16_t ch, std::string& wire) const;

  bool utf8_;
  bool scrolling_ = false;
  bool erases_in_colour_ = false;
  bool repeats_ = false;
  Picture sent_;
  bool changed_ = false;  // the wanted picture changed since the last Settle
};

}  // namespace zelto::host::screen
