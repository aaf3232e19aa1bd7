// What the commands do with what they cannot trust: a standard output that
// takes nothing, control codes in the check's results, symbolic links
// planted in the board directory, the modes of the files they create, and a
// board of another user's when root runs them.
#include <gtest/gtest.h>
#include <sstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "e2e/sysop_run.h"
#include "e2e/zelto_session.h"

namespace e2e {
namespace {

using Json = nlohmann::json;
using Strings = std::vector<std::string>;

const std::string kZelto = ZELTO_BINARY;

// A board whose one entry the check finds closed on loopback, and the check.
std::unique_ptr<Board> ClosedBoard() { return Board::Fixture({Entry{"Closed", "Sysop", "127.0.0.1:1"}}); }
const Strings kCheck = {"check", "--timeout", "1.5", "--name-servers", "127.0.0.1:1", "--allow-private"};
Strings With(Strings args, const Strings& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// zelto ARGS on board through sh, which first runs `before` (a redirection
// of standard output, a umask).
Captured ZeltoAfter(const Board& board, const std::string& before, Strings args) {
  args.insert(args.begin() + 1, {"--board", board.Dir().string()});
  Strings sh = {"-c", before + "; exec \"$0\" \"$@\"", kZelto};
  sh.insert(sh.end(), args.begin(), args.end());
  return RunCaptured("/bin/sh", sh);
}

::testing::AssertionResult OneLine(const Captured& run, int status, const std::string& has) {
  if (run.status == Exited(status) && std::count(run.err.begin(), run.err.end(), '\n') == 1 &&
      run.err.find(has) != std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Describe(run.status) << ", stderr: " << run.err;
}

mode_t ModeOf(const fs::path& path) {
  struct stat found {};
  return ::lstat(path.c_str(), &found) == 0 ? found.st_mode & 07777 : 0;
}

// A zelto.chk with one result for alpha.example.org, outcome and banner as
// given (JSON string bodies).
void PlantCheckResults(const Board& board, const std::string& outcome, const std::string& banner) {
  board.Write("zelto.chk", "{\"zelto_check\": 1, \"results\": {\"alpha.example.org:23\": {\"last_tried\": "
                           "\"2026-10-11T04:00:00Z\", \"outcome\": \"" + outcome +
                               "\", \"last_answered\": \"2026-10-11T04:00:00Z\", \"failures\": 0, "
                               "\"failing_since\": null, \"banner\": \"" + banner + "\"}}}\n");
}

// ---------------------------------------------------------------------------
// Standard output
// ---------------------------------------------------------------------------

TEST(StandardOutput, ACommandWhoseOutputCannotBeWrittenFailsInOneLine) {
  const std::vector<Strings> commands = {
      {"list"},         {"list", "--json"},       {"show", "1"},   {"show", "1", "--json"},
      {"log"},          {"add", "--name", "Kilo"}, {"delete", "2"}, {"edit", "1", "--comment2", "x"},
      {"sort"},         {"check", "--prune", "7", "--dry-run"},     {"export"},
      {"export", "--format", "json"},              {"help"},        {"doctor"},
  };
  for (const Strings& args : commands) {
    auto board = Board::Fixture();
    ASSERT_TRUE(Succeeded(RunCommand(*board, {"edit", "1", "--comment2", "journalled"})));  // a line for log
    const Captured run = ZeltoAfter(*board, "exec >/dev/full", args);
    EXPECT_TRUE(OneLine(run, 1, "zelto " + args[0] + ": standard output: No space left on device")) << args[0];
  }
  for (const char* door_option : {"--help", "--version"}) {
    const Captured run = RunCaptured("/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", kZelto, door_option});
    EXPECT_TRUE(OneLine(run, 1, "zelto: standard output: No space left on device")) << door_option;
  }
}

// ---------------------------------------------------------------------------
// Control codes
// ---------------------------------------------------------------------------

::testing::AssertionResult NoControlCodes(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80;
    if ((c < 0x20 && c != '\n') || c == 0x7F || c1)
      return ::testing::AssertionFailure() << "control code at byte " << i << ": " << text;
  }
  return ::testing::AssertionSuccess();
}

TEST(ControlCodes, WhatABoardSaidNeverReachesTheTerminalAsControlCodes) {
  auto board = Board::Fixture({Entry{"Alpha", "Sysop", "alpha.example.org"}});
  // ESC [ 2 J, a C1 CSI (U+009B), BEL and DEL.
  PlantCheckResults(*board, "\\u001b[2Jrefused\\u009b", "Hi\\u009b31m there\\u0007\\u007f!");
  const Captured shown = RunCommand(*board, {"show", "1"});
  ASSERT_TRUE(Succeeded(shown));
  EXPECT_TRUE(NoControlCodes(shown.out));
  EXPECT_NE(shown.out.find("checked   2026-10-11T04:00:00Z: [2Jrefused\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("said      Hi31m there!\n"), std::string::npos) << shown.out;

  const Captured json = RunCommand(*board, {"show", "1", "--json"});
  ASSERT_TRUE(Succeeded(json));
  EXPECT_TRUE(NoControlCodes(json.out));
  const Json parsed = Json::parse(json.out);
  EXPECT_EQ(parsed["outcome"], "[2Jrefused");
  EXPECT_EQ(parsed["banner"], "Hi31m there!");

  // A name in the journal is printed by log through the same filter.
  board->Write("zelto.log", "{\"id\":\"0badc0de\",\"time\":\"2026-10-11T04:00:00Z\",\"who\":\"sysop\","
                            "\"what\":\"add\\u001b]0;x\\u0007\\u009b2J\",\"before\":[],\"after\":[]}\n");
  const Captured log = RunCommand(*board, {"log"});
  EXPECT_TRUE(NoControlCodes(log.out + log.err));

  // And a failure's line quotes what it was given without them.
  const Captured bad = RunCommand(*board, {"show", "1\x1b[2J"});
  EXPECT_EQ(bad.status, Exited(2));
  EXPECT_TRUE(NoControlCodes(bad.err));
  EXPECT_NE(bad.err.find("'1[2J' is not an entry number"), std::string::npos) << bad.err;
}

// ---------------------------------------------------------------------------
// Symbolic links planted in the board directory
// ---------------------------------------------------------------------------

TEST(PlantedLinks, NoCommandWritesOrReadsThroughALinkAtABoardFile) {
  const std::string outside_text = "not the board's\n";
  struct Case {
    const char* link;  // the board file that is a link
    Strings args;
    const char* error_has;
  };
  const std::vector<Case> cases = {
      {"zelto.dat", {"add", "--name", "Kilo"}, "zelto.dat: cannot open"},
      {"zelto.log", {"add", "--name", "Kilo"}, "zelto.log: cannot open"},
      // Read through a link, the journal would print what the link names.
      {"zelto.log", {"log"}, "zelto.log: cannot read"},
      {"zelto.log", {"show", "1"}, "zelto.log: cannot read"},
      {"zelto.chk", kCheck, "zelto.chk: Too many levels of symbolic links"},
      {"zelto.chk.lock", kCheck, "zelto.chk.lock"},
  };
  for (const Case& c : cases) {
    auto board = ClosedBoard();
    const fs::path outside = board->Dir().parent_path() / (board->Dir().filename().string() + "-outside");
    { std::ofstream(outside, std::ios::binary) << outside_text; }
    fs::remove(board->File(c.link));
    fs::create_symlink(outside, board->File(c.link));
    const Captured run = RunCommand(*board, c.args);
    EXPECT_EQ(run.status, Exited(1)) << c.link;
    EXPECT_NE(run.err.find(c.error_has), std::string::npos) << c.link << ": " << run.err;
    std::ifstream in(outside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), outside_text) << c.link;
    fs::remove(outside);
  }
}

TEST(PlantedLinks, TheCheckNeverWritesThroughALinkAtATemporaryName) {
  auto board = ClosedBoard();
  const fs::path outside = board->Dir().parent_path() / (board->Dir().filename().string() + "-outside");
  { std::ofstream(outside, std::ios::binary) << "kept\n"; }
  // Every name a check might have written its new results under.
  for (const char* name : {"zelto.chk.new", ".zelto.chk.new", "zelto.chk.tmp"}) fs::create_symlink(outside, board->File(name));
  const Captured check = RunCommand(*board, kCheck);
  EXPECT_EQ(check.status, Exited(0)) << check.err;
  std::ifstream in(outside, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\n");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(board->File("zelto.chk"))));
  EXPECT_NE(board->Read("zelto.chk").find("\"127.0.0.1:1\""), std::string::npos);
  fs::remove(outside);
}

// ---------------------------------------------------------------------------
// Modes of new files
// ---------------------------------------------------------------------------

TEST(FileModes, NewBoardFilesTakeTheListsModeNarrowedByTheUmask) {
  struct Case {
    mode_t list;
    const char* umask;
    mode_t expected;
  };
  for (const Case& c : {Case{0600, "022", 0600}, Case{0640, "022", 0640}, Case{0666, "027", 0640},
                        Case{0644, "077", 0600}}) {
    auto board = ClosedBoard();
    fs::permissions(board->File("zelto.dat"), static_cast<fs::perms>(c.list));
    const std::string umask = std::string("umask ") + c.umask;
    ASSERT_TRUE(Succeeded(ZeltoAfter(*board, umask, {"add", "--name", "Kilo"})));
    ASSERT_EQ(ZeltoAfter(*board, umask, kCheck).status, Exited(0));
    for (const char* name : {"zelto.log", "zelto.chk", "zelto.chk.lock"})
      EXPECT_EQ(ModeOf(board->File(name)), c.expected) << name << " beside a zelto.dat of " << std::oct << c.list
                                                        << " under umask " << c.umask;
  }
}

TEST(FileModes, ANewListTakesTheDirectorysMode) {
  auto board = Board::Fixture();
  fs::remove(board->File("zelto.dat"));
  fs::permissions(board->Dir(), static_cast<fs::perms>(0750));
  ASSERT_TRUE(Succeeded(ZeltoAfter(*board, "umask 022", {"add", "--name", "Kilo"})));
  EXPECT_EQ(ModeOf(board->File("zelto.dat")), 0640u);
  EXPECT_EQ(ModeOf(board->File("zelto.log")), 0640u);
}

// ---------------------------------------------------------------------------
// export --output
// ---------------------------------------------------------------------------

TEST(ExportOutput, ReplacesAFileKeepingItsModeOwnerAndGroup) {
  auto board = Board::Fixture();
  const fs::path out = board->Dir() / "site" / "list.json";
  fs::create_directory(out.parent_path());
  { std::ofstream(out) << "old\n"; }
  ::chmod(out.c_str(), 0640);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
  }
  ASSERT_TRUE(Succeeded(ZeltoAfter(*board, "umask 077", {"export", "--output", out.string()})));
  struct stat found {};
  ASSERT_EQ(::stat(out.c_str(), &found), 0);
  EXPECT_EQ(found.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(found.st_uid, 65534u);
    EXPECT_EQ(found.st_gid, 65534u);
  }
  EXPECT_EQ(Json::parse(board->Read("site/list.json"))["entries"].size(), 10u);
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator{}), 1);
}

TEST(ExportOutput, RefusesTheBoardsOwnFilesInAnyCase) {
  auto board = Board::Fixture();
  for (const char* name : {"zelto.dat", "ZELTO.INI", "Zelto.Log", "zelto.chk", "LIST.ANS", "zeltodd.ans"}) {
    const std::string before = board->Read(name);
    const Captured run = RunCommand(*board, {"export", "--output", (board->Dir() / name).string()});
    EXPECT_TRUE(OneLine(run, 1, "never written over by an export")) << name;
    EXPECT_EQ(board->Read(name), before) << name;
  }
  EXPECT_FALSE(fs::exists(board->File("zelto.chk")));
}

// ---------------------------------------------------------------------------
// Root on another user's board
// ---------------------------------------------------------------------------

uid_t OwnerOf(const fs::path& path) {
  struct stat found {};
  return ::lstat(path.c_str(), &found) == 0 ? found.st_uid : static_cast<uid_t>(-1);
}

TEST(BoardOwner, RootRefusesAnotherUsersBoardOrBecomesItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kNobody = 65534;
  for (const bool directory_too : {true, false}) {
    auto board = ClosedBoard();
    ASSERT_EQ(::chown(board->File("zelto.dat").c_str(), kNobody, kNobody), 0);
    if (directory_too) {
      for (const auto& entry : fs::directory_iterator(board->Dir()))
        ASSERT_EQ(::chown(entry.path().c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(::chown(board->Dir().c_str(), kNobody, kNobody), 0);
    }
    const std::string list = board->Read("zelto.dat");

    for (const Strings& args : {Strings{"add", "--name", "Kilo"}, Strings{"log", "--compact", "2020-01-01"},
                                Strings{"export", "--output", (board->Dir() / "out.lst").string()}}) {
      const Captured refused = RunCommand(*board, args);
      EXPECT_TRUE(OneLine(refused, 1, "belongs to nobody")) << args[0];
      EXPECT_NE(refused.err.find("--as-owner"), std::string::npos) << refused.err;
      EXPECT_EQ(refused.out, "");
    }
    EXPECT_EQ(board->Read("zelto.dat"), list);
    EXPECT_FALSE(fs::exists(board->File("zelto.log")));

    if (!directory_too) continue;  // nobody cannot write a directory of root's
    const Captured added = RunCommand(*board, {"add", "--name", "Kilo", "--as-owner"});
    ASSERT_TRUE(Succeeded(added));
    EXPECT_EQ(added.out, "2\n");
    EXPECT_EQ(OwnerOf(board->File("zelto.log")), kNobody);
    ASSERT_EQ(RunCommand(*board, With(kCheck, {"--as-owner"})).status, Exited(0));
    for (const char* name : {"zelto.chk", "zelto.chk.lock"}) EXPECT_EQ(OwnerOf(board->File(name)), kNobody) << name;
  }
}

// Every file of the directory (and the directory itself) as it stands:
// owner, mode, times and bytes.
std::map<std::string, std::string> Standing(const fs::path& dir) {
  std::map<std::string, std::string> files;
  const auto one = [&](const fs::path& path, const std::string& name) {
    struct stat found {};
    ::lstat(path.c_str(), &found);
    std::ostringstream text;
    text << found.st_uid << ' ' << found.st_mode << ' ' << found.st_size << ' ' << found.st_mtim.tv_sec << '.'
         << found.st_mtim.tv_nsec << ' ' << found.st_ctim.tv_sec << '.' << found.st_ctim.tv_nsec;
    if (S_ISREG(found.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      text << ' ' << in.rdbuf();
    }
    files[name] = text.str();
  };
  one(dir, ".");
  for (const auto& entry : fs::directory_iterator(dir)) one(entry.path(), entry.path().filename().string());
  return files;
}

TEST(BoardOwner, RootReadsAnotherUsersBoardAndWritesNothingThere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kNobody = 65534;
  auto board = ClosedBoard();
  ASSERT_TRUE(Succeeded(RunCommand(*board, {"add", "--name", "Kilo"})));  // a journal to read
  const auto give_away = [&] {
    for (const auto& entry : fs::directory_iterator(board->Dir()))
      ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(board->Dir().c_str(), kNobody, kNobody), 0);
  };
  give_away();
  const auto before = Standing(board->Dir());
  struct Read {
    Strings args;
    const char* prints;
  };
  const Read reads[] = {{{"list"}, "Kilo"},
                        {{"show", "2"}, "added     20"},
                        {{"log"}, "entry 2 added: Kilo"},
                        {{"log", "--since", "2020-01-01"}, "entry 2 added: Kilo"},
                        {{"export", "--format", "json"}, "\"name\":\"Kilo\""},
                        {{"export", "--output", "-", "--format", "csv"}, "Kilo"},
                        {{"doctor"}, ""}};
  for (const Read& read : reads) {
    const Captured run = RunCommand(*board, read.args);
    if (read.args[0] != "doctor") {
      EXPECT_TRUE(Succeeded(run)) << read.args[0];
    }
    EXPECT_EQ(run.err.find("belongs to"), std::string::npos) << read.args[0] << ": " << run.err;
    EXPECT_NE(run.out.find(read.prints), std::string::npos) << read.args[0] << ": " << run.out;
    EXPECT_EQ(Standing(board->Dir()), before) << read.args[0];
  }

  // A change cut short by a crash waits, and finishing it would write there.
  board->Write("zelto.wal", "half a frame");
  give_away();
  const auto waiting = Standing(board->Dir());
  for (const Read& read : reads) {
    const Captured refused = RunCommand(*board, read.args);
    EXPECT_TRUE(OneLine(refused, 1, "a change cut short by a crash waits to be finished")) << read.args[0];
    EXPECT_NE(refused.err.find("--as-owner"), std::string::npos) << refused.err;
    EXPECT_EQ(Standing(board->Dir()), waiting) << read.args[0];
  }
}

}  // namespace
}  // namespace e2e
