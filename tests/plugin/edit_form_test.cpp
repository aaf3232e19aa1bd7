// Callers keeping their entries: who may edit and delete what, and the edit
// form over the selected entry, on a board that sets Edit_Level or
// Own_Entries.
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"

namespace plugin_test {
namespace {

using Strings = std::vector<std::string>;

constexpr char kNotYours[] = "Print You may only change your own entries.";
constexpr char kNoPermission[] = "Print You haven't got permission to do that..";

// Every field and the bytes after their zeros, so that a write of anything
// but what was typed shows.
std::string FullRecord(const std::string& name) {
  std::string record = Record({name, "Its Sysop", "bbs.example.com", "2 GB", "4", "33600", "First", "Second"});
  for (size_t field = 0; field < 8; ++field) record[field * 80 + 70] = static_cast<char>('a' + field);
  return record;
}

class EditTest : public PluginTest {
 protected:
  EditTest() { host.Setting("Edit_Level", "80").Setting("Own_Entries", "1"); }
};

// ---------------------------------------------------------------------------
// Who may edit and delete what
// ---------------------------------------------------------------------------

// kRefused: "only your own entries"; kNoPermission: the refusal a delete
// gets, where callers keep no entries of their own.
enum class Edit { kOpens, kRefused, kNoPermission, kIgnored };

struct RightsCase {
  const char* name;
  uint16_t level;            // Del_Level is 50
  const char* edit_level;    // null: not set
  const char* own_entries;   // null: not set
  std::set<std::string> own;  // the entries the host says the caller added
  Edit edit;
  bool deletes;
  friend void PrintTo(const RightsCase& c, std::ostream* os) { *os << c.name; }
};

class Rights : public PluginTest, public ::testing::WithParamInterface<RightsCase> {};

TEST_P(Rights, DecideWhetherEAndDAct) {
  const RightsCase& c = GetParam();
  host.AccessLevel(c.level);
  if (c.edit_level) host.Setting("Edit_Level", c.edit_level);
  if (c.own_entries) host.Setting("Own_Entries", c.own_entries);
  host.OwnEntries(c.own);
  file() = Entries({"Alpha", "Beta"});
  // "n" answers the form's question, or the refusal's wait; an ignored E
  // leaves it to the list, where it does nothing here. "x" is the refused
  // delete's key.
  host.Keys("e", "n", "d", "x");
  host.Run();
  EXPECT_EQ(host.Count("ShowScreen zeltoed.ans"), c.edit == Edit::kOpens ? 1 : 0);
  EXPECT_EQ(host.Count(kNotYours), c.edit == Edit::kRefused ? 1 : 0);
  EXPECT_EQ(Names(file()), c.deletes ? (Strings{"Beta", ""}) : (Strings{"Alpha", "Beta"}));
  EXPECT_EQ(host.Count(kNoPermission), (c.deletes ? 0 : 1) + (c.edit == Edit::kNoPermission ? 1 : 0));
  // The host is asked only when the board lets callers keep their own, and
  // only about the selected entry.
  for (const std::string& asked : host.Lines("EntryIsOwn")) EXPECT_EQ(asked.rfind("EntryIsOwn 1 Alpha -> ", 0), 0u);
  if (c.own_entries == nullptr || std::string(c.own_entries) != "1") {
    EXPECT_EQ(host.Count("EntryIsOwn"), 0);
  }
  EXPECT_FALSE(host.LockHeld());
}

INSTANTIATE_TEST_SUITE_P(
    WhoMayEditAndDelete, Rights,
    ::testing::Values(
        RightsCase{"AtEditLevelAnyEntry", 80, "80", nullptr, {}, Edit::kOpens, true},
        RightsCase{"BelowEditLevelWithoutOwnEntries", 79, "80", "0", {"Alpha"}, Edit::kNoPermission, true},
        RightsCase{"BelowEditLevelOwnEntriesUnset", 30, "80", nullptr, {"Alpha"}, Edit::kNoPermission, false},
        RightsCase{"BelowBothLevelsOwnEntry", 30, "80", "1", {"Alpha"}, Edit::kOpens, true},
        RightsCase{"BelowBothLevelsSomeoneElsesEntry", 30, "80", "1", {"Beta"}, Edit::kRefused, false},
        RightsCase{"OwnEntriesAloneOwnEntry", 0, nullptr, "1", {"Alpha"}, Edit::kOpens, true},
        RightsCase{"OwnEntriesAloneSomeoneElsesEntry", 0, nullptr, "1", {}, Edit::kRefused, false},
        // A caller the host knows no name of owns nothing; the host's own
        // console owns everything: both are the host's answer.
        RightsCase{"CallerWithoutADropFileName", 30, "80", "1", {}, Edit::kRefused, false},
        RightsCase{"LocalConsole", 30, "80", "1", {"Alpha", "Beta"}, Edit::kOpens, true},
        // Values that are not what turns a key on keep it off.
        RightsCase{"OwnEntriesNotOne", 30, nullptr, "2", {"Alpha"}, Edit::kIgnored, false},
        RightsCase{"EditLevelNotANumber", 65535, "high", "0", {}, Edit::kIgnored, true},
        RightsCase{"EditLevelEmptyBelowDelLevel", 30, "", "1", {}, Edit::kRefused, false},
        RightsCase{"NeitherKeySet", 65535, nullptr, nullptr, {"Alpha"}, Edit::kIgnored, true}),
    [](const ::testing::TestParamInfo<RightsCase>& info) { return info.param.name; });

TEST_F(PluginTest, WithNeitherKeySetEditKeysAreTracedAsAnUnknownKey) {
  const auto run = [](const std::string& keys) {
    TestHost h;
    h.Settings(test_host::kBoardSettings).AccessLevel(65535).File(kEntryFile) = Entries({"Alpha", "Beta"});
    h.Keys(keys);
    h.Run();
    Strings trace;
    // The key codes differ; every other call must be the same.
    for (const std::string& line : h.Trace()) trace.push_back(line.rfind("Key ", 0) == 0 ? "Key" : line);
    return trace;
  };
  EXPECT_EQ(run("2eE8d"), run("2zZ8d"));
  // And the refused delete is as it always was: no question about owners.
  TestHost low;
  low.Settings(test_host::kBoardSettings).AccessLevel(10).File(kEntryFile) = Entries({"Alpha"});
  low.Keys("dx");
  low.Run();
  EXPECT_EQ(low.Count("EntryIsOwn"), 0);
  EXPECT_EQ(low.Count(kNoPermission), 1);
}

TEST_F(EditTest, ARefusalStandsOnTheStatusLineUntilAKeyAndTheListComesBack) {
  host.AccessLevel(10);
  file() = Entries({"Alpha"});
  std::string shown;
  host.At(kNotYours, 1, [&] { shown = host.Text(22, 20, 37); });
  host.Keys("E", "x");
  host.Run();
  EXPECT_EQ(shown, "You may only change your own entries.");
  const int refusal = host.Find(kNotYours);
  ASSERT_NE(refusal, -1);
  EXPECT_EQ(host.Trace()[refusal - 2], "SetColour 14");
  EXPECT_EQ(host.Trace()[refusal - 1], "GotoXY 20 22");
  EXPECT_EQ(host.Trace()[refusal + 1], "GetKey -> 0x78");
  EXPECT_EQ(host.Trace()[refusal + 3], "ShowScreen LIST.ANS");
  EXPECT_EQ(host.Count("WriteFile"), 0);
}

// ---------------------------------------------------------------------------
// The edit form
// ---------------------------------------------------------------------------

TEST_F(EditTest, EnterInEveryFieldKeepsTheRecordAndJournalsNothing) {
  // A Name longer than Size_Name (added by a sysop command, say) is offered
  // whole, so Enter keeps it.
  const std::string long_name(30, 'L');
  file() = FullRecord("Alpha") + FullRecord(long_name);
  const std::string before = file();
  host.Keys("2", "e", "Y");
  for (int i = 0; i < 8; ++i) host.KeepInput();
  host.Run();
  EXPECT_EQ(file(), before);
  EXPECT_EQ(host.Count("WriteFile"), 0);
  EXPECT_TRUE(host.JournalCalls().empty());
  EXPECT_NE(host.Find("InputField 30 3 shown=" + long_name), -1);
  EXPECT_NE(host.Find("Print Ok"), -1);
  EXPECT_EQ(WindowName(0), long_name.substr(0, 24));
}

TEST_F(EditTest, TwoChangedFieldsAreWrittenInPlaceAndJournalledBeforeAndAfter) {
  file() = FullRecord("Alpha") + FullRecord("Beta") + FullRecord("Gamma");
  const std::string before = file();
  host.Keys("2", "e", "y");
  // In the add form's order: Name, Skizzo, Number, Nodes, Speed, HDSize,
  // Comment1, Comment2.
  host.KeepInput().KeepInput().Inputs({"telnet.example.org"});
  host.KeepInput().KeepInput().KeepInput().KeepInput().Inputs({"Moved"});
  host.Run();

  // Each field offered with the entry's text, at its place, in the edit mode.
  const int shown = host.Find("ShowScreen zeltoed.ans");
  ASSERT_NE(shown, -1);
  const Strings expected = {
      "GotoXY 40 3",  "GetKey -> 0x79",
      "GotoXY 20 5",  "InputField 24 3 shown=Beta",
      "GotoXY 20 6",  "InputField 24 3 shown=Its Sysop",
      "GotoXY 20 7",  "InputField 19 3 shown=bbs.example.com",
      "GotoXY 20 9",  "InputField 5 3 shown=4",
      "GotoXY 20 10", "InputField 10 3 shown=33600",
      "GotoXY 20 8",  "InputField 10 3 shown=2 GB",
      "GotoXY 20 11", "InputField 50 3 shown=First",
      "GotoXY 20 12", "InputField 50 3 shown=Second",
      "GotoXY 20 22", "SetColour 14", "Print  Saving information .. ",
      "LockFile 1"};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(host.Trace()[shown + 1 + i], expected[i]) << i;

  // Written whole: each text followed by zeros, none of the bytes the
  // entry held after its texts.
  const std::string after = Record({"Beta", "Its Sysop", "telnet.example.org", "2 GB", "4", "33600", "First", "Moved"});
  EXPECT_EQ(file(), before.substr(0, 640) + after + before.substr(1280));
  EXPECT_EQ(host.Count("WriteFile"), 1);
  EXPECT_EQ(host.Count("WriteFile 640 1 at 640 -> 1"), 1);

  ASSERT_EQ(host.JournalCalls().size(), 1u);
  const test_host::JournalCall& call = host.JournalCalls()[0];
  EXPECT_EQ(call.change, kJournalEdit);
  EXPECT_EQ(call.entry, 2);
  EXPECT_EQ(call.record, before.substr(640, 640) + after);
  EXPECT_TRUE(call.lock_held);
  EXPECT_LT(host.Find("JournalChange edit 2"), host.Find("LockFile 0", host.Find("JournalChange edit 2")));
  EXPECT_NE(host.Find("Print Ok"), -1);

  // Back on the list, redrawn from the same entry.
  const int back = host.Find("ShowScreen list.ans");
  ASSERT_NE(back, -1);
  EXPECT_EQ(WindowName(0), "Beta");
  EXPECT_EQ(WindowName(1), "Gamma");
}

TEST_F(EditTest, WithoutItsOwnScreenTheEditShowsTheAddFormsScreen) {
  host.NoScreen("zeltoed.ans");
  file() = Entries({"Alpha"});
  host.Keys("e", "n");
  host.Run();
  const int tried = host.Find("ShowScreen zeltoed.ans -> none");
  ASSERT_NE(tried, -1);
  EXPECT_EQ(host.Trace()[tried + 1], "ShowScreen zeltodd.ans");
  EXPECT_EQ(host.Count("InputField"), 0);  // not confirmed
}

struct GiveUpCase {
  const char* name;
  int kept;  // fields left as they were before the Esc
  friend void PrintTo(const GiveUpCase& c, std::ostream* os) { *os << c.name; }
};

class EscGivesUp : public EditTest, public ::testing::WithParamInterface<GiveUpCase> {};

TEST_P(EscGivesUp, AndNothingIsWritten) {
  file() = FullRecord("Alpha");
  const std::string before = file();
  host.Keys("e", "Y");
  for (int i = 0; i < GetParam().kept; ++i) host.Inputs({"changed"});
  host.EscInput();
  host.Run();
  EXPECT_EQ(file(), before);
  EXPECT_EQ(host.Count("InputField"), GetParam().kept + 1);
  EXPECT_EQ(host.Count("Print  Saving"), 0);
  EXPECT_EQ(host.Count("LockFile"), 0);
  EXPECT_TRUE(host.JournalCalls().empty());
  EXPECT_EQ(WindowName(0), "Alpha");
}

INSTANTIATE_TEST_SUITE_P(Form, EscGivesUp,
                         ::testing::Values(GiveUpCase{"AtTheFirstField", 0}, GiveUpCase{"AtTheLastField", 7}),
                         [](const ::testing::TestParamInfo<GiveUpCase>& info) { return info.param.name; });

TEST_F(EditTest, AnEmptyNameFailsAndWritesNothing) {
  file() = FullRecord("Alpha");
  const std::string before = file();
  host.Keys("e", "Y").Inputs({""});
  for (int i = 0; i < 7; ++i) host.KeepInput();
  host.Keys("x");
  host.Run();
  EXPECT_EQ(file(), before);
  EXPECT_EQ(host.Count("LockFile"), 0);
  const int fail = host.Find("Print Fail!");
  ASSERT_NE(fail, -1);
  EXPECT_EQ(host.Trace()[fail - 1], "GotoXY 40 22");
  EXPECT_EQ(host.Trace()[fail + 1], "GetKey -> 0x78");
}

struct StaleCase {
  const char* name;
  std::function<void(std::string&)> other_node;  // while the caller types
  const char* told;                                // what the status line says
  friend void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }
};

class NotSaved : public EditTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(NotSaved, WhenTheSlotNoLongerHoldsTheSelectedRecord) {
  file() = Entries({"Alpha", "Beta"});
  // The other caller's change comes once this caller has confirmed.
  host.Keys("2", "e", "Y").Do([&] { host.OtherNode(kEntryFile, GetParam().other_node); }).Keys("x");
  host.Inputs({"Beta BBS"});
  for (int i = 0; i < 7; ++i) host.KeepInput();
  std::string after_other;
  host.At("LockFile 0", 1, [&] { after_other = file(); });
  host.Run();
  EXPECT_EQ(file(), after_other);  // nothing written over the other's change
  EXPECT_EQ(host.Count("WriteFile"), 0);
  EXPECT_TRUE(host.JournalCalls().empty());
  const int told = host.Find(std::string("Print ") + GetParam().told);
  ASSERT_NE(told, -1);
  EXPECT_LT(host.Find("LockFile 0"), told);  // the lock is not held while the caller reads it
  EXPECT_EQ(host.Trace()[told + 1], "GetKey -> 0x78");
}

INSTANTIATE_TEST_SUITE_P(
    Form, NotSaved,
    ::testing::Values(
        StaleCase{"EntryDeletedMeanwhile", [](std::string& f) { f = Entries({"Alpha", ""}); },
                  "The entry changed meanwhile: not saved."},
        StaleCase{"EntryMovedUpMeanwhile", [](std::string& f) { f = Entries({"Beta", "Gamma"}); },
                  "The entry changed meanwhile: not saved."},
        StaleCase{"EntryChangedMeanwhile", [](std::string& f) { f = Entries({"Alpha", "Beta2"}); },
                  "The entry changed meanwhile: not saved."}),
    [](const ::testing::TestParamInfo<StaleCase>& info) { return info.param.name; });

TEST_F(EditTest, AWriteThatFailsShowsFail) {
  file() = Entries({"Alpha"});
  host.Keys("e", "Y").Inputs({"Alpha BBS"});
  for (int i = 0; i < 7; ++i) host.KeepInput();
  host.At("LockFile 1", 1, [&] { host.Fail(Op::Write); });
  host.Keys("x");
  host.Run();
  EXPECT_EQ(Names(file()), (Strings{"Alpha"}));
  EXPECT_TRUE(host.JournalCalls().empty());
  const int fail = host.Find("Print Fail!");
  ASSERT_NE(fail, -1);
  EXPECT_EQ(host.Trace()[fail - 2], "LockFile 0");
  EXPECT_EQ(host.Trace()[fail + 1], "GetKey -> 0x78");
}

TEST_F(EditTest, AnOwnEntryIsDeletedBelowDelLevelWithTheDeletionsCheck) {
  // Own entry, but another caller's entry has taken its slot meanwhile: the
  // deletion's check refuses it as for any caller.
  host.AccessLevel(10).OwnEntries({"Alpha"});
  file() = Entries({"Alpha", "Beta"});
  host.Keys("d");
  host.Run();
  EXPECT_EQ(Names(file()), (Strings{"Beta", ""}));
  ASSERT_EQ(host.JournalCalls().size(), 1u);
  EXPECT_EQ(host.JournalCalls()[0].change, kJournalDelete);

  TestHost moved;
  moved.Settings(test_host::kBoardSettings).AccessLevel(10).Setting("Own_Entries", "1").OwnEntries({"Alpha"});
  moved.File(kEntryFile) = Entries({"Alpha", "Beta"});
  moved.At("EntryIsOwn", 1, [&] { moved.OtherNode(kEntryFile, [](std::string& f) { f = Entries({"Beta", ""}); }); });
  moved.Keys("d");
  moved.Run();
  EXPECT_EQ(Names(moved.File(kEntryFile)), (Strings{"Beta", ""}));
  EXPECT_TRUE(moved.JournalCalls().empty());
}

}  // namespace
}  // namespace plugin_test
