// The sample board as a caller sees it with the real zelto.
#include "e2e/zelto_session.h"

namespace e2e {
namespace {

using SampleBoard = E2e;

// The first cell of the 80x24 that keeps the terminal's own background, as
// "column,row", or "" when the screen painted every cell itself.
std::string UnpaintedCell(const Terminal& term) {
  for (int row = 1; row <= 24; ++row)
    for (int col = 1; col <= 80; ++col)
      if (term.CellAt(col, row).default_bg) return std::to_string(col) + "," + std::to_string(row);
  return "";
}

// On a terminal with a light default background every screen of the board
// still shows in the board's own colours, blanks included.
TEST_F(SampleBoard, EveryScreenPaintsTheWhole80x24) {
  board = Board::Sample();
  const std::vector<std::string> names = board->Names();
  Start();
  ASSERT_TRUE(list->WaitSelected(names.at(0)));
  auto painted = [&](const char* marker) {
    return term->WaitUntil([&] { return term->Contains(marker) && UnpaintedCell(*term).empty(); },
                           std::string(marker) + ", every cell painted");
  };
  EXPECT_TRUE(painted("the board list")) << UnpaintedCell(*term);

  term->Type(key::kF1);
  EXPECT_TRUE(painted("Help: the board list")) << UnpaintedCell(*term);
  EXPECT_TRUE(term->Contains("find a board"));
  term->Type(key::kEnter);
  ASSERT_TRUE(painted("the board list"));
  ASSERT_TRUE(list->WaitSelected(names.at(0)));

  term->Type(key::kEnter);
  EXPECT_TRUE(painted("Board details")) << UnpaintedCell(*term);
  ASSERT_TRUE(term->WaitForTextAt(board->Setting("Name_X"), board->Setting("Name_Y"), names.at(0)));
  term->Type(key::kEnter);
  ASSERT_TRUE(painted("the board list"));
  ASSERT_TRUE(list->WaitSelected(names.at(0)));

  term->Type("a");
  EXPECT_TRUE(painted("Add a new board")) << UnpaintedCell(*term);
  term->Type("n");
  ASSERT_TRUE(painted("the board list"));
  ASSERT_TRUE(list->WaitSelected(names.at(0)));
  term->Type(key::kEsc);
  EXPECT_EQ(term->WaitExit(), Exited(0));
}

// The sample board turns find on: F, a part of a board's name, Enter.
TEST_F(SampleBoard, FindSelectsTheBoardTyped) {
  board = Board::Sample();
  ASSERT_GT(board->Setting("Find_Length"), 0);
  const std::vector<std::string> names = board->Names();
  Start();
  ASSERT_TRUE(list->WaitSelected(names.at(0)));
  const int status_x = board->Setting("Status_X"), status_y = board->Setting("Status_Y");

  term->Type("F");
  ASSERT_TRUE(term->WaitForTextAt(status_x, status_y, "Find: "));
  term->Type("lost ARCH");
  term->Type(key::kEnter);
  ASSERT_TRUE(list->WaitSelected("The Lost Archive"));
  EXPECT_FALSE(term->Contains("Find:"));  // the status line is the board's again

  term->Type("/zulu");
  term->Type(key::kEnter);
  ASSERT_TRUE(term->WaitForTextAt(status_x, status_y, "Not found."));
  term->Type("x");
  EXPECT_TRUE(term->WaitUntil(
      [&] { return !term->Contains("Not found.") && list->Selected() == "The Lost Archive"; },
      "the list back, the selection unchanged"));

  term->Type(key::kEsc);
  EXPECT_EQ(term->WaitExit(), Exited(0));
  EXPECT_EQ(board->Names(), names);
}

}  // namespace
}  // namespace e2e
