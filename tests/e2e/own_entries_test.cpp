// Callers keeping their own entries with the real zelto: DOOR32.SYS callers
// on a board with Own_Entries = 1 add, come back, edit and delete, and the
// sysop's journal tells it all under the caller's name.
#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e/sysop_run.h"
#include "e2e/zelto_session.h"

namespace e2e {
namespace {

constexpr int kCallerLevel = 50;  // may add (Add_Level 10 here), not delete (Del_Level 100)
constexpr const char* kNotYours = "You may only change your own entries.";
constexpr const char* kNoPermission = "You haven't got permission to do that..";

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
    std::ofstream(drop_, std::ios::binary) << StdioDoor32Sys(alias, kCallerLevel);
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

TEST_F(OwnEntries, WithoutADropFileACallerOwnsNothing) {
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
  // At this machine's terminal, but with a level below the sysop's: a
  // caller, who owns nothing either.
  ASSERT_TRUE(StartOnList({"--level", "1"}));
  term->Type("E");
  ASSERT_TRUE(Refused(kNotYours));
  EXPECT_EQ(board->Read("zelto.dat"), entries);
  ASSERT_NO_FATAL_FAILURE(Leave());
}

// Who a caller is, decided from what can be known: only the sysop at this
// machine's own terminal (no drop file, no door line, standard input a
// terminal, the sysop's level) owns every entry and is journalled as
// "sysop". A caller the drop file names owns by that name; every other
// caller owns nothing, whatever its level, and is journalled as "caller".
// Each run deletes the selected entry (D), edits the selected entry (E) and
// adds an entry, so the journal names the caller whatever was refused; what
// was allowed is told by the list and the journal.
enum class Line { kTerminal, kTerminalTelnet, kPipe, kSocket };

struct Caller {
  Line line;
  const char* drop;  // the drop file's alias: none (nullptr), or "" for a file without a name
  int level;         // --level, or the drop file's level; -1: neither (65535)
  const char* own_entries;
  const char* edit_level;  // "": not a level, nobody may
  const char* del_level;
  bool may_edit;
  bool may_delete;
  const char* journalled;
};

constexpr int kSocketInChild = 100;  // the number the door's socket has in zelto

const Caller kCallers[] = {
    // At this machine's terminal.
    {Line::kTerminal, nullptr, -1, "1", "", "", true, true, "sysop"},
    {Line::kTerminal, nullptr, 65535, "1", "", "", true, true, "sysop"},
    {Line::kTerminal, nullptr, -1, "0", "", "", false, false, "sysop"},
    {Line::kTerminal, nullptr, -1, "0", "200", "200", true, true, "sysop"},
    {Line::kTerminal, nullptr, 10, "1", "200", "200", false, false, "caller"},
    {Line::kTerminal, nullptr, 65534, "1", "", "", false, false, "caller"},
    {Line::kTerminal, nullptr, 300, "1", "200", "100", true, true, "caller"},
    {Line::kTerminal, nullptr, 150, "1", "200", "100", false, true, "caller"},
    {Line::kTerminalTelnet, nullptr, -1, "1", "", "", false, false, "caller"},
    {Line::kTerminal, "Joe", 65535, "1", "", "", false, false, "Joe"},
    {Line::kTerminal, "", 65535, "1", "", "", false, false, "caller"},
    // On pipes: a BBS's standard-I/O door, or a script.
    {Line::kPipe, nullptr, -1, "1", "", "", false, false, "caller"},
    {Line::kPipe, nullptr, 20, "1", "200", "200", false, false, "caller"},
    {Line::kPipe, nullptr, -1, "1", "200", "200", true, true, "caller"},
    {Line::kPipe, "Joe", 150, "1", "100", "200", true, false, "Joe"},
    // On a socket.
    {Line::kSocket, nullptr, -1, "1", "", "", false, false, "caller"},
    {Line::kSocket, "Joe", 250, "1", "200", "100", true, true, "Joe"},
};

void PrintTo(const Caller& c, std::ostream* os) {
  *os << "level " << c.level << ", Own_Entries " << c.own_entries << ", Edit_Level '" << c.edit_level
      << "', Del_Level '" << c.del_level << "'";
}

std::vector<std::string> CallerNames() {
  std::vector<std::string> names;
  for (const Caller& c : kCallers) {
    const char* line = c.line == Line::kTerminal         ? "Terminal"
                       : c.line == Line::kTerminalTelnet ? "TerminalTelnet"
                       : c.line == Line::kPipe           ? "Pipe"
                                                         : "Socket";
    std::string drop = c.drop == nullptr ? "" : *c.drop ? "DropNamed" : "DropNameless";
    auto key = [](const char* v) { return *v ? std::string(v) : std::string("None"); };
    names.push_back(std::string(line) + drop + "Level" + (c.level < 0 ? "Default" : std::to_string(c.level)) +
                    "Own" + c.own_entries + "Edit" + key(c.edit_level) + "Del" + key(c.del_level));
  }
  return names;
}

// Writes keys to a socket zelto has as its caller's line, reads what it
// sends until it ends, and gives its exit status.
ExitStatus RunOnSocket(const std::vector<std::string>& args, const std::string& keys) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
  std::vector<std::string> argv = {ZELTO_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c_argv;
  for (std::string& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    dup2(pair[1], kSocketInChild);  // without close-on-exec
    execv(c_argv[0], c_argv.data());
    _exit(127);
  }
  close(pair[1]);
  if (pid < 0) {
    close(pair[0]);
    return {};
  }
  if (write(pair[0], keys.data(), keys.size()) == static_cast<ssize_t>(keys.size())) shutdown(pair[0], SHUT_WR);
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  char chunk[4096];
  for (;;) {
    pollfd fd{pair[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = read(pair[0], chunk, sizeof chunk);
    if (got <= 0) break;
  }
  close(pair[0]);
  int raw = 0;
  if (std::chrono::steady_clock::now() >= until) kill(pid, SIGKILL);
  waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? Exited(WEXITSTATUS(raw)) : ExitStatus{false, -1, WTERMSIG(raw)};
}

class CallerIdentity : public E2eWith<Caller> {
 protected:
  void TearDown() override {
    std::error_code ec;
    if (!drop_.empty()) fs::remove(drop_, ec);
  }
  fs::path drop_;
};

TEST_P(CallerIdentity, OwnsWhatWhoItIsGivesAndIsJournalledSo) {
  const Caller& c = GetParam();
  board->SetSetting("Own_Entries", c.own_entries);
  board->SetSetting("Edit_Level", c.edit_level);
  board->SetSetting("Del_Level", c.del_level);
  board->SetSetting("Add_Level", "0");
  std::vector<std::string> args;
  if (c.drop != nullptr) {
    drop_ = board->Dir().parent_path() / (board->Dir().filename().string() + "-door32.sys");
    const std::string real_name = *c.drop ? "Real Name" : "";  // a file without a name has neither
    std::ofstream(drop_, std::ios::binary) << StdioDoor32Sys(c.drop, c.level < 0 ? 65535 : c.level, real_name);
    args = {"--dropfile", drop_.string()};
  } else if (c.level >= 0) {
    args = {"--level", std::to_string(c.level)};
  }
  if (c.line == Line::kTerminalTelnet) args.push_back("--telnet");
  // D (a refusal answered with x), then E and Y, Q at the end of the name
  // and Enter through the form (refused, or without the key, Y answers the
  // refusal or does nothing, and the Enters open and close the detail
  // screen four times), then an add of Zulu, and Esc.
  const std::string keys = std::string("DxEYQ") + std::string(8, '\r') + "AYZulu" + std::string(8, '\r') + key::kEsc;
  if (c.line == Line::kTerminal || c.line == Line::kTerminalTelnet) {
    ASSERT_TRUE(StartOnList(args));
    term->Type(keys);
    EXPECT_EQ(term->WaitExit(), Exited(0));
  } else {
    args.insert(args.begin(), {"--board", board->Dir().string(), "--time-scale", "0"});
    if (c.line == Line::kPipe) {
      const Captured run = RunCaptured(ZELTO_BINARY, args, keys);
      EXPECT_EQ(run.status, Exited(0)) << run.err;
    } else {
      args.insert(args.end(), {"--socket", std::to_string(kSocketInChild), "--raw"});
      EXPECT_EQ(RunOnSocket(args, keys), Exited(0));
    }
  }
  const std::vector<std::string> names = board->Names();
  const auto named = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  EXPECT_TRUE(named("Zulu")) << "the add went through";
  EXPECT_EQ(!named("Alpha") && !named("AlphaQ"), c.may_delete) << "Alpha deleted";
  EXPECT_EQ(named("AlphaQ") || named("JulietQ"), c.may_edit) << "the selected entry edited";
  std::vector<std::string> changes;
  for (const auto& line : JournalOf(*board)) {
    changes.push_back(line["what"]);
    EXPECT_EQ(line["who"], c.journalled) << line.dump();
  }
  std::vector<std::string> allowed;
  if (c.may_delete) allowed.push_back("delete");
  if (c.may_edit) allowed.push_back("edit");
  allowed.push_back("add");
  EXPECT_EQ(changes, allowed);
}

INSTANTIATE_TEST_SUITE_P(OwnEntries, CallerIdentity, ::testing::ValuesIn(kCallers), CaseNames{CallerNames()});

}  // namespace
}  // namespace e2e
