// zelto init, run as the real zelto: a board made from the template, a
// directory holding a board refused, the service's modes; and an import into
// a directory that is no board warned of.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "e2e/sysop_run.h"
#include "e2e/zelto_session.h"

namespace e2e {
namespace {

const std::string kTemplate = std::string(ZELTO_SOURCE_DIR) + "/board";
const char* const kBoardFiles[] = {"zelto.ini",    "zelto.dat",   "list.ans",   "listhelp.ans",
                                   "listinfo.ans", "zeltodd.ans", "zeltoed.ans"};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A scratch directory of the test's own, gone afterwards.
class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("zelto-init-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  Captured Init(std::vector<std::string> args) {
    args.insert(args.begin(), {"init", "--from", kTemplate});
    return RunCaptured(ZELTO_BINARY, args);
  }
  // The directory's names, sorted.
  std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path root_;
};

TEST_F(InitTest, ANewOrEmptyDirectoryGetsTheTemplateWhole) {
  const fs::path fresh = root_ / "new" / "board";
  fs::create_directories(fresh.parent_path());
  const Captured made = Init({fresh.string()});
  ASSERT_EQ(made.status, Exited(0)) << made.err;
  EXPECT_EQ(made.out, fresh.string() + ": a new board from " + kTemplate + " (7 files and a key pair)\n");
  for (const char* name : kBoardFiles) EXPECT_EQ(Slurp(fresh / name), Slurp(fs::path(kTemplate) / name)) << name;
  // Nothing else of the template's directory, no temporary left: the
  // board's files and its key pair, the secret readable by its owner alone.
  EXPECT_EQ(Names(fresh).size(), 9u);
  struct stat key {};
  ASSERT_EQ(::stat((fresh / "zelto.key").c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 07777, 0600u);
  const Captured public_key = RunCaptured(ZELTO_BINARY, {"key", "--board", fresh.string()});
  ASSERT_EQ(public_key.status, Exited(0)) << public_key.err;
  EXPECT_NE(Slurp(fresh / "zelto.pub").find(public_key.out), std::string::npos);  // its second line
  const Captured doctor = RunCaptured(ZELTO_BINARY, {"doctor", "--board", fresh.string()});
  EXPECT_EQ(doctor.out, "no problems found\n");

  // An existing directory with other files in it, and none of a board's.
  const fs::path empty = root_ / "empty";
  fs::create_directories(empty / "lost+found");
  std::ofstream(empty / "README") << "mine";
  ASSERT_EQ(Init({"--board", empty.string()}).status, Exited(0));
  EXPECT_EQ(Slurp(empty / "README"), "mine");
  EXPECT_EQ(Slurp(empty / "zelto.dat"), Slurp(fs::path(kTemplate) / "zelto.dat"));
}

// A board copied with --from keeps its own edit form; --empty leaves the
// template's entries behind.
TEST_F(InitTest, AnotherBoardsEditFormComesAlongAndEmptyLeavesTheEntries) {
  const fs::path mine = root_ / "mine";
  fs::create_directories(mine);
  for (const char* name : kBoardFiles) fs::copy_file(fs::path(kTemplate) / name, mine / name);
  std::ofstream(mine / "zeltoed.ans", std::ios::binary) << "\x1b[2J\x1b[1;1HEdit a board";
  const fs::path copy = root_ / "copy";
  const Captured made = RunCaptured(ZELTO_BINARY, {"init", copy.string(), "--from", mine.string()});
  ASSERT_EQ(made.status, Exited(0)) << made.err;
  EXPECT_EQ(made.out, copy.string() + ": a new board from " + mine.string() + " (7 files and a key pair)\n");
  EXPECT_EQ(Slurp(copy / "zeltoed.ans"), Slurp(mine / "zeltoed.ans"));
  EXPECT_EQ(Slurp(copy / "zelto.dat"), Slurp(mine / "zelto.dat"));

  const fs::path fresh = root_ / "fresh";
  const Captured empty = Init({fresh.string(), "--empty"});
  ASSERT_EQ(empty.status, Exited(0)) << empty.err;
  EXPECT_EQ(empty.out, fresh.string() + ": a new board from " + kTemplate + " (7 files, no entries and a key pair)\n");
  EXPECT_EQ(fs::file_size(fresh / "zelto.dat"), 0u);
  EXPECT_EQ(Slurp(fresh / "zelto.ini"), Slurp(fs::path(kTemplate) / "zelto.ini"));
  EXPECT_EQ(RunCaptured(ZELTO_BINARY, {"list", "--board", fresh.string()}).out, "");
  EXPECT_EQ(RunCaptured(ZELTO_BINARY, {"doctor", "--board", fresh.string()}).out, "no problems found\n");

  // An edit form alone is a board's file too.
  const fs::path edit_only = root_ / "edit-only";
  fs::create_directories(edit_only);
  std::ofstream(edit_only / "ZELTOED.ANS") << "kept";
  EXPECT_EQ(Init({edit_only.string()}).status, Exited(1));
  EXPECT_EQ(Names(edit_only), std::vector<std::string>{"ZELTOED.ANS"});
}

TEST_F(InitTest, ADirectoryHoldingAnyBoardFileIsRefusedAndLeftAsItIs) {
  for (const char* file : {"ZELTO.LOG", "zelto.dat", "List.ans", "zelto.chk"}) {
    const fs::path dir = root_ / file;
    fs::create_directories(dir);
    std::ofstream(dir / file) << "kept";
    const Captured refused = Init({dir.string()});
    EXPECT_EQ(refused.status, Exited(1)) << file;
    EXPECT_EQ(refused.err, "zelto init: " + dir.string() + " already holds a board (" + file + "): nothing written\n");
    EXPECT_EQ(Names(dir), std::vector<std::string>{file});
    // Left as it is, as a service start does to a board already there.
    const Captured kept = Init({dir.string(), "--if-missing"});
    EXPECT_EQ(kept.status, Exited(0)) << kept.err;
    EXPECT_EQ(kept.out, "");
    EXPECT_EQ(Slurp(dir / file), "kept");
  }
  const Captured no_template = RunCaptured(ZELTO_BINARY, {"init", (root_ / "x").string(), "--from", root_.string()});
  EXPECT_EQ(no_template.status, Exited(1));
  EXPECT_NE(no_template.err.find("give --from DIR"), std::string::npos) << no_template.err;
  EXPECT_FALSE(fs::exists(root_ / "x"));  // the template is read before anything is made
}

TEST_F(InitTest, AServiceBoardIsTheServiceUsersAlone) {
  const fs::path dir = root_ / "service";
  Captured run = Init({dir.string(), "--service"});
  const passwd* user = ::getpwnam("zelto");
  if (::geteuid() == 0 && user == nullptr) {
    // Root, and no service user to give the board to: refused. As the
    // service's own start does it, as a user of its own, it makes the board.
    EXPECT_EQ(run.status, Exited(1));
    EXPECT_EQ(run.err, "zelto init: no user 'zelto' to own the service's board\n");
    user = ::getpwnam("nobody");
    ASSERT_NE(user, nullptr);
    fs::permissions(root_, fs::perms::all);
    run = RunCaptured("/usr/bin/setpriv", {"--reuid=" + std::to_string(user->pw_uid),
                                           "--regid=" + std::to_string(user->pw_gid), "--clear-groups", ZELTO_BINARY,
                                           "init", "--from", kTemplate, dir.string(), "--service"});
  }
  ASSERT_EQ(run.status, Exited(0)) << run.err;
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  std::vector<std::string> names(std::begin(kBoardFiles), std::end(kBoardFiles));
  names.insert(names.end(), {"zelto.key", "zelto.pub"});
  for (const std::string& name : names) {
    ASSERT_EQ(::stat((dir / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
    EXPECT_EQ(info.st_uid, user->pw_uid) << name;
  }
}

TEST(ImportWarning, ADirectoryWithoutSettingsIsToldOf) {
  auto board = Board::Fixture({});
  const std::string csv = "name,number\nAlpha,alpha.example.com\n";
  fs::remove(board->File("zelto.ini"));
  const Captured bare = RunCommand(*board, {"import", "-", "--format", "csv"}, csv);
  EXPECT_EQ(bare.status, Exited(0)) << bare.err;
  EXPECT_EQ(bare.err, "zelto import: warning: " + board->Dir().string() +
                          " holds no zelto.ini, so the door cannot show this board (zelto init makes a board "
                          "from the template)\n");
  board->Write("zelto.ini", "View_Lines=10\n");
  const Captured whole = RunCommand(*board, {"import", "-", "--format", "csv", "--dry-run"}, csv);
  EXPECT_EQ(whole.err, "");
}

}  // namespace
}  // namespace e2e
