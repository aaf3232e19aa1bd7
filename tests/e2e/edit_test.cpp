// Adding and deleting entries with the real zelto, checked on the screen and
// in the entry file.
#include "e2e/zelto_session.h"

#include <algorithm>

namespace e2e {
namespace {

using Add = E2e;
using DeleteMore = E2e;

constexpr const char* kNoPermission = "You haven't got permission to do that..";
constexpr const char* kLowLevel = "50";  // below the fixture's Add_Level and Del_Level

// The form asks for the fields in this order (HDSize sixth), each where the
// detail screen shows it.
constexpr Field kFormOrder[] = {kName, kSkizzo, kNumber, kNodes, kSpeed, kHDSize, kComment1, kComment2};

std::vector<std::string> NamesWithout(size_t index) {
  std::vector<std::string> names;
  for (const Entry& e : TenEntries()) names.push_back(e[kName]);
  names.erase(names.begin() + static_cast<long>(index));
  names.push_back("");
  return names;
}

// Opens the add form and confirms it.
::testing::AssertionResult OpenForm(Terminal& term, const Board& board, const char* confirm) {
  term.Type("A");
  if (auto shown = term.WaitForText("Add a new entry (Y/N)?"); !shown) return shown;
  auto place = std::make_pair(board.Setting("Shure_X"), board.Setting("Shure_Y"));
  if (auto at = term.WaitUntil([&] { return term.Cursor() == place; }, "the cursor at the question");
      !at)
    return at;
  term.Type(confirm);
  return ::testing::AssertionSuccess();
}

TEST_F(Add, StoresTheTypedRecordBehindTheEntriesAndListsIt) {
  ASSERT_TRUE(StartOnList());
  ASSERT_TRUE(OpenForm(*term, *board, "Y"));

  // What is typed, with Backspace, Delete and a control code among it, what
  // each field then shows, and what the record holds. "é" arrives in UTF-8
  // and is kept as CP437.
  struct Typed {
    const char* keys;
    const char* shown;
    const char* stored;
  };
  const Typed typed[] = {
      {"Zulx\x7fu", "Zulu", "Zulu"},
      {"Sysop\x01 Z", "Sysop Z", "Sysop Z"},
      {"+1-555-0126", "+1-555-0126", "+1-555-0126"},
      {"3", "3", "3"},
      {"28800", "28800", "28800"},
      {"2 GB\b\bTB", "2 TB", "2 TB"},
      {"Added by the tests", "Added by the tests", "Added by the tests"},
      {"Caf\xc3\xa9", "Caf\xc3\xa9", "Caf\x82"},
  };
  Entry expected;
  for (size_t i = 0; i < std::size(kFormOrder); ++i) {
    const FieldPlace& step = kFieldPlaces[kFormOrder[i]];
    int x = board->Setting(step.x), y = board->Setting(step.y);
    ASSERT_TRUE(term->WaitUntil([&] { return term->Cursor() == std::make_pair(x, y); },
                                std::string("the cursor at ") + step.x));
    term->Type(typed[i].keys);
    ASSERT_TRUE(term->WaitForTextAt(x, y, typed[i].shown));
    term->Type(key::kEnter);
    expected[step.field] = typed[i].stored;
  }

  ASSERT_TRUE(list->WaitShown("Alpha"));  // the selection stays where it was
  int sx = board->Setting("Status_X"), sy = board->Setting("Status_Y");
  auto status = Replay(term->Output(), term->Rows(), term->Cols(),
                       [&](const Screen& s) { return s.Text(sx, sy, 23); });
  EXPECT_NE(std::find(status.begin(), status.end(), " Saving information Ok "), status.end())
      << ::testing::PrintToString(status);

  std::string after = board->Read("zelto.dat");
  ASSERT_EQ(after.size(), before.size() + kRecordSize);
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(board->Records().back(), expected);

  term->Type("1");
  EXPECT_TRUE(list->WaitSelected("Zulu"));
  EXPECT_EQ(TrimRight(term->Text(list->x + 25, list->y, 25)), " Sysop Z");
}

TEST_F(Add, InputStopsAtTheFieldsLength) {
  ASSERT_TRUE(StartOnList());
  ASSERT_TRUE(OpenForm(*term, *board, "y"));
  term->Type("Kilo\r\r\r123456789\r\r\r\r\r");  // Nodes is the fourth field
  ASSERT_TRUE(list->WaitShown("Alpha"));
  ASSERT_EQ(board->Records().size(), 11u);
  std::string nodes = board->Records().back()[kNodes];
  int room = board->Setting("Size_Nodes");
  EXPECT_TRUE(nodes == std::string("123456789").substr(0, room) ||
              nodes == std::string("123456789").substr(0, room - 1))
      << "Nodes stored as \"" << nodes << "\" with Size_Nodes " << room;
}

TEST_F(Add, AnEmptyNameFailsAndWaitsForAKey) {
  ASSERT_TRUE(StartOnList());
  ASSERT_TRUE(OpenForm(*term, *board, "Y"));
  term->Type("\r\rnumber only\r\r\r\r\r\r");
  int sx = board->Setting("Status_X"), sy = board->Setting("Status_Y");
  ASSERT_TRUE(term->WaitForTextAt(sx, sy, " Saving information Fail!"));
  EXPECT_EQ(term->CellAt(sx + 20, sy).fg, Foreground(board->Setting("Status_Color")));
  term->WaitForQuiet(200ms);
  EXPECT_TRUE(term->Contains(kAddTitle)) << "the form waits for a key";
  term->Type("x");
  ASSERT_TRUE(list->WaitShown("Alpha"));
  EXPECT_TRUE(EntryFileUnchanged());
}

// Every add key opens the form; any answer but Y or y leaves the file alone,
// an arrow key among them, which must not leave "[A" for the list to read as
// its "A" key. "2" afterwards reaches the list only if the form is closed.
struct Declined {
  const char* what;
  const char* add_key;
  const char* answer;
};
void PrintTo(const Declined& c, std::ostream* os) { *os << c.what; }

class AddDeclined : public E2eWith<Declined> {};

TEST_P(AddDeclined, LeavesTheFileAlone) {
  ASSERT_TRUE(StartOnList());
  term->Type(GetParam().add_key);
  ASSERT_TRUE(term->WaitForText("Add a new entry (Y/N)?"));
  term->Type(GetParam().answer);
  ASSERT_TRUE(list->WaitShown("Alpha"));
  term->Type("2");
  ASSERT_TRUE(list->Sync());
  EXPECT_TRUE(list->WaitSelected("Bravo"));
  EXPECT_TRUE(EntryFileUnchanged());
}

const Declined kDeclined[] = {
    {"A then N", "A", "N"},         {"a then Enter", "a", "\r"},
    {"I then n", "I", "n"},         {"i then Esc", "i", "\033"},
    {"Tab then x", "\t", "x"},      {"Ctrl-A then cursor up", "\x01", "\033[A"},
    {"A then Home", "A", "\033[H"},
};
INSTANTIATE_TEST_SUITE_P(Keys, AddDeclined, ::testing::ValuesIn(kDeclined),
                         [](const auto& info) { return Identifier(info.param.what); });

TEST_F(Add, RefusedBelowAddLevelShowsNothing) {
  ASSERT_TRUE(StartOnList({"--level", kLowLevel}));
  term->Type("A2");  // "2" would answer the form if there were one
  ASSERT_TRUE(list->Sync());
  EXPECT_TRUE(list->WaitSelected("Bravo"));
  EXPECT_EQ(term->Output().find(kAddTitle), std::string::npos);
  EXPECT_TRUE(EntryFileUnchanged());
}

class Delete : public E2eWith<std::string> {};

TEST_P(Delete, RemovesTheSelectedEntryAndKeepsTheFilesLength) {
  size_t length = board->Read("zelto.dat").size();
  ASSERT_TRUE(StartOnList());
  term->Type("22");
  ASSERT_TRUE(list->WaitSelected("Charlie"));
  term->Type(GetParam());
  // The selection moves to the old count less one: Juliet, now the last.
  ASSERT_TRUE(list->WaitSelected("Juliet"));
  EXPECT_EQ(board->Names(), NamesWithout(2));
  std::string data = board->Read("zelto.dat");
  EXPECT_EQ(data.size(), length);
  EXPECT_EQ(data.substr(data.size() - kRecordSize), std::string(kRecordSize, '\0'));
  EXPECT_EQ(board->Records()[2], TenEntries()[3]);  // moved whole
  EXPECT_EQ(list->NameOn(1), "");
  term->Type("8");
  EXPECT_TRUE(list->WaitSelected("India"));
}

const CaseNames kDeleteKeys{{"D", "d", "CtrlD"}};
INSTANTIATE_TEST_SUITE_P(Keys, Delete, ::testing::Values("D", "d", "\x04"), kDeleteKeys);

TEST_F(DeleteMore, TheLastAndThenTheOnlyEntry) {
  board = Board::Fixture({TenEntries()[0], TenEntries()[1]});
  ASSERT_TRUE(StartOnList());
  term->Type("2D");
  ASSERT_TRUE(term->WaitUntil([&] { return board->Names() == std::vector<std::string>{"Alpha", ""}; },
                              "Bravo deleted"));
  ASSERT_TRUE(list->WaitSelected("Alpha"));
  term->Type("D");
  ASSERT_TRUE(term->WaitUntil([&] { return board->Names() == std::vector<std::string>{"", ""}; },
                              "Alpha deleted"));
  EXPECT_EQ(board->Read("zelto.dat"), std::string(2 * kRecordSize, '\0'));
  ASSERT_TRUE(list->Sync());
  EXPECT_EQ(list->Selected(), "");

  // An add into the empty list goes into the first slot and shows.
  ASSERT_TRUE(OpenForm(*term, *board, "Y"));
  term->Type("Lima\r\r\r\r\r\r\r\r");
  ASSERT_TRUE(list->WaitShown("Lima"));
  EXPECT_EQ(board->Names(), (std::vector<std::string>{"Lima", ""}));
  term->Type(key::kEsc);
  EXPECT_EQ(term->WaitExit(), Exited(0));
}

TEST_F(DeleteMore, AltDDoesNothing) {
  ASSERT_TRUE(StartOnList());
  term->Type("22");
  ASSERT_TRUE(list->WaitSelected("Charlie"));
  term->Type("\033d");  // Esc and "d" together: Alt-D
  ASSERT_TRUE(list->Sync());
  EXPECT_TRUE(list->WaitSelected("Charlie"));
  EXPECT_TRUE(EntryFileUnchanged());
}

TEST_F(DeleteMore, RefusedBelowDelLevelSaysSoUntilAKey) {
  ASSERT_TRUE(StartOnList({"--level", kLowLevel}));
  term->Type("2D");
  int sx = board->Setting("Status_X"), sy = board->Setting("Status_Y");
  ASSERT_TRUE(term->WaitForTextAt(sx, sy, kNoPermission));
  EXPECT_EQ(term->CellAt(sx, sy).fg, Foreground(board->Setting("Status_Color")));
  term->WaitForQuiet(200ms);
  EXPECT_TRUE(term->Contains(kNoPermission)) << "the message waits for a key";
  term->Type("8");  // taken by the message, not by the list
  ASSERT_TRUE(term->WaitUntil([&] { return !term->Contains(kNoPermission); },
                              "the message gone"));
  ASSERT_TRUE(list->Sync());
  EXPECT_TRUE(list->WaitSelected("Bravo"));
  EXPECT_TRUE(EntryFileUnchanged());
}

}  // namespace
}  // namespace e2e
