// The screenshots' ANSI files, read back by the emulator: each cell must
// come back with the character and colours the emulator held for it, or the
// README's pictures show a screen no caller sees.
#include <gtest/gtest.h>

#include "board/cp437.h"
#include "e2e/zelto_session.h"
#include "screenshots/ansi_screen.h"

namespace e2e {
namespace {

// The ANSI file's CP437 bytes as the UTF-8 the emulator reads.
std::string Utf8Of(const std::string& ansi) {
  std::string out;
  for (const char c : ansi) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80)
      out += c;
    else
      zelto::board::AppendUtf8(out, zelto::board::Cp437ToUnicode(byte));
  }
  return out;
}

void ExpectSameCells(const Screen& shown, const std::string& what) {
  Screen back(shown.Rows(), shown.Cols());
  back.Feed(Utf8Of(AnsiOf(shown)));
  int wrong = 0;
  for (int row = 1; row <= shown.Rows() && wrong < 5; ++row) {
    for (int col = 1; col <= shown.Cols() && wrong < 5; ++col) {
      const Cell want = shown.CellAt(col, row), got = back.CellAt(col, row);
      if (want.fg == got.fg && want.bg == got.bg && want.blink == got.blink && want.text == got.text) continue;
      ++wrong;
      ADD_FAILURE() << what << " at column " << col << ", row " << row << ": the emulator held '" << want.text
                    << "' fg " << want.fg << " bg " << want.bg << ", the screenshot has '" << got.text << "' fg "
                    << got.fg << " bg " << got.bg;
    }
  }
}

TEST(ScreenshotAnsi, EveryColourPairComesBackAsTheEmulatorHeldIt) {
  // Each of the 16 foregrounds on each of the 8 backgrounds, with and
  // without blinking, drawn by ANSI codes as a door sends them.
  static constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  Screen palette(24, 80);
  std::string bytes;
  for (int bg = 0; bg < 8; ++bg) {
    bytes += "\033[" + std::to_string(bg + 1) + ";1H";
    for (int fg = 0; fg < 16; ++fg)
      for (const bool blink : {false, true})
        bytes += "\033[0;" + std::string(fg >= 8 ? "1;" : "") + (blink ? "5;" : "") +
                 std::to_string(30 + kAnsiOfPc[fg % 8]) + ";" + std::to_string(40 + kAnsiOfPc[bg]) + "m\u2592";
  }
  palette.Feed(bytes);
  ASSERT_EQ(palette.CellAt(3, 1).fg, 1);  // the emulator reads ANSI 34 as PC blue
  ASSERT_EQ(palette.CellAt(1, 5).bg, 4);  // and ANSI 41 as PC red
  ExpectSameCells(palette, "the palette");
}

TEST(ScreenshotAnsi, TheSampleBoardsListComesBackCellForCell) {
  auto board = Board::Sample();
  auto term = StartZelto(*board);
  ListScreen list(*term, *board);
  ASSERT_TRUE(list.WaitSelected(board->Names().at(0)));
  term->WaitForQuiet(300ms);
  ExpectSameCells(term->screen(), "the list");
}

}  // namespace
}  // namespace e2e
