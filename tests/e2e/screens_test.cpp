// The detail and help screens of the real zelto.
#include "e2e/zelto_session.h"

#include <algorithm>

namespace e2e {
namespace {

using Detail = E2e;
using HelpScreen = E2e;

TEST_F(Detail, EnterShowsTheSelectedEntryInFullAndEnterGoesBack) {
  ASSERT_TRUE(StartOnList());
  term->Type("22");
  ASSERT_TRUE(list->WaitSelected("Charlie"));
  term->Type(key::kEnter);

  const Entry charlie = TenEntries()[2];
  int colour = board->Setting("Info_Color");
  for (const FieldPlace& place : kFieldPlaces) {
    int x = board->Setting(place.x), y = board->Setting(place.y);
    // The field fades in, so its text stands before its colour does.
    ASSERT_TRUE(term->WaitForTextAt(x, y, charlie[place.field]));
    EXPECT_TRUE(term->WaitUntil([&] { return term->CellAt(x, y).fg == colour; }, place.x));
  }
  EXPECT_TRUE(term->Contains(kDetailTitle));
  EXPECT_TRUE(term->Contains("Sysop   :"));  // the screen file's labels stay
  const std::pair<int, int> enter_place{board->Setting("EnterX"), 24};
  EXPECT_TRUE(term->WaitUntil([&] { return term->Cursor() == enter_place; }, "the cursor at EnterX"));

  // Only Enter ends it: a stray key is not taken for it, nor left for the list->
  term->Type("x");
  term->Type(key::kEnter);
  ASSERT_TRUE(list->WaitShown("Charlie"));
  ASSERT_TRUE(list->Sync());
  EXPECT_TRUE(list->WaitSelected("Charlie"));

  // Every field faded in: dark grey, light grey, then its colour.
  int x = board->Setting("Name_X"), y = board->Setting("Name_Y");
  auto steps = Replay(term->Output(), term->Rows(), term->Cols(), [&](const Screen& s) {
    return s.Text(x, y, 7) == "Charlie" ? std::to_string(s.CellAt(x, y).fg) : "";
  });
  std::vector<std::string> fade{"8", "7", std::to_string(colour)};
  EXPECT_NE(std::search(steps.begin(), steps.end(), fade.begin(), fade.end()), steps.end())
      << ::testing::PrintToString(steps);
}

// Texts from the entry file are printed, never read as formats.
TEST_F(Detail, FormatCharactersInAnEntryShowAsStored) {
  board = Board::Fixture({{"100% %s%n%x", "%d %%", "%", "", "", "", "%s", "%n"}});
  ASSERT_TRUE(StartOnList({}, "100% %s%n%x"));
  EXPECT_EQ(TrimRight(term->Text(list->x + 26, list->y, 24)), "%d %%");
  term->Type(key::kEnter);
  const Entry stored = board->Records().at(0);
  for (const FieldPlace& place : kFieldPlaces) {
    const std::string& text = stored[place.field];
    ASSERT_TRUE(term->WaitForTextAt(board->Setting(place.x), board->Setting(place.y),
                                    text + (text.empty() ? "" : " ")))
        << place.x;
  }
  term->Type(key::kEnter);
  EXPECT_TRUE(list->WaitShown("100% %s%n%x"));
}

TEST_F(Detail, EnterOnAnEmptyListDoesNothing) {
  board = Board::Fixture({});
  ASSERT_TRUE(StartOnList({}, ""));
  term->Type(key::kEnter);
  term->Type("D7");  // delete and Home need entries too
  ASSERT_TRUE(list->Sync());
  EXPECT_EQ(term->Output().find(kDetailTitle), std::string::npos);
  EXPECT_EQ(board->Read("zelto.dat"), "");
  term->Type(key::kEsc);
  EXPECT_EQ(term->WaitExit(), Exited(0));
}

// F1 as xterm, PuTTY and SyncTERM send it, and as the Linux console does.
class Help : public E2eWith<std::string> {};

TEST_P(Help, F1ShowsHelpUntilEnterAndKeepsTheSelection) {
  ASSERT_TRUE(StartOnList());
  term->Type("2");
  ASSERT_TRUE(list->WaitSelected("Bravo"));
  term->Type(GetParam());
  ASSERT_TRUE(term->WaitForText(kHelpTitle));
  ASSERT_TRUE(term->WaitForText("Press Enter to go back:"));
  EXPECT_EQ(term->Cursor(), std::make_pair(board->Setting("EnterX"), 24));
  EXPECT_FALSE(term->Contains(kListTitle));
  term->Type("2");  // not Enter: help stays, and the key is not left for the list
  term->Type(key::kEnter);
  ASSERT_TRUE(list->WaitShown("Bravo"));
  ASSERT_TRUE(list->Sync());
  EXPECT_TRUE(list->WaitSelected("Bravo"));
}

const CaseNames kF1Forms{{"SS3_P", "CSI_11_tilde", "LinuxConsole"}};
INSTANTIATE_TEST_SUITE_P(F1, Help, ::testing::Values("\033OP", "\033[11~", "\033[[A"),
                         kF1Forms);

TEST_F(HelpScreen, WorksOnAnEmptyList) {
  board = Board::Fixture({});
  ASSERT_TRUE(StartOnList({}, ""));
  EXPECT_TRUE(list->Sync());
  term->Type(key::kEsc);
  EXPECT_EQ(term->WaitExit(), Exited(0));
}

}  // namespace
}  // namespace e2e
