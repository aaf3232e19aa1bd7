// Entry, start-up, the key table of the list screen and the ways out.
#include <string>
#include <vector>

#include "fixture.h"

namespace plugin_test {
namespace {

// ---------------------------------------------------------------------------
// Entry and start-up
// ---------------------------------------------------------------------------

TEST_F(PluginTest, StartsInOrderAndReturnsZeroWhenTheCallerLeaves) {
  file() = Entries({"Alpha"});
  EXPECT_EQ(host.Run(), 0);

  const int open = host.Find("OpenFile zelto.dat r+ -> ok");
  const int first_wipe = host.Find("SeedRandom " + std::to_string(700000000 & 0xFFFF));
  const int settings = host.Find("ReadSetting zelto.ini View_X_Pos 5");
  const int hook = host.Find("InstallHandler 6");
  const int list = host.Find("ShowScreen LIST.ANS");
  EXPECT_EQ(open, 0);
  EXPECT_LT(open, first_wipe);
  EXPECT_LT(first_wipe, settings);
  EXPECT_LT(settings, hook);
  EXPECT_LT(hook, list);
  EXPECT_TRUE(host.ScriptRanOut());
  EXPECT_EQ(WindowName(0), "Alpha");
}

TEST_F(PluginTest, MissingEntryFileIsCreatedEmpty) {
  host.Run();
  EXPECT_NE(host.Find("OpenFile zelto.dat r+ -> none"), -1);
  EXPECT_NE(host.Find("OpenFile zelto.dat w+ -> ok"), -1);
  ASSERT_TRUE(host.HasFile(kEntryFile));
  EXPECT_EQ(file().size(), 0u);
}

TEST_F(PluginTest, IncompleteTableReturnsZeroAndCallsNothing) {
  HostTable table = host.Table();
  table.entry[kSlotLockFile] = nullptr;
  EXPECT_EQ(host.RunWithTable(table), 0);
  EXPECT_TRUE(host.Trace().empty());
}

TEST_F(PluginTest, SecondRunStartsFromFreshState) {
  file() = Entries({"Alpha", "Beta", "Gamma"});
  // Leave a key in the hook's mailbox at the end of the first run.
  host.Keys("x").Do([] { ExtendedKeyHook(kKeyF1); });
  host.Run();
  EXPECT_EQ(host.Count("Print  Alpha"), 2);

  // A second run in the same process, on a board without settings: nothing
  // of the first run's settings, mailbox or selection may show.
  TestHost again;
  again.File(kEntryFile) = Entries({"Alpha", "Beta", "Gamma"});
  again.Empty(3);
  EXPECT_EQ(again.Run(), 0);
  EXPECT_EQ(again.Count("Print  Alpha"), 0);  // View_Lines reads 0
  EXPECT_EQ(again.Count("ShowScreen listhelp.ans"), 0);
  EXPECT_EQ(again.Count("CheckAccess"), 0);
}

// ---------------------------------------------------------------------------
// The key table: moves
// ---------------------------------------------------------------------------

struct MoveCase {
  const char* name;
  int entries;
  std::vector<std::string> keys;  // "@Down" etc. for hook keys
  const char* selected;           // Name on the window's first row afterwards
};

Key HookKeyNamed(const std::string& name) {
  if (name == "@Home") return Key::Home;
  if (name == "@End") return Key::End;
  if (name == "@Up") return Key::Up;
  if (name == "@Down") return Key::Down;
  if (name == "@PgUp") return Key::PgUp;
  if (name == "@PgDn") return Key::PgDn;
  if (name == "@Left") return Key::Left;
  if (name == "@Right") return Key::Right;
  return Key::AltX;
}

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class KeyTableMoves : public PluginTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(KeyTableMoves, SelectsTheEntry) {
  const MoveCase& c = GetParam();
  std::string names;
  for (int i = 1; i <= c.entries; ++i) {
    file() += Record({"E" + std::to_string(i)});
  }
  for (const std::string& key : c.keys) {
    if (key[0] == '@')
      host.Keys(HookKeyNamed(key));
    else
      host.Keys(key);
  }
  host.Run();
  EXPECT_EQ(WindowName(0), c.selected);
  if (*c.selected != 0) {
    EXPECT_EQ(host.Colour(kWindowRow, kWindowColumn), kHighColour);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ListScreen, KeyTableMoves,
    ::testing::Values(
        MoveCase{"DownMoves", 10, {"@Down", "2"}, "E3"},
        MoveCase{"DownStopsAtLast", 2, {"2", "2", "2"}, "E2"},
        MoveCase{"UpMoves", 10, {"2", "2", "@Up"}, "E2"},
        MoveCase{"UpStopsAtFirst", 3, {"8", "@Up"}, "E1"},
        MoveCase{"EndSelectsLast", 10, {"@End"}, "E10"},
        MoveCase{"KeypadOneIsEnd", 10, {"1"}, "E10"},
        MoveCase{"EndWithOneEntry", 1, {"@End"}, "E1"},
        MoveCase{"HomeSelectsFirst", 10, {"1", "@Home"}, "E1"},
        MoveCase{"KeypadSevenIsHome", 10, {"3", "7"}, "E1"},
        MoveCase{"PgDnFromFourSelectsNine", 10, {"2", "2", "2", "@PgDn"}, "E9"},
        MoveCase{"PgDnFromFiveSelectsTen", 10, {"2", "2", "2", "2", "3"}, "E10"},
        MoveCase{"PgUpFromSixSelectsOne", 10, {"3", "@PgUp"}, "E1"},
        MoveCase{"PgUpFromSevenSelectsTwo", 10, {"3", "2", "9"}, "E2"},
        MoveCase{"PgUpFromThreeSelectsOne", 10, {"2", "2", "9"}, "E1"},
        MoveCase{"LeftRightAndOthersDoNothing", 10, {"2", "@Left", "@Right", "@AltX", "z", "~"}, "E2"},
        MoveCase{"EmptyListStaysEmpty", 0, {"2", "8", "@Home", "@End", "3", "9"}, ""}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.name; });

// End and PgDn clear the whole window before they draw, so no row of the
// earlier, fuller window stays below the shorter one; PgUp does not clear.
struct ClearCase {
  const char* name;
  std::vector<Key> keys;
  std::vector<std::string> rows;  // Names on all ten rows afterwards
  int clears;
};

void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

class KeyTableClears : public PluginTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(KeyTableClears, LeaveTheseRows) {
  const ClearCase& c = GetParam();
  for (int i = 1; i <= 10; ++i) file() += Record({"E" + std::to_string(i)});
  for (Key key : c.keys) host.Keys(key);
  host.Run();
  std::vector<std::string> rows;
  for (int r = 0; r < 10; ++r) rows.push_back(WindowName(r));
  EXPECT_EQ(rows, c.rows);
  // A clear starts on the window's first row; the blanking of the row below
  // a short window never does.
  int clears = 0;
  const auto& trace = host.Trace();
  for (size_t i = 0; i + 1 < trace.size(); ++i)
    clears += trace[i] == "GotoXY 5 6" && trace[i + 1] == "Print " + std::string(70, ' ');
  EXPECT_EQ(clears, c.clears);
}

INSTANTIATE_TEST_SUITE_P(
    ListScreen, KeyTableClears,
    ::testing::Values(
        ClearCase{"End", {Key::End}, {"E10", "", "", "", "", "", "", "", "", ""}, 1},
        ClearCase{"PgDn", {Key::PgDn}, {"E6", "E7", "E8", "E9", "E10", "", "", "", "", ""}, 1},
        ClearCase{"PgUpDrawsOnly", {Key::End, Key::PgUp}, {"E5", "E6", "E7", "E8", "E9", "E10", "", "", "", ""}, 1}),
    [](const ::testing::TestParamInfo<ClearCase>& info) { return info.param.name; });

TEST_F(PluginTest, EmptyListIgnoresEnterAndDeleteAndHome) {
  file() = "";
  host.Keys("\r", "d", "\x04", Key::Home);
  host.Run();
  EXPECT_EQ(host.Count("ShowScreen listinfo.ans"), 0);
  EXPECT_EQ(host.Count("CheckAccess"), 0);
  EXPECT_EQ(host.Count("WriteFile"), 0);
  EXPECT_EQ(host.Count("ReadFile"), 0);
}

TEST_F(PluginTest, SelectionComesBackIntoRangeOnceAnEntryIsAdded) {
  // End on an empty list leaves the selection at 0; after an add, the list
  // shows the new entry on its first row and Enter opens it.
  file() = "";
  host.Keys(Key::End, "a", "Y").Inputs({"Fresh", "", "", "", "", "", "", ""}).Keys("\r");
  host.Run();
  EXPECT_EQ(Names(file()), (std::vector<std::string>{"Fresh"}));
  ASSERT_EQ(host.Count("ShowScreen listinfo.ans"), 1);
  EXPECT_EQ(host.Count("Print Fresh"), 3);
}

TEST_F(PluginTest, SelectionFollowsAFileShortenedByAnotherProgram) {
  file() = Entries({"A", "B", "C", "D"});
  host.Keys(Key::End).Do([&] { file() = Entries({"A", "B"}); }).Keys("a", "n");
  host.Run();
  // The recount after the (unconfirmed) add brings the selection from 4 back
  // to 2, and the next pass shows B.
  EXPECT_EQ(WindowName(0), "B");
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

TEST_F(PluginTest, HelpShowsItsScreenAndRunsFunctionSixtyWithoutRecount) {
  file() = "";
  host.Keys(Key::F1);
  host.Run();
  const int help = host.Find("ShowScreen listhelp.ans");
  ASSERT_NE(help, -1);
  EXPECT_EQ(host.Find("GotoXY 30 24", help), help + 1);
  EXPECT_EQ(host.Find("RunFunction 60 PRESSKEY", help), help + 2);
  EXPECT_NE(host.Find("ShowScreen list.ans", help), -1);
  EXPECT_EQ(host.Count("TellFile"), 1);  // the count at start only
}

TEST_F(PluginTest, EnterShowsDetailBetweenWipesThenRecountsAfterTheDraw) {
  file() = Entries({"Alpha", "Beta"});
  host.Keys("\r");
  host.Run();
  const int detail = host.Find("ShowScreen listinfo.ans");
  ASSERT_NE(detail, -1);
  const int back = host.Find("ShowScreen list.ans", detail);
  ASSERT_NE(back, -1);
  // One wipe between the detail screen and the list screen.
  const auto& trace = host.Trace();
  int seeds_between = 0;
  for (int i = detail; i < back; ++i) seeds_between += trace[i].rfind("SeedRandom", 0) == 0;
  EXPECT_EQ(seeds_between, 1);
  // After the list screen: the draw (a seek to entry 1), then the recount
  // (a seek to the end).
  EXPECT_LT(host.Find("SeekFile 0 0", back), host.Find("SeekFile 0 2", back));
}

TEST_F(PluginTest, RefusedDeleteShowsMessageAndWaitsForAKey) {
  file() = Entries({"Alpha"});
  host.AccessLevel(49).Keys("d", "x");
  host.Run();
  const int check = host.Find("CheckAccess 50 -> 0");
  ASSERT_NE(check, -1);
  const std::vector<std::string> expected = {
      "SetColour 14", "GotoXY 20 22", "Print You haven't got permission to do that..",
      "GetKey -> 0x78", "Print " + std::string(38, '\b'), "ShowScreen LIST.ANS"};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(host.Trace()[check + 1 + i], expected[i]);
  EXPECT_EQ(Names(file()), (std::vector<std::string>{"Alpha"}));
}

// Del_Confirm = 1 asks before each delete, on the status line, and takes
// only Y or y for yes; then the question is blanked and the window shows
// what came of it. Any other value, or none, deletes at once.
struct ConfirmCase {
  const char* name;
  const char* del_confirm;  // null: not set
  const char* keys;         // after the delete key
  bool asked;
  bool deletes;
  friend void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.name; }
};

class DeleteConfirm : public PluginTest, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(DeleteConfirm, AsksOnlyWhenOn) {
  const ConfirmCase& c = GetParam();
  if (c.del_confirm) host.Setting("Del_Confirm", c.del_confirm);
  file() = Entries({"Alpha", "Beta"});
  host.Keys("d", c.keys);
  host.Run();
  EXPECT_EQ(host.Count("Print Delete this board? Y/N"), c.asked ? 1 : 0);
  EXPECT_EQ(Names(file()), c.deletes ? (std::vector<std::string>{"Beta", ""}) : (std::vector<std::string>{"Alpha", "Beta"}));
  if (c.asked) {
    const int asked = host.Find("Print Delete this board? Y/N");
    EXPECT_EQ(host.Trace()[asked - 2], "SetColour 14");
    EXPECT_EQ(host.Trace()[asked - 1], "GotoXY 20 22");
    EXPECT_EQ(host.Trace()[asked + 1].rfind("GetKey -> ", 0), 0u) << host.Trace()[asked + 1];
    // Blanked, with no screen shown again: only the window is redrawn.
    EXPECT_EQ(host.Text(22, 20, 22), std::string(22, ' '));
    EXPECT_EQ(host.Find("ShowScreen", asked), -1);
    EXPECT_EQ(WindowName(0), c.deletes ? "Beta" : "Alpha");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteConfirm,
    ::testing::Values(ConfirmCase{"Unset", nullptr, "", false, true}, ConfirmCase{"Zero", "0", "", false, true},
                      ConfirmCase{"Two", "2", "", false, true}, ConfirmCase{"OnYes", "1", "y", true, true},
                      ConfirmCase{"OnCapitalYes", "1", "Y", true, true}, ConfirmCase{"OnNo", "1", "n", true, false},
                      // A second d (a stray key) is no yes.
                      ConfirmCase{"OnSecondD", "1", "d", true, false},
                      ConfirmCase{"OnEsc", "1", "\x1b", true, false}),
    [](const ::testing::TestParamInfo<ConfirmCase>& info) { return info.param.name; });

TEST_F(PluginTest, DeleteConfirmOffDeletesExactlyAsBeforeAndARefusalIsNeverAsked) {
  const auto run = [](const char* del_confirm, uint16_t level) {
    TestHost h;
    h.Settings(test_host::kBoardSettings).AccessLevel(level).File(kEntryFile) = Entries({"Alpha", "Beta", "Gamma"});
    if (del_confirm) h.Setting("Del_Confirm", del_confirm);
    h.Keys("2", "d", "x");
    h.Run();
    return h.Trace();
  };
  EXPECT_EQ(run(nullptr, 100), run("0", 100));
  // A caller who may not delete is refused, not asked.
  EXPECT_EQ(run("1", 10), run(nullptr, 10));
}

TEST_F(PluginTest, RefusedAddShowsNothing) {
  file() = Entries({"Alpha"});
  host.AccessLevel(19).Keys("a", Key::Down);
  host.Run();
  const int check = host.Find("CheckAccess 20 -> 0");
  ASSERT_NE(check, -1);
  // Straight back to the next pass's draw.
  EXPECT_EQ(host.Trace()[check + 1], "SeekFile 0 0");
  EXPECT_EQ(host.Count("ShowScreen zeltodd.ans"), 0);
}

// An access level the settings do not give lets nobody add or delete, not
// even the sysop; an explicit 0 lets everybody.
TEST_F(PluginTest, AccessLevelsTheSettingsDoNotGiveLetNobodyIn) {
  struct Case {
    const char* value;  // nullptr: the key is missing
    bool allowed;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"  ", false}, Case{"x5", false},
                        Case{"-", false}, Case{"0", true}, Case{" 20", true}, Case{"+3", true}}) {
    const std::string shown = c.value == nullptr ? "missing" : std::string("'") + c.value + "'";
    for (const std::string level : {"Add_Level", "Del_Level"}) {
      const bool add = level == "Add_Level";
      TestHost h;
      h.Settings(test_host::kBoardSettings).AccessLevel(65535);
      if (c.value == nullptr) {
        h.Unset(level);
      } else {
        h.Setting(level, c.value);
      }
      h.File(kEntryFile) = Entries({"A", "B"});
      h.Keys(add ? "a" : "d", "n");
      h.Run();
      const bool acted = add ? h.Count("ShowScreen zeltodd.ans") == 1
                             : Names(h.File(kEntryFile)) == std::vector<std::string>{"B", ""};
      EXPECT_EQ(acted, c.allowed) << level << " " << shown;
      if (!add) {
        EXPECT_EQ(h.Count("Print You haven't got permission to do that.."), c.allowed ? 0 : 1) << shown;
      }
    }
  }
}

TEST_F(PluginTest, EveryAddKeyOpensTheForm) {
  for (const char* key : {"\t", "I", "i", "\x01", "A", "a"}) {
    TestHost h;
    h.Settings(test_host::kBoardSettings).AccessLevel(20).Keys(key, "n");
    h.Run();
    EXPECT_EQ(h.Count("ShowScreen zeltodd.ans"), 1) << "key " << int(key[0]);
  }
}

TEST_F(PluginTest, QuitClosesTheFileBeforeTheSignOff) {
  file() = Entries({"Alpha"});
  host.Keys(kQuit);
  EXPECT_EQ(host.Run(), 0);
  EXPECT_FALSE(host.ScriptRanOut());
  const int close = host.Find("CloseFile zelto.dat");
  ASSERT_NE(close, -1);
  EXPECT_GT(host.Find("Delay 1500"), close);
  EXPECT_EQ(host.OpenHandles(), 0);
}

TEST_F(PluginTest, EveryQuitKeyEndsTheRun) {
  for (const char* key : {"\x18", "\x11"}) {
    TestHost h;
    h.Keys(key);
    h.Run();
    EXPECT_FALSE(h.ScriptRanOut()) << "key " << int(key[0]);
  }
  TestHost esc;
  esc.Keys("\x1b").Empty(1000);
  esc.Run();
  EXPECT_FALSE(esc.ScriptRanOut());
}

TEST_F(PluginTest, LoneEscActsOnlyAfterTheWait) {
  // 999 empty polls: the wait is not over when "d" comes, so Esc "d" is "d".
  file() = Entries({"Alpha", "Beta"});
  host.AccessLevel(0).Keys("\x1b").Empty(999).Keys("d");
  host.Run();
  EXPECT_TRUE(host.ScriptRanOut());
  EXPECT_EQ(host.Count("CheckAccess 50"), 1);
}

TEST_F(PluginTest, QuitWithoutEntryFileSkipsTheClose) {
  host.Fail(Op::Open, 1, 2).Keys(kQuit);
  host.Run();
  EXPECT_FALSE(host.ScriptRanOut());
  EXPECT_EQ(host.Count("CloseFile"), 0);
}

TEST_F(PluginTest, WithoutEntryFileTheListStaysEmptyAndNothingTouchesAFile) {
  host.Fail(Op::Open, 1, 2).Keys("\r", "d", Key::End, "2", Key::F1);
  host.Run();
  EXPECT_EQ(host.Count("SeekFile"), 0);
  EXPECT_EQ(host.Count("ReadFile"), 0);
  EXPECT_EQ(host.Count("ShowScreen listhelp.ans"), 1);
}

}  // namespace
}  // namespace plugin_test
