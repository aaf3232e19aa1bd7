// An emulated screen written out as an ANSI file for ansilove to draw in
// the VGA font: every row placed with a cursor move, each run of cells given
// its PC colours as SGR codes, the characters in CP437, so the picture
// shows the screen cell for cell.
#pragma once

#include <string>

#include "board/text.h"
#include "e2e/terminal.h"

namespace e2e {

// The CP437 byte of a cell's character; a blank for an empty cell, and for
// the control codes, which ansilove would act on.
inline char Cp437Of(const Cell& cell) {
  zelto::board::TextCounts counts;
  const zelto::board::FieldText field = zelto::board::FieldFromUtf8(cell.text, counts, 1);
  const std::string_view byte = field.view();
  return byte.empty() || static_cast<unsigned char>(byte[0]) < 0x20 ? ' ' : byte[0];
}

// The SGR codes for a cell's PC colours. The PC numbers its colours blue
// first (1 blue, 4 red; 3 cyan, 6 brown) where ANSI numbers them red first,
// so each is put in ANSI's order.
inline std::string Sgr(const Cell& cell) {
  static constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::string sgr = "\033[0;" + std::to_string(30 + kAnsiOfPc[cell.fg % 8]) + ";" +
                    std::to_string(40 + kAnsiOfPc[cell.bg % 8]);
  if (cell.fg >= 8) sgr += ";1";
  if (cell.blink) sgr += ";5";
  return sgr + "m";
}

inline std::string AnsiOf(const Screen& screen) {
  std::string out;
  for (int row = 1; row <= screen.Rows(); ++row) {
    out += "\033[" + std::to_string(row) + ";1H";
    std::string last;
    for (int col = 1; col <= screen.Cols(); ++col) {
      const Cell cell = screen.CellAt(col, row);
      if (std::string sgr = Sgr(cell); sgr != last) out += last = sgr;
      out += Cp437Of(cell);
    }
  }
  return out + "\033[0m";
}

}  // namespace e2e
