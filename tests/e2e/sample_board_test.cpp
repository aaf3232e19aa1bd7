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

  // E asks about changing the entry, on the edit form's own screen, and
  // types over it where the add form takes the fields.
  const std::string before = board->Read("zelto.dat");
  term->Type("e");
  EXPECT_TRUE(painted("Change this board (Y/N)?")) << UnpaintedCell(*term);
  EXPECT_FALSE(term->Contains("Add a new board"));
  term->Type("y");
  EXPECT_TRUE(term->WaitForTextAt(board->Setting("Name_X"), board->Setting("Name_Y"), names.at(0)));
  term->Type(key::kEsc);
  ASSERT_TRUE(painted("the board list"));
  ASSERT_TRUE(list->WaitSelected(names.at(0)));
  EXPECT_EQ(board->Read("zelto.dat"), before);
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
  const size_t typed = term->Output().size();
  term->Type(key::kEnter);
  ASSERT_TRUE(list->WaitSelected("The Lost Archive"));
  EXPECT_FALSE(term->Contains("Find:"));  // the status line is the board's again
  // As a page key does: the window and the status line, no screen file.
  term->WaitForQuiet(100ms);
  EXPECT_EQ(term->Output().find("\x1b[2J", typed), std::string::npos) << "the whole list screen was sent again";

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

// The add form asks its fields from the top of its screen down, each on the
// row its label names: the cursor waits beside "Nodes" when the form asks
// for the nodes.
TEST_F(SampleBoard, TheAddFormAsksItsFieldsTopToBottomBesideTheirLabels) {
  board = Board::Sample();
  Start();
  ASSERT_TRUE(list->WaitSelected(board->Names().at(0)));
  term->Type("A");
  ASSERT_TRUE(term->WaitForText("(Y/N)"));
  term->Type("Y");
  const std::vector<std::string> labels = {"Board name", "Sysop",      "Number",  "Nodes",
                                           "Speed",      "Disk space", "Comment", ""};
  int last_row = 0;
  for (const std::string& label : labels) {
    ASSERT_TRUE(term->WaitUntil([&] { return term->Cursor().second > last_row; }, "the next field asked below"));
    term->WaitForQuiet(100ms);
    last_row = term->Cursor().second;
    if (!label.empty()) {
      EXPECT_EQ(term->Text(6, last_row, static_cast<int>(label.size())), label) << "row " << last_row;
    }
    term->Type("x\r");
  }
  ASSERT_TRUE(list->WaitSelected(board->Names().at(0)));
  term->Type(key::kEsc);
  EXPECT_EQ(term->WaitExit(), Exited(0));
}

// The add form takes a whole telnet://host:port; the list shows as much as
// its column holds, the detail screen all of it.
TEST_F(SampleBoard, TheAddFormTakesAWholeTelnetAddress) {
  board = Board::Sample();
  const std::string address = "telnet://the-crystal-cavern.example.net:2323";
  ASSERT_GE(board->Setting("Size_Number"), static_cast<int>(address.size()));
  Start();
  ASSERT_TRUE(list->WaitSelected(board->Names().at(0)));
  term->Type("A");
  ASSERT_TRUE(term->WaitForText("(Y/N)"));
  term->Type("Y");
  const std::vector<std::string> typed = {"Cavern Two\r", "Mara Voss\r", address + "\r", "1\r",
                                         "\r",            "\r",           "\r",           "\r"};
  for (const std::string& keys : typed) {
    term->Type(keys);
    term->WaitForQuiet(100ms);
  }
  ASSERT_TRUE(list->WaitSelected(board->Names().at(0)));
  EXPECT_EQ(board->Records().back()[kNumber], address);

  term->Type("1");  // End: the new entry, last, on the top line
  ASSERT_TRUE(list->WaitSelected("Cavern Two"));
  const int x = board->Setting("View_X_Pos"), y = board->Setting("View_Y_Pos");
  EXPECT_TRUE(term->WaitForTextAt(x + 51, y, address.substr(0, 19) + " "));
  term->Type(key::kEnter);
  EXPECT_TRUE(term->WaitForTextAt(board->Setting("Number_X"), board->Setting("Number_Y"), address));
  term->Type(key::kEnter);
  ASSERT_TRUE(list->WaitSelected("Cavern Two"));
  term->Type(key::kEsc);
  EXPECT_EQ(term->WaitExit(), Exited(0));
}

}  // namespace
}  // namespace e2e
