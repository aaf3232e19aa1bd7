// The list screen of the real zelto: what it shows and how the caller moves.
#include "e2e/zelto_session.h"

namespace e2e {
namespace {

using List = E2e;

TEST_F(List, ShowsTheWindowFromTheBoardsSettings) {
  ASSERT_TRUE(StartOnList());

  // Eight rows: the selected entry first, in the highlight across all 70
  // cells; the others in the normal colour. Name, sysop and number columns.
  for (int row = 0; row < list->lines; ++row) EXPECT_EQ(list->NameOn(row), TenEntries()[row][kName]);
  EXPECT_EQ(list->NameOn(list->lines), "");  // Juliet's row is outside the window
  EXPECT_EQ(term->Text(list->x, list->y, 6), " Alpha");
  EXPECT_EQ(TrimRight(term->Text(list->x + 25, list->y, 25)), " Sysop 1");
  EXPECT_EQ(TrimRight(term->Text(list->x + 50, list->y, 20)), " +1-555-0101");
  for (int col = list->x; col < list->x + 70; ++col) {
    EXPECT_EQ(term->CellAt(col, list->y).bg, Background(list->high)) << "column " << col;
  }
  EXPECT_EQ(term->CellAt(list->x + 1, list->y).fg, Foreground(list->high));
  EXPECT_EQ(term->CellAt(list->x + 1, list->y + 1).fg, Foreground(list->low));
  EXPECT_EQ(term->CellAt(list->x + 26, list->y + 1).fg, Foreground(list->low));
  EXPECT_EQ(term->CellAt(list->x + 1, list->y + 1).bg, Background(list->low));

  // The screen file's text is shown, its SAUCE record is not.
  EXPECT_TRUE(term->Contains("F1 help"));
  EXPECT_EQ(term->Output().find("SAUCE"), std::string::npos);
}

TEST_F(List, TheLastEntryStandsAloneWithTheWindowBelowItCleared) {
  ASSERT_TRUE(StartOnList());
  term->Type("1");  // keypad End
  ASSERT_TRUE(list->WaitSelected("Juliet"));
  term->WaitForQuiet(100ms);
  for (int row = 1; row < list->lines; ++row) EXPECT_EQ(list->NameOn(row), "") << "row " << row;
}

// Where each key sequence leaves the selection, from Alpha, over ten
// entries and a page of five. The keys after a "|" are the ones under test;
// those before it only move to the starting entry.
struct MoveCase {
  const char* what;
  std::string setup;
  std::string keys;
  const char* selected;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.what; }

class Moving : public E2eWith<MoveCase> {};

TEST_P(Moving, LeavesTheSelectionWhereTheKeysSay) {
  const MoveCase& c = GetParam();
  ASSERT_TRUE(StartOnList());
  term->Type(c.setup);
  term->Type(c.keys);
  ASSERT_TRUE(list->Sync());
  EXPECT_TRUE(list->WaitSelected(c.selected));
  EXPECT_EQ(board->Names().size(), 10u);  // no key here changes the file
}

const MoveCase kMoves[] = {
    {"cursor down", "", "\033[B", "Bravo"},
    {"cursor down three times and up", "", "\033[B\033[B\033[B\033[A", "Charlie"},
    {"cursor down in application mode", "", "\033OB", "Bravo"},
    {"cursor up in application mode", "222", "\033OA", "Charlie"},
    {"keypad 2 and 8", "", "2228", "Charlie"},
    {"up at the top stays", "", "\033[A8", "Alpha"},
    {"down at the bottom stays", "1", "\033[B2", "Juliet"},
    {"left and right change nothing", "22", "\033[D\033[C\033OD\033OC", "Charlie"},
    {"an unknown sequence changes nothing", "22", "\033[Z", "Charlie"},
    {"Alt-letter changes nothing", "22", "\033x", "Charlie"},
    // Sequences whose last byte is a list key: rxvt's Shift-Left ends in "d"
    // (delete), Ctrl-Left in "d", Shift-Up in "a" (add), a modified F-key in "P"
    {"rxvt Shift-Left and Ctrl-Left delete nothing", "22", "\033[d\033Od", "Charlie"},
    {"rxvt Shift-Up is Up, no add form", "22", "\033[a", "Bravo"},
    {"unknown sequences ending in list keys do nothing", "22", "\033[2d\033[1;5d\033Oi\033[99D", "Charlie"},
    {"VT52 Down", "", "\033B", "Bravo"},
    {"rxvt Shift-Home", "222", "\033[7$", "Alpha"},
    {"Ctrl-C, Ctrl-Z and Ctrl-\\ are keys, not signals", "22", "\x03\x1a\x1c", "Charlie"},
    {"Home as ESC [ H", "222", "\033[H", "Alpha"},
    {"Home as ESC [ 1 ~", "222", "\033[1~", "Alpha"},
    {"Home as ESC O H", "222", "\033OH", "Alpha"},
    {"Home as keypad 7", "222", "7", "Alpha"},
    {"End as ESC [ F", "", "\033[F", "Juliet"},
    {"End as ESC [ 4 ~", "", "\033[4~", "Juliet"},
    {"End as ESC O F", "", "\033OF", "Juliet"},
    {"End as ESC [ K", "", "\033[K", "Juliet"},
    {"End as keypad 1", "", "1", "Juliet"},
    {"PgDn from 1 moves five", "", "\033[6~", "Foxtrot"},
    {"PgDn from 4 moves five", "222", "\033[6~", "India"},
    {"PgDn from 5 stops at the last", "2222", "\033[6~", "Juliet"},
    {"PgDn as keypad 3", "", "3", "Foxtrot"},
    {"PgUp from 6 goes to the first", "22222", "\033[5~", "Alpha"},
    {"PgUp from 7 moves five", "222222", "\033[5~", "Bravo"},
    {"PgUp from 3 stops at the first", "22", "\033[5~", "Alpha"},
    {"PgUp as keypad 9", "222222", "9", "Bravo"},
};

INSTANTIATE_TEST_SUITE_P(Keys, Moving, ::testing::ValuesIn(kMoves),
                         [](const auto& info) { return Identifier(info.param.what); });

TEST_F(List, KeysTypedDuringTheOpeningWipeAreKept) {
  Start({"--time-scale", "1"});  // the opening wipe takes over a second
  ASSERT_TRUE(term->WaitUntil([&] { return !term->Output().empty(); }, "the wipe to begin"));
  ASSERT_FALSE(term->Contains(kListTitle));
  term->Type("22");
  EXPECT_TRUE(list->WaitShown("Charlie"));
}

TEST_F(List, SampleBoardShowsItsEntriesAndQuits) {
  board = Board::Sample();
  auto names = board->Names();
  ASSERT_GE(names.size(), 2u) << "the sample board should hold a handful of entries";
  Start();
  ASSERT_TRUE(list->WaitSelected(names[0]));
  EXPECT_EQ(list->NameOn(1), names[1]);
  term->Type("2");
  ASSERT_TRUE(list->WaitSelected(names[1]));

  // Its detail screen shows the entry where the settings say.
  term->Type(key::kEnter);
  ASSERT_TRUE(term->WaitForTextAt(board->Setting("Name_X"), board->Setting("Name_Y"), names[1]));
  term->Type(key::kEnter);
  ASSERT_TRUE(list->WaitSelected(names[1]));

  term->Type(key::kEsc);
  ASSERT_TRUE(term->WaitForText(kFarewell));
  EXPECT_EQ(term->WaitExit(), Exited(0));
  EXPECT_EQ(board->Names(), names);
}

// The sample board's CP437 art reaches the terminal as UTF-8 or as the
// bytes themselves, by option or else by the locale.
struct CharsetCase {
  const char* what;
  std::vector<std::string> flags;
  const char* lc_all;
  bool utf8;
};
void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.what; }

class Charset : public E2eWith<CharsetCase> {};

TEST_P(Charset, SampleBoardArtArrivesInTheChosenCharset) {
  const CharsetCase& c = GetParam();
  board = Board::Sample();
  std::string art = board->Read("list.ans");
  art = art.substr(0, art.find('\x1a'));
  ASSERT_NE(art.find('\xcd'), std::string::npos) << "the sample list screen has box lines";

  LaunchOptions options;
  options.args = {"--board", board->Dir().string(), "--time-scale", "0"};
  options.args.insert(options.args.end(), c.flags.begin(), c.flags.end());
  options.env = {{"LC_ALL", c.lc_all}, {"LC_CTYPE", std::nullopt}, {"LANG", std::nullopt}};
  Terminal term(ZELTO_BINARY, options);
  ListScreen list(term, *board);
  ASSERT_TRUE(list.WaitSelected(board->Names().at(0)));

  bool raw = term.Output().find(art) != std::string::npos;
  EXPECT_EQ(raw, !c.utf8) << "the screen file's bytes as they are";
  if (c.utf8) {
    EXPECT_TRUE(term.Contains("\u2550")) << term.Dump();  // CP437 0xCD, a double line
    EXPECT_FALSE(term.Contains("\ufffd")) << term.Dump();  // nothing undecodable
  }
  term.Type(key::kEsc);
  EXPECT_EQ(term.WaitExit(), Exited(0));
}

const CharsetCase kCharsets[] = {
    {"utf8 option", {"--utf8"}, "C", true},
    {"cp437 option", {"--cp437"}, "C.UTF-8", false},
    {"utf8 locale", {}, "C.UTF-8", true},
    {"plain locale", {}, "C", false},
};
INSTANTIATE_TEST_SUITE_P(Cases, Charset, ::testing::ValuesIn(kCharsets),
                         [](const auto& info) { return Identifier(info.param.what); });

}  // namespace
}  // namespace e2e
