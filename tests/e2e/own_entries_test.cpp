// Callers keeping their own entries with the real zelto: DOOR32.SYS callers
// on a board with Own_Entries = 1 add, come back, edit and delete, and the
// sysop's journal tells it all under the caller's name.
#include <fstream>
#include <string>
#include <vector>

#include "e2e/sysop_run.h"
#include "e2e/zelto_session.h"

namespace e2e {
namespace {

constexpr int kCallerLevel = 50;  // may add (Add_Level 10 here), not delete (Del_Level 100)
constexpr const char* kNotYours = "You may only change your own entries.";
constexpr const char* kNoPermission = "You haven't got permission to do that..";

// A DOOR32.SYS for a local caller (comm type 0: standard I/O) with this alias.
std::string Door32Sys(const std::string& alias, int level) {
  return "0\r\n0\r\n38400\r\nTest BBS\r\n7\r\nReal Name\r\n" + alias + "\r\n" + std::to_string(level) +
         "\r\n60\r\n1\r\n1\r\n";
}

class OwnEntries : public E2e {
 protected:
  void SetUp() override {
    board->SetSetting("Own_Entries", "1");
    board->SetSetting("Add_Level", "10");
    drop_ = board->Dir().parent_path() / (board->Dir().filename().string() + "-door32.sys");
  }
  void TearDown() override { fs::remove(drop_); }

  // zelto for the caller with this alias, on the list with its last entry
  // selected.
  ::testing::AssertionResult CallAs(const std::string& alias, const std::string& last) {
    std::ofstream(drop_, std::ios::binary) << Door32Sys(alias, kCallerLevel);
    if (auto shown = StartOnList({"--dropfile", drop_.string()}); !shown) return shown;
    term->Type("1");
    return list->WaitSelected(last);
  }
  void Leave() {
    term->Type(key::kEsc);
    ASSERT_TRUE(term->WaitForText(kFarewell));
    EXPECT_EQ(term->WaitExit(), Exited(0));
  }
  // A refusal on the status line, answered with a key.
  ::testing::AssertionResult Refused(const char* text) {
    int sx = board->Setting("Status_X"), sy = board->Setting("Status_Y");
    if (auto shown = term->WaitForTextAt(sx, sy, text); !shown) return shown;
    term->Type("x");
    return list->Sync();
  }
  // Waits for the cursor at a field's place plus offset columns.
  ::testing::AssertionResult CursorAt(const FieldPlace& place, int offset) {
    auto at = std::make_pair(board->Setting(place.x) + offset, board->Setting(place.y));
    return term->WaitUntil([&] { return term->Cursor() == at; }, std::string("the cursor in ") + place.x);
  }

  fs::path drop_;
};

TEST_F(OwnEntries, ACallerEditsAndWithdrawsTheirEntryAndNoOtherCallerMay) {
  const Entry added = {"Joes Place", "Joe", "joe.example.com", "1 GB", "2", "33600", "Door games", "Open late"};
  // Joe adds his board and leaves.
  ASSERT_TRUE(CallAs("Joe", "Alpha"));
  term->Type(std::string("AY") + added[kName] + "\r" + added[kSkizzo] + "\r" + added[kNumber] + "\r" +
             added[kNodes] + "\r" + added[kSpeed] + "\r" + added[kHDSize] + "\r" + added[kComment1] + "\r" +
             added[kComment2] + "\r");
  ASSERT_TRUE(term->WaitUntil([&] { return board->Records().size() == 11; }, "the entry stored"));
  EXPECT_EQ(board->Records().back(), added);
  ASSERT_NO_FATAL_FAILURE(Leave());

  // Ann may neither edit nor delete it.
  ASSERT_TRUE(CallAs("Ann", added[kName]));
  const std::string with_joes = board->Read("zelto.dat");
  term->Type("E");
  ASSERT_TRUE(Refused(kNotYours));
  term->Type("D");
  ASSERT_TRUE(Refused(kNoPermission));
  EXPECT_EQ(board->Read("zelto.dat"), with_joes);
  ASSERT_NO_FATAL_FAILURE(Leave());

  // Joe comes back (his BBS spells him in capitals now) and moves his board:
  // every field starts from its text, and only the Number changes.
  ASSERT_TRUE(CallAs("JOE", added[kName]));
  term->Type("e");
  ASSERT_TRUE(term->WaitForText("Add a new entry (Y/N)?"));  // this board has no zeltoed.ans
  term->Type("Y");
  const FieldPlace& name = kFieldPlaces[kName];
  ASSERT_TRUE(term->WaitForTextAt(board->Setting(name.x), board->Setting(name.y), added[kName]));
  ASSERT_TRUE(CursorAt(name, static_cast<int>(added[kName].size())));
  term->Type("\r\r");
  ASSERT_TRUE(CursorAt(kFieldPlaces[kNumber], static_cast<int>(added[kNumber].size())));
  term->Type("\x7f\x7f\x7f" "org\r\r\r\r\r\r");
  Entry moved = added;
  moved[kNumber] = "joe.example.org";
  ASSERT_TRUE(term->WaitUntil([&] { return board->Records().back() == moved; }, "the entry edited"));
  ASSERT_TRUE(list->WaitShown(added[kName]));  // still selected
  EXPECT_EQ(board->Records().size(), 11u);

  // ... and withdraws it, below Del_Level.
  term->Type("D");
  ASSERT_TRUE(term->WaitUntil([&] { return board->Names().back().empty(); }, "the entry deleted"));
  EXPECT_EQ(board->Records().size(), 11u);
  ASSERT_NO_FATAL_FAILURE(Leave());

  // The journal has Joe's three changes under the names his drop files gave.
  const auto lines = JournalOf(*board);
  ASSERT_EQ(lines.size(), 3u) << board->Read("zelto.log");
  EXPECT_EQ(lines[0]["what"], "add");
  EXPECT_EQ(lines[0]["who"], "Joe");
  EXPECT_EQ(lines[1]["what"], "edit");
  EXPECT_EQ(lines[1]["who"], "JOE");
  EXPECT_EQ(lines[1]["before"][0]["entry"], 11);
  EXPECT_EQ(lines[1]["before"][0]["number"], "joe.example.com");
  EXPECT_EQ(lines[1]["after"][0]["number"], "joe.example.org");
  EXPECT_EQ(lines[2]["what"], "delete");
  EXPECT_EQ(lines[2]["who"], "JOE");
  const Captured log = RunCommand(*board, {"log"});
  ASSERT_TRUE(Succeeded(log)) << log.err;
  EXPECT_NE(log.out.find("edit    JOE  entry 11 changed: Joes Place (number)"), std::string::npos) << log.out;
  EXPECT_NE(log.out.find("delete  JOE  entry 11 removed: Joes Place"), std::string::npos) << log.out;

  // The sysop undoes both: the deletion, then the edit.
  for (const char* change : {"delete", "edit"}) {
    std::string id;
    for (const auto& line : JournalOf(*board))
      if (line["what"] == change) id = line["id"];
    const Captured undo = RunCommand(*board, {"undo", id});
    ASSERT_TRUE(Succeeded(undo)) << change << ": " << undo.err;
  }
  EXPECT_EQ(board->Records()[10], added);
  const Captured shown = RunCommand(*board, {"show", "11"});
  ASSERT_TRUE(Succeeded(shown)) << shown.err;
  EXPECT_NE(shown.out.find("owner     Joe\n"), std::string::npos) << shown.out;
  const Captured json = RunCommand(*board, {"show", "11", "--json"});
  ASSERT_TRUE(Succeeded(json)) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["owner"], "Joe");
  const Captured theirs = RunCommand(*board, {"show", "1", "--json"});  // never journalled
  ASSERT_TRUE(Succeeded(theirs)) << theirs.err;
  EXPECT_TRUE(nlohmann::json::parse(theirs.out)["owner"].is_null());
}

TEST_F(OwnEntries, WithoutADropFileACallerOwnsNothingAndTheConsoleEverything) {
  const std::string entries = board->Read("zelto.dat");
  // A caller on a telnet line without a drop file, at the callers' level:
  // E is refused, and the line's end ends the run.
  board->SetSetting("Edit_Level", "200");
  const Captured telnet = RunCaptured(
      ZELTO_BINARY, {"--board", board->Dir().string(), "--telnet", "--level", "50", "--time-scale", "0"}, "Ex");
  EXPECT_EQ(telnet.status, Exited(0)) << telnet.err;
  EXPECT_NE(telnet.out.find(kNotYours), std::string::npos);
  EXPECT_EQ(telnet.out.find("Add a new entry"), std::string::npos);
  EXPECT_EQ(board->Read("zelto.dat"), entries);
  // The local console, even at a low level, may edit any entry.
  ASSERT_TRUE(StartOnList({"--level", "1"}));
  term->Type("E");
  ASSERT_TRUE(term->WaitForText("Add a new entry (Y/N)?"));
  term->Type("Y\033");  // and gives up at the first field
  ASSERT_TRUE(list->WaitShown("Alpha"));
  EXPECT_EQ(board->Read("zelto.dat"), entries);
  ASSERT_NO_FATAL_FAILURE(Leave());
}

}  // namespace
}  // namespace e2e
