// The sysop commands, run as the real zelto on a throw-away board: what
// they print, what they leave in zelto.dat and zelto.log, and their errors.
#include "e2e/sysop_run.h"
#include "e2e/zelto_session.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

namespace e2e {
namespace {

const std::string kZelto = ZELTO_BINARY;
using Json = nlohmann::json;
using Strings = std::vector<std::string>;

Captured Zelto(const Board& board, Strings args, const std::string& input = "") {
  return RunCommand(board, std::move(args), input);
}
std::vector<Json> Journal(const Board& board) { return JournalOf(board); }

Strings Whats(const Board& board) {
  Strings whats;
  for (const Json& line : Journal(board)) whats.push_back(line["what"]);
  return whats;
}

std::vector<Entry> Three() {
  auto ten = TenEntries();
  return {ten[0], ten[1], ten[2]};
}

// ---------------------------------------------------------------------------
// The commands at work
// ---------------------------------------------------------------------------

TEST(SysopCommands, AddListShowEditDeleteAndSortKeepTheFileAndTheJournal) {
  auto board = Board::Fixture(Three());
  Captured add = Zelto(*board, {"add", "--name", "Zulu BBS", "--sysop", "Zoë", "--number", "zulu.example.com:2323",
                                "--comment1", "first line"});
  ASSERT_TRUE(Succeeded(add));
  EXPECT_EQ(add.out, "4\n");
  EXPECT_EQ(board->Records().size(), 4u);
  EXPECT_EQ(board->Records()[3][kSkizzo], "Zo\x89");  // ë in CP437

  Captured list = Zelto(*board, {"list"});
  ASSERT_TRUE(Succeeded(list));
  EXPECT_EQ(list.out,
            "1  Alpha     Sysop 1  +1-555-0101\n"
            "2  Bravo     Sysop 2  +1-555-0102\n"
            "3  Charlie   Sysop 3  +1-555-0103\n"
            "4  Zulu BBS  Zoë      zulu.example.com:2323\n");
  Captured json = Zelto(*board, {"list", "--json"});
  ASSERT_TRUE(Succeeded(json));
  const Json entries = Json::parse(json.out);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[3]["entry"], 4);
  EXPECT_EQ(entries[3]["sysop"], "Zoë");
  EXPECT_EQ(entries[3]["comment1"], "first line");
  EXPECT_EQ(entries[0]["disk"], "10 MB");

  Captured show = Zelto(*board, {"show", "4"});
  ASSERT_TRUE(Succeeded(show));
  EXPECT_NE(show.out.find("name      Zulu BBS\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("comment1  first line\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find(" by sysop (add)\n"), std::string::npos) << show.out;

  ASSERT_TRUE(Succeeded(Zelto(*board, {"edit", "4", "--sysop", "Zed", "--expect-name", "Zulu BBS"})));
  EXPECT_EQ(board->Records()[3][kSkizzo], "Zed");
  EXPECT_EQ(board->Records()[3][kComment1], "first line");  // the fields not given stay
  ASSERT_TRUE(Succeeded(Zelto(*board, {"delete", "2", "--expect-name", "Bravo"})));
  EXPECT_EQ(board->Names(), (Strings{"Alpha", "Charlie", "Zulu BBS", ""}));
  ASSERT_TRUE(Succeeded(Zelto(*board, {"sort", "--by", "name", "--reverse"})));
  EXPECT_EQ(board->Names(), (Strings{"Zulu BBS", "Charlie", "Alpha", ""}));
  // Its history follows the entry through the edit and the sort.
  Captured history = Zelto(*board, {"show", "1", "--json"});
  ASSERT_TRUE(Succeeded(history));
  const Json shown = Json::parse(history.out);
  EXPECT_EQ(shown["added"]["who"], "sysop");
  EXPECT_TRUE(shown.contains("changed")) << history.out;
  EXPECT_FALSE(Json::parse(Zelto(*board, {"show", "2", "--json"}).out).contains("changed"));

  EXPECT_EQ(Whats(*board), (Strings{"add", "edit", "delete", "sort"}));
  const std::vector<Json> journal = Journal(*board);
  EXPECT_EQ(journal[1]["before"][0]["sysop"], "Zoë");
  EXPECT_EQ(journal[1]["after"][0]["sysop"], "Zed");
  EXPECT_EQ(journal[2]["before"][0]["name"], "Bravo");
  EXPECT_EQ(journal[2]["before"][0]["entry"], 2);
  // A sort journals the new order, each entry's old number, not the records.
  EXPECT_TRUE(journal[3]["after"].empty());
  EXPECT_EQ(journal[3]["order"].size(), 3u);
  EXPECT_EQ(journal[3]["hashes"].size(), 3u);
  for (const Json& line : journal) EXPECT_EQ(line["who"], "sysop");

  Captured log = Zelto(*board, {"log"});
  ASSERT_TRUE(Succeeded(log));
  EXPECT_EQ(std::count(log.out.begin(), log.out.end(), '\n'), 4);
  EXPECT_NE(log.out.find("entry 2 removed: Bravo"), std::string::npos) << log.out;
  Captured none = Zelto(*board, {"log", "--since", "2999-01-01"});
  ASSERT_TRUE(Succeeded(none));
  EXPECT_EQ(none.out, "");
}

TEST(SysopCommands, StoredTextsBecomeCp437AndTheChangesAreTold) {
  auto board = Board::Fixture({});
  Captured add = Zelto(*board, {"add", "--name", "Tab\there", "--sysop", "日本", "--comment1", std::string(100, 'x'),
                                  "--speed", "33\xff" "6"});
  EXPECT_EQ(add.status, Exited(0));
  EXPECT_EQ(add.out, "1\n");
  EXPECT_NE(add.err.find("zelto add: 2 characters CP437 lacks stored as \"?\""), std::string::npos) << add.err;
  EXPECT_NE(add.err.find("zelto add: 1 field shortened to 79 characters"), std::string::npos) << add.err;
  EXPECT_NE(add.err.find("zelto add: 1 control character stored as a blank"), std::string::npos) << add.err;
  EXPECT_NE(add.err.find("zelto add: 1 byte that is not UTF-8 stored as \"?\""), std::string::npos) << add.err;
  const Entry stored = board->Records().at(0);
  EXPECT_EQ(stored[kName], "Tab here");
  EXPECT_EQ(stored[kSkizzo], "??");
  EXPECT_EQ(stored[kComment1], std::string(79, 'x'));
  EXPECT_EQ(stored[kSpeed], "33?6");
}

TEST(SysopCommands, BoardMayStandBeforeOrAfterTheCommandAndHelpComesEveryWay) {
  auto board = Board::Fixture(Three());
  Captured before = RunCaptured(kZelto, {"--board", board->Dir().string(), "list"});
  Captured after = RunCaptured(kZelto, {"list", "--board=" + board->Dir().string()});
  ASSERT_TRUE(Succeeded(before));
  EXPECT_EQ(before.out, after.out);

  Captured help = RunCaptured(kZelto, {"--help"});
  EXPECT_EQ(help.status, Exited(0));
  for (const char* command : {"list", "show", "add", "edit", "delete", "sort", "log", "undo", "help"})
    EXPECT_NE(help.out.find(std::string("\n  ") + command + "  "), std::string::npos) << command;
  // Every command listed, whoever added it, tells its usage both ways alike.
  std::istringstream listed(help.out.substr(help.out.find("Sysop commands:\n")));
  std::string line;
  std::getline(listed, line);
  int commands = 0;
  while (std::getline(listed, line) && line.starts_with("  ")) {
    const std::string name = line.substr(2, line.find(' ', 2) - 2);
    Captured asked = RunCaptured(kZelto, {"help", name});
    EXPECT_EQ(asked.status, Exited(0)) << name;
    EXPECT_TRUE(asked.out.starts_with("usage: zelto " + name)) << asked.out;
    EXPECT_EQ(RunCaptured(kZelto, {name, "--help"}).out, asked.out) << name;
    ++commands;
  }
  EXPECT_GE(commands, 9);
  Captured usage = RunCaptured(kZelto, {"help", "edit"});
  EXPECT_EQ(usage.status, Exited(0));
  EXPECT_TRUE(usage.out.starts_with("usage: zelto edit N")) << usage.out;
  EXPECT_EQ(RunCaptured(kZelto, {"edit", "--help"}).out, usage.out);
  // Run in a directory that is no board: help needs none.
  EXPECT_EQ(RunCaptured(kZelto, {"help", "edit", "--board", "/nonexistent"}).out, usage.out);
}

// ---------------------------------------------------------------------------
// Undo
// ---------------------------------------------------------------------------

std::string IdOf(const Board& board, size_t line) { return Journal(board).at(line)["id"]; }

TEST(SysopUndo, ADeletedEntryComesBackAtTheEndOnce) {
  auto board = Board::Fixture(Three());
  const std::string before = board->Read("zelto.dat");
  ASSERT_TRUE(Succeeded(Zelto(*board, {"delete", "1"})));
  const std::string id = IdOf(*board, 0);
  Captured undo = Zelto(*board, {"undo", id});
  ASSERT_TRUE(Succeeded(undo));
  EXPECT_EQ(board->Names(), (Strings{"Bravo", "Charlie", "Alpha"}));
  EXPECT_EQ(board->Records()[2], TenEntries()[0]);  // whole
  EXPECT_EQ(Journal(*board).at(1)["undoes"], id);
  // It names its own id, the one that takes it back.
  EXPECT_NE(undo.out.find("journal " + IdOf(*board, 1) + " "), std::string::npos) << undo.out;

  Captured again = Zelto(*board, {"undo", id});
  EXPECT_EQ(again.status, Exited(1));
  EXPECT_NE(again.err.find("already undone by " + IdOf(*board, 1)), std::string::npos) << again.err;
  EXPECT_EQ(Journal(*board).size(), 2u);
  // The undo is a change of its own, and undoing it deletes Alpha again.
  ASSERT_TRUE(Succeeded(Zelto(*board, {"undo", IdOf(*board, 1)})));
  EXPECT_EQ(board->Names(), (Strings{"Bravo", "Charlie", ""}));
  // Alpha typed in again by hand: now the list, not the journal, refuses;
  // once the hand's add is undone, the deletion can be undone again.
  const Entry alpha = TenEntries()[0];
  ASSERT_TRUE(Succeeded(Zelto(*board, {"add", "--name", alpha[kName], "--sysop", alpha[kSkizzo], "--number",
                                      alpha[kNumber], "--disk", alpha[kHDSize], "--nodes", alpha[kNodes], "--speed",
                                      alpha[kSpeed], "--comment1", alpha[kComment1], "--comment2", alpha[kComment2]})));
  Captured held = Zelto(*board, {"undo", id});
  EXPECT_EQ(held.status, Exited(1));
  EXPECT_NE(held.err.find("entry 3 already holds 'Alpha'"), std::string::npos) << held.err;
  ASSERT_TRUE(Succeeded(Zelto(*board, {"undo", IdOf(*board, 3)})));
  ASSERT_TRUE(Succeeded(Zelto(*board, {"undo", id})));
  EXPECT_EQ(board->Names(), (Strings{"Bravo", "Charlie", "Alpha"}));
}

TEST(SysopUndo, AnEditIsUndoneOnlyWhileTheEntryIsAsTheEditLeftIt) {
  auto board = Board::Fixture(Three());
  ASSERT_TRUE(Succeeded(Zelto(*board, {"edit", "2", "--name", "Bravo BBS"})));
  ASSERT_TRUE(Succeeded(Zelto(*board, {"undo", IdOf(*board, 0)})));
  EXPECT_EQ(board->Records()[1], TenEntries()[1]);

  ASSERT_TRUE(Succeeded(Zelto(*board, {"edit", "3", "--sysop", "One"})));
  ASSERT_TRUE(Succeeded(Zelto(*board, {"edit", "3", "--sysop", "Two"})));
  const std::string file = board->Read("zelto.dat");
  Captured refused = Zelto(*board, {"undo", IdOf(*board, 2)});
  EXPECT_EQ(refused.status, Exited(1));
  EXPECT_NE(refused.err.find("changed again"), std::string::npos) << refused.err;
  EXPECT_EQ(board->Read("zelto.dat"), file);
  // The later edit can be undone, and then the earlier one too.
  ASSERT_TRUE(Succeeded(Zelto(*board, {"undo", IdOf(*board, 3)})));
  ASSERT_TRUE(Succeeded(Zelto(*board, {"undo", IdOf(*board, 2)})));
  EXPECT_EQ(board->Records()[2], TenEntries()[2]);
}

TEST(SysopUndo, AnImportIsUndoneOnlyWhileEachOfItsEntriesIsThereAsImported) {
  auto board = Board::Fixture(Three());
  const std::string csv = "name,number\nOne,one.example.com\nTwo,two.example.com\n";
  ASSERT_TRUE(Succeeded(Zelto(*board, {"import", "-", "--format", "csv"}, csv)));
  const std::string import = IdOf(*board, 0);
  // Sorted meanwhile: the entries are found wherever they now stand.
  ASSERT_TRUE(Succeeded(Zelto(*board, {"sort", "--reverse"})));
  ASSERT_TRUE(Succeeded(Zelto(*board, {"edit", "1", "--sysop", "Someone"})));  // Two, now first
  Captured refused = Zelto(*board, {"undo", import});
  EXPECT_EQ(refused.status, Exited(1));
  EXPECT_NE(refused.err.find("no longer holds 'Two' as it was added"), std::string::npos) << refused.err;
  EXPECT_EQ(board->Names(), (Strings{"Two", "One", "Charlie", "Bravo", "Alpha"}));
  ASSERT_TRUE(Succeeded(Zelto(*board, {"undo", IdOf(*board, 2)})));  // the edit
  ASSERT_TRUE(Succeeded(Zelto(*board, {"undo", import})));
  EXPECT_EQ(board->Names(), (Strings{"Charlie", "Bravo", "Alpha", "", ""}));
}

TEST(SysopUndo, ASortIsUndoneOnlyWhileTheListIsAsTheSortLeftIt) {
  auto board = Board::Fixture(Three());
  ASSERT_TRUE(Succeeded(Zelto(*board, {"sort", "--reverse"})));
  const std::string sort = IdOf(*board, 0);
  ASSERT_TRUE(Succeeded(Zelto(*board, {"add", "--name", "Delta"})));
  Captured refused = Zelto(*board, {"undo", sort});
  EXPECT_EQ(refused.status, Exited(1));
  EXPECT_NE(refused.err.find("the list has changed since"), std::string::npos) << refused.err;
  ASSERT_TRUE(Succeeded(Zelto(*board, {"undo", IdOf(*board, 1)})));  // the add
  ASSERT_TRUE(Succeeded(Zelto(*board, {"undo", sort})));
  EXPECT_EQ(board->Names(), (Strings{"Alpha", "Bravo", "Charlie", ""}));
}

// ---------------------------------------------------------------------------
// Errors: one line, the status, and nothing written
// ---------------------------------------------------------------------------

struct BadCommand {
  const char* what;
  Strings args;
  int status;
  const char* error_has;
};
void PrintTo(const BadCommand& c, std::ostream* os) { *os << c.what; }

class BadCommands : public ::testing::TestWithParam<BadCommand> {};

TEST_P(BadCommands, SayWhatInOneLineAndWriteNothing) {
  auto board = Board::Fixture(Three());
  ASSERT_TRUE(Succeeded(Zelto(*board, {"edit", "1", "--comment2", "journalled"})));
  const std::string file = board->Read("zelto.dat"), journal = board->Read("zelto.log");
  Captured run = Zelto(*board, GetParam().args);
  EXPECT_EQ(run.status, Exited(GetParam().status));
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("zelto " + GetParam().args[0] + ": ") || run.err.starts_with("zelto: ")) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find(GetParam().error_has), std::string::npos) << run.err;
  EXPECT_EQ(board->Read("zelto.dat"), file);
  EXPECT_EQ(board->Read("zelto.log"), journal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommands,
    ::testing::Values(
        BadCommand{"no such command", {"frobnicate"}, 2, "'frobnicate': no such command"},
        BadCommand{"an unknown option", {"list", "--wide"}, 2, "--wide: unknown option"},
        BadCommand{"an option without its value", {"add", "--name"}, 2, "--name: needs a value"},
        BadCommand{"a flag with a value", {"list", "--json=yes"}, 2, "--json: takes no value"},
        BadCommand{"an option twice", {"add", "--name", "A", "--name", "B"}, 2, "--name: given twice"},
        BadCommand{"an add without a name", {"add", "--sysop", "Joe"}, 2, "needs a name"},
        BadCommand{"an edit that empties the name", {"edit", "2", "--name", ""}, 2, "needs a name"},
        BadCommand{"an edit without fields", {"edit", "2"}, 2, "needs a field"},
        BadCommand{"an edit of no entry", {"edit", "9", "--name", "X"}, 1, "no entry 9 (the list has 3 entries)"},
        BadCommand{"an entry number that is none", {"delete", "0"}, 2, "'0' is not an entry number"},
        BadCommand{"an entry number that is text", {"show", "two"}, 2, "'two' is not an entry number"},
        BadCommand{"a delete of another name", {"delete", "2", "--expect-name", "Bravo BBS"}, 1,
                   "entry 2 is named 'Bravo', not 'Bravo BBS'"},
        BadCommand{"an edit of another name", {"edit", "3", "--sysop", "X", "--expect-name", "Alpha"}, 1,
                   "entry 3 is named 'Charlie'"},
        BadCommand{"a second plain argument", {"show", "1", "2"}, 2, "'2': unexpected argument"},
        BadCommand{"a sort by no such field", {"sort", "--by", "speed"}, 2, "--by: 'speed' is not name, sysop or number"},
        BadCommand{"a date that is none", {"log", "--since", "yesterday"}, 2, "--since: 'yesterday' is not a date"},
        BadCommand{"an undo of no change", {"undo", "deadbeef"}, 1, "no change deadbeef"},
        BadCommand{"a board that is no directory", {"list", "--board", "/nonexistent/board"}, 2,
                   "--board: '/nonexistent/board' is not a directory"}),
    [](const ::testing::TestParamInfo<BadCommand>& info) { return Identifier(info.param.what); });

TEST(SysopCommands, AFullListTakesNoMoreAndSaysSo) {
  auto board = Board::Fixture({});
  std::string full;
  const std::string one = Record(TenEntries()[0]);
  for (int i = 0; i < 32767; ++i) full += one;
  board->Write("zelto.dat", full);
  Captured add = Zelto(*board, {"add", "--name", "One too many"});
  EXPECT_EQ(add.status, Exited(1));
  EXPECT_NE(add.err.find("the list is full (32767 entries)"), std::string::npos) << add.err;
  EXPECT_EQ(board->Read("zelto.dat").size(), full.size());
  EXPECT_EQ(board->Read("zelto.log"), "");
}

TEST(SysopCommands, AJournalThatCannotBeWrittenLeavesTheChangeStandingAndSaysSo) {
  auto board = Board::Fixture(Three());
  fs::create_directory(board->File("zelto.log"));
  Captured add = Zelto(*board, {"add", "--name", "Delta"});
  EXPECT_EQ(add.status, Exited(1));
  EXPECT_EQ(add.out, "4\n");
  EXPECT_NE(add.err.find("zelto.log is not a regular file"), std::string::npos) << add.err;
  EXPECT_NE(add.err.find("the change stands"), std::string::npos) << add.err;
  EXPECT_EQ(board->Names().at(3), "Delta");
}

}  // namespace
}  // namespace e2e
