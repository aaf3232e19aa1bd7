// Find and find-next on the list screen.
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"

namespace plugin_test {
namespace {

using Strings = std::vector<std::string>;

// Five boards, each field its own text: the HDSize, Nodes and Speed texts
// stand nowhere else, so a find in them shows that those fields are not
// looked in.
std::string FiveBoards() {
  return Record({"Alpha Base", "Ann Smith", "alpha.example.net", "2 GB", "4", "33600", "Fido hub", "Open nights"}) +
         Record({"Bravo", "Bob Jones", "+49 30 555", "3 GB", "2", "14400", "Demo scene", "Tracker music"}) +
         Record({"Caf\x82 Lumi\x8Are", "Am\x82lie", "+33 1 5550", "1 GB", "3", "19200", "French bases", "Art"}) +
         Record({"Delta", "Dora", "delta.example.org", "9 GB", "6", "57600", "Door games", "\x8E\x99\x9A club"}) +
         Record({"Echo", "Ed", "echo.example.com", "7 GB", "1", "2400", "Ham radio", "Packet"});
}

class FindTest : public PluginTest {
 protected:
  FindTest() {
    host.Setting("Find_Length", "30");
    file() = FiveBoards();
  }
  // Moves the selection down to entry `selected` (from 1).
  void Select(int selected) {
    for (int i = 1; i < selected; ++i) host.Keys("2");
  }
  int NotFounds() const { return host.Count("Print Not found."); }
};

// ---------------------------------------------------------------------------
// The table of finds
// ---------------------------------------------------------------------------

struct FindCase {
  const char* name;
  int selected;       // the selection before the find
  std::string typed;  // as typed into the field (Find_Length 30 cuts it)
  const char* found;  // Name selected afterwards; nullptr: not found
  friend void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }
};

class Finds : public FindTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(Finds, SelectTheNextEntryThatHoldsTheText) {
  const FindCase& c = GetParam();
  Select(c.selected);
  host.Keys("f").Inputs({c.typed}).Keys("x");
  host.Run();
  const Strings names = Names(FiveBoards());
  const std::string expected = c.found != nullptr ? c.found : names[c.selected - 1];
  EXPECT_EQ(WindowName(0), expected.substr(0, 24));
  EXPECT_EQ(NotFounds(), c.found != nullptr ? 0 : 1);
  EXPECT_EQ(host.Count("WriteFile"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ListScreen, Finds,
    ::testing::Values(
        FindCase{"TheFirstEntryAfterWrappingRound", 3, "alpha", "Alpha Base"},
        FindCase{"TheLastEntry", 1, "Echo", "Echo"},
        FindCase{"TheNextMatchNotTheSelection", 1, "example", "Delta"},
        FindCase{"WrapsPastTheEnd", 4, "Bob", "Bravo"},
        FindCase{"TheSelectionItselfAsTheOnlyMatch", 2, "bravo", "Bravo"},
        FindCase{"NoMatch", 2, "Zulu", nullptr},
        FindCase{"AsciiCaseFolded", 1, "dELTA", "Delta"},
        FindCase{"Cp437CaseFolded", 1, "CAF\x90 LUMI\x8Are", "Caf\x82 Lumi\x8Are"},
        FindCase{"Cp437CapitalsFindSmallLetters", 1, "\x84\x94\x81", "Delta"},
        FindCase{"InTheName", 1, "cho", "Echo"},
        FindCase{"InTheSkizzo", 1, "dora", "Delta"},
        FindCase{"InTheNumber", 1, "555", "Bravo"},
        FindCase{"InTheFirstComment", 1, "ham", "Echo"},
        FindCase{"InTheSecondComment", 1, "tracker", "Bravo"},
        FindCase{"NotInHDSize", 1, "9 GB", nullptr},
        FindCase{"NotInNodesOrSpeed", 1, "57600", nullptr}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return info.param.name; });

TEST_F(FindTest, FieldOfEightyBytesWithoutZero) {
  // Name fills its 80 bytes; its last bytes are found, and a text that runs
  // on into the next field is not.
  std::string record = Record({"", "Sysop"});
  record.replace(0, 80, std::string(76, 'x') + "tail");
  file() = Entries({"First"}) + record;
  host.Keys("f").Inputs({"tailsysop"}).Keys("x", "f").Inputs({"TAIL"});
  host.Run();
  EXPECT_EQ(NotFounds(), 1);
  EXPECT_EQ(WindowName(0), std::string(24, 'x'));
}

// ---------------------------------------------------------------------------
// The status line
// ---------------------------------------------------------------------------

// A find that hits changes only what a page key changes: the status line,
// blanked again over what the prompt and the text took, and the window.
TEST_F(FindTest, AsksOnTheStatusLineThenBlanksItAndRedrawsOnlyTheWindow) {
  host.Keys("f").Inputs({"delta"});
  std::string prompt;
  host.At("InputField", 1, [&] { prompt = host.Text(22, 20, 6); });
  host.Run();
  const int ask = host.Find("InputField 30 1 shown=");
  ASSERT_NE(ask, -1);
  EXPECT_EQ(prompt, "Find: ");
  EXPECT_EQ(host.Trace()[ask - 3], "SetColour 14");
  EXPECT_EQ(host.Trace()[ask - 2], "GotoXY 20 22");
  EXPECT_EQ(host.Find("ShowScreen LIST.ANS", ask), -1);
  const int blanked = host.Find("Print " + std::string(11, ' '), ask);  // over "Find: delta"
  ASSERT_NE(blanked, -1);
  EXPECT_EQ(host.Trace()[blanked - 2], "SetColour 14");
  EXPECT_EQ(host.Trace()[blanked - 1], "GotoXY 20 22");
  EXPECT_EQ(host.Text(22, 20, 11), std::string(11, ' '));
  // The window cleared in its own colour, then drawn from Delta.
  EXPECT_EQ(host.Trace()[blanked + 1], "SetColour 3");
  EXPECT_NE(host.Find("SeekFile 1920 0", ask), -1);
  EXPECT_EQ(WindowName(0), "Delta");
  EXPECT_EQ(WindowName(2), "");
}

TEST_F(FindTest, NotFoundWaitsForAKeyThenIsBlanked) {
  host.Keys("2", "f").Inputs({"Zulu Zulu"}).Keys("x");
  std::string status;
  int colour = -1;
  host.At("GetKey", 1, [&] {
    status = host.Text(22, 20, 16);
    colour = host.Colour(22, 20);
  });
  host.Run();
  EXPECT_EQ(status, "Not found." + std::string(6, ' '));  // over "Find: Zulu Zulu"
  EXPECT_EQ(colour, 14);
  const int message = host.Find("Print Not found.");
  ASSERT_NE(message, -1);
  EXPECT_EQ(host.Find("GetKey -> 0x78", message), message + 2);
  EXPECT_EQ(host.Find("ShowScreen LIST.ANS", message), -1);
  EXPECT_EQ(host.Text(22, 20, 16), std::string(16, ' '));
  EXPECT_EQ(WindowName(0), "Bravo");
}

TEST_F(FindTest, NoTextOrEscGivesUp) {
  for (bool esc : {false, true}) {
    TestHost h;
    h.Settings(test_host::kBoardSettings).Setting("Find_Length", "30").File(kEntryFile) = FiveBoards();
    h.Keys("2", "/");
    if (esc) {
      h.EscInput();
    } else {
      h.Inputs({""});
    }
    h.Run();
    const int ask = h.Find("InputField 30 1 shown=");
    ASSERT_NE(ask, -1) << esc;
    EXPECT_EQ(h.Trace()[ask + 1], "ShowScreen LIST.ANS") << esc;  // no search, no message
    EXPECT_EQ(h.Count("Print Not found."), 0) << esc;
    EXPECT_EQ(h.Text(kWindowRow, kWindowColumn + 1, 5), "Bravo") << esc;
  }
}

TEST_F(FindTest, FindLengthLimitsTheText) {
  // Typed beyond Find_Length 4: "Door" is looked for, and found.
  host.Setting("Find_Length", "4").Keys("F").Inputs({"DoorXYZ"});
  host.Run();
  EXPECT_EQ(host.Count("InputField 4 1"), 1);
  EXPECT_EQ(WindowName(0), "Delta");

  TestHost wide;
  wide.Settings(test_host::kBoardSettings).Setting("Find_Length", "99").File(kEntryFile) = FiveBoards();
  wide.Keys("F").Inputs({""});
  wide.Run();
  EXPECT_EQ(wide.Count("InputField 40 1"), 1);  // never more than 40
}

// ---------------------------------------------------------------------------
// Find-next
// ---------------------------------------------------------------------------

TEST_F(FindTest, FindNextGoesOnWithTheLastText) {
  std::vector<std::string> selected;
  host.Keys("f").Inputs({"example"});
  for (int i = 0; i < 4; ++i) host.Keys("n").Do([&] { selected.push_back(WindowName(0)); });
  host.Keys("N");
  host.Run();
  // Each snapshot is taken as a key arrives: it shows what the key before
  // it selected. "example" stands in Alpha, Delta and Echo.
  EXPECT_EQ(selected, (Strings{"Delta", "Echo", "Alpha Base", "Delta"}));
  EXPECT_EQ(WindowName(0), "Alpha Base");
  EXPECT_EQ(host.Count("InputField"), 1);
  EXPECT_EQ(NotFounds(), 0);
}

TEST_F(FindTest, FindNextAfterAGiveUpKeepsTheEarlierText) {
  host.Keys("f").Inputs({"echo"}).Keys("f").Inputs({""}).Keys("7", "n");
  host.Run();
  EXPECT_EQ(WindowName(0), "Echo");
}

TEST_F(FindTest, FindNextClearsTheWindowBeforeTheShorterOneIsDrawn) {
  host.Keys("f").Inputs({"alpha"}).Keys("f").Inputs({"echo"}).Keys("7", "n");
  host.Run();
  EXPECT_EQ(WindowName(0), "Echo");
  EXPECT_EQ(WindowName(1), "");
  EXPECT_EQ(WindowName(4), "");
}

TEST_F(FindTest, FindNextWithNothingFoundSaysSo) {
  host.Keys("f").Inputs({"Zulu"}).Keys("x", "n", "y");
  host.Run();
  EXPECT_EQ(NotFounds(), 2);
  const int second = host.Find("Print Not found.", host.Find("Key 0x6E"));
  ASSERT_NE(second, -1);
  EXPECT_EQ(host.Trace()[second - 1], "GotoXY 20 22");
  EXPECT_EQ(host.Trace()[second + 1], "GetKey -> 0x79");
  EXPECT_EQ(WindowName(0), "Alpha Base");
}

TEST_F(FindTest, FindNextWithoutAFindDoesNothing) {
  host.Keys("n", "N");
  host.Run();
  EXPECT_EQ(host.Count("Print Not found."), 0);
  EXPECT_EQ(host.Count("ShowScreen"), 1);  // the list screen at the start only
  EXPECT_EQ(WindowName(0), "Alpha Base");
}

TEST_F(FindTest, FindOnAnEmptyListDoesNothing) {
  file() = "";
  host.Keys("f", "/");
  host.Run();
  EXPECT_EQ(host.Count("InputField"), 0);
  EXPECT_EQ(host.Count("ShowScreen"), 1);
}

// ---------------------------------------------------------------------------
// Boards without Find_Length
// ---------------------------------------------------------------------------

// The find keys on such a board do exactly what a key in no group does:
// the window is drawn again, and nothing else happens.
TEST(FindOff, FindKeysDoWhatAnUnknownKeyDoes) {
  // The run's trace with the "Key" lines left out.
  auto run = [](const char* find_length, const std::string& keys) {
    TestHost h;
    h.Settings(test_host::kBoardSettings).AccessLevel(100);
    if (find_length == nullptr) {
      h.Unset("Find_Length");
    } else {
      h.Setting("Find_Length", find_length);
    }
    h.File(kEntryFile) = FiveBoards();
    h.Keys("2").Keys(keys).Keys(Key::Down);
    h.Inputs({"Delta"});
    h.Run();
    std::vector<std::string> trace;
    for (const std::string& line : h.Trace())
      if (line.rfind("Key ", 0) != 0) trace.push_back(line);
    EXPECT_EQ(h.File(kEntryFile), FiveBoards());
    return trace;
  };
  for (const char* find_length : {static_cast<const char*>(nullptr), "0", "", "-4"}) {
    const std::string shown = find_length == nullptr ? "missing" : find_length;
    EXPECT_EQ(run(find_length, "Ff/Nn"), run(find_length, "zzzzz")) << shown;
  }
  // And with find on, the same keys do something.
  EXPECT_NE(run("30", "Ff/Nn"), run("30", "zzzzz"));
}

}  // namespace
}  // namespace plugin_test
