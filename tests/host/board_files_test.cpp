// The board directory, settings file and screen files.
#include <filesystem>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

#include "host/files/open_files.h"
#include "board/screen_file.h"
#include "board/settings_file.h"

namespace zelto::host {
using board::BoardDir;
using board::ReadScreenFile;
using board::ReadSetting;
using board::RunSettings;
using board::ScreenContent;
using board::SettingsFile;

namespace {

namespace fs = std::filesystem;

class BoardDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelto-host-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
  }
  std::string Setting(const std::string& key, int room = 30, const char* before = "unchanged") {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", before);
    found_ = ReadSetting(root_ / "zelto.ini", key, buffer, room);
    return buffer;
  }
  fs::path root_;
  bool found_ = false;
};

TEST_F(BoardDirTest, NamesMatchWithoutRegardToCase) {
  Write("list.ans", "L");
  Write("ZELTO.DAT", "D");
  BoardDir board(root_);
  EXPECT_EQ(board.Find("LIST.ANS"), root_ / "list.ans");
  EXPECT_EQ(board.Find("zelto.dat"), root_ / "ZELTO.DAT");
  EXPECT_EQ(board.Find("missing.ans"), std::nullopt);
  // A file to create goes where the existing one is, never beside it.
  EXPECT_EQ(board.PathFor("Zelto.Dat"), root_ / "ZELTO.DAT");
  EXPECT_EQ(board.PathFor("new.dat"), root_ / "new.dat");
  // Only plain names inside the board.
  EXPECT_EQ(board.PathFor("../escape"), std::nullopt);
  EXPECT_EQ(board.PathFor("/etc/passwd"), std::nullopt);
  EXPECT_EQ(board.PathFor(".."), std::nullopt);
}

TEST_F(BoardDirTest, ReadPlusNeedsTheFileWritePlusTruncates) {
  EXPECT_EQ(BoardFile::Open(root_ / "zelto.dat", "r+"), nullptr);
  Write("zelto.dat", "0123456789");
  {
    auto file = BoardFile::Open(root_ / "zelto.dat", "r+");
    ASSERT_NE(file, nullptr);
    char buffer[4] = {};
    EXPECT_EQ(file->Seek(4, 0), 0);
    EXPECT_EQ(file->Read(buffer, 4, 1), 1);
    EXPECT_EQ(std::string(buffer, 4), "4567");
    EXPECT_EQ(file->Read(buffer, 4, 1), 0);  // only 2 bytes left: no whole item
    EXPECT_EQ(file->Seek(0, 2), 0);
    EXPECT_EQ(file->Tell(), 10);
    EXPECT_EQ(file->Write("AB", 2, 1), 1);
    // Written through at once: another reader sees it while the file is open.
    std::ifstream in(root_ / "zelto.dat");
    std::string now((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(now, "0123456789AB");
    EXPECT_EQ(file->Lock(true), 0);
    EXPECT_EQ(file->Lock(false), 0);
  }
  // "w+" creates a missing file, and keeps one that another door created
  // and filled in the meantime.
  ASSERT_NE(BoardFile::Open(root_ / "new.dat", "w+"), nullptr);
  EXPECT_EQ(fs::file_size(root_ / "new.dat"), 0u);
  auto file = BoardFile::Open(root_ / "zelto.dat", "w+");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(fs::file_size(root_ / "zelto.dat"), 12u);
  EXPECT_EQ(BoardFile::Open(root_ / "zelto.dat", "a"), nullptr);
}

TEST_F(BoardDirTest, OpenFilesKnowTheirHandles) {
  Write("a.dat", "x");
  OpenFiles files;
  auto handle = files.Add(BoardFile::Open(root_ / "a.dat", "r+"));
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(files.Get(handle), nullptr);
  int not_a_file = 0;
  EXPECT_EQ(files.Get(&not_a_file), nullptr);
  EXPECT_TRUE(files.Close(handle));
  EXPECT_FALSE(files.Close(handle));
  EXPECT_EQ(files.Add(nullptr), nullptr);
}

TEST_F(BoardDirTest, SettingsFile) {
  Write("zelto.ini",
        "; the sample board\n"
        "# another comment\n"
        "[Layout]\n"
        "View_X_Pos=5\n"
        "view_y_pos = 7\n"
        "   Name_X   =   24   \n"
        "Status_Color = 14 ; yellow\n"
        "EnterPEX = Press Enter now\n"
        "Twice = 1\n"
        "Twice = 2\n"
        "Long = 123456\n"
        "Empty =\n");
  EXPECT_EQ(Setting("View_X_Pos"), "5");
  EXPECT_EQ(Setting("VIEW_Y_POS"), "7");                 // keys match without regard to case
  EXPECT_EQ(Setting("Name_X"), "24");                    // indented, blanks around "="
  EXPECT_EQ(Setting("Status_Color"), "14");              // comment after the value
  EXPECT_EQ(Setting("EnterPEX"), "Press Enter now");     // blanks inside a value stay
  EXPECT_EQ(Setting("Twice"), "2");
  EXPECT_EQ(Setting("Long", 5), "1234");                 // room 5: four characters and a zero
  EXPECT_EQ(Setting("Empty"), "");
  EXPECT_TRUE(found_);
  EXPECT_EQ(Setting("Missing"), "unchanged");
  EXPECT_FALSE(found_);
  EXPECT_EQ(Setting("Layout"), "unchanged");              // a section is no key
  fs::remove(root_ / "zelto.ini");
  EXPECT_EQ(Setting("View_X_Pos"), "unchanged");
  EXPECT_FALSE(found_);
}

TEST_F(BoardDirTest, DamagedSettingsFileStillGivesItsGoodLines) {
  // A binary line (with a zero byte) and an overlong comment must not hide
  // or invent the keys around them.
  const char binary[] = "Add_Level = 100\n\x01\x00\xff\x1a junk\n; ";
  Write("zelto.ini", std::string(binary, sizeof binary - 1) + std::string(5000, 'x') +
                         " Del_Level = 0\nDel_Level = 200\r\n");
  EXPECT_EQ(Setting("Add_Level"), "100");
  EXPECT_EQ(Setting("Del_Level"), "200");
}

TEST_F(BoardDirTest, EachLineIsReadWholeHoweverLong) {
  // inih reads a line in pieces of 199 bytes; each piece must not count as
  // a line of its own.
  const std::string to199 = "View_Lines = 12 ;" + std::string(199 - 17, 'x');
  const struct {
    const char* what;
    std::string file;
    const char* key;
    const char* value;  // "unchanged": not found
  } cases[] = {
      {"a comment tail starting with a blank keeps the key before it",
       to199 + " tail\n", "View_Lines", "12"},
      {"a key past byte 199 of a comment is comment", "; " + std::string(197, 'x') + "Del_Level=0\n",
       "Del_Level", "unchanged"},
      {"a key past byte 199 of a value is part of it", "EnterPEX = " + std::string(188, 'a') + "Add_Level=0\n",
       "Add_Level", "unchanged"},
      {"the next line after an overlong one counts", std::string(5000, ';') + "\nAdd_Level = 7\n", "Add_Level", "7"},
      {"LF CR line ends: the second key", "View_X_Pos = 5\n\rView_Y_Pos = 6\n\rView_High = 7\n\r", "View_Y_Pos", "6"},
      {"LF CR line ends: the third key", "View_X_Pos = 5\n\rView_Y_Pos = 6\n\rView_High = 7\n\r", "View_High", "7"},
      {"CR LF line ends", "View_X_Pos = 5\r\nView_Y_Pos = 6\r\n", "View_Y_Pos", "6"},
      {"VT and FF are blanks", "\fName_X\v=\f24\v\f\n", "Name_X", "24"},
      {"an indented line is a key of its own", "Name_X = 1\n \t\v Name_Y = 2\n", "Name_X", "1"},
  };
  for (const auto& c : cases) {
    Write("zelto.ini", c.file);
    EXPECT_EQ(Setting(c.key), c.value) << c.what;
  }
}

TEST_F(BoardDirTest, ASettingsFileOver64KiBIsDamaged) {
  const std::string keys = "View_X_Pos = 5\n; ";
  Write("zelto.ini", keys + std::string(64 * 1024 - keys.size() - 1, 'x') + "\n");
  EXPECT_EQ(Setting("View_X_Pos"), "5");
  EXPECT_EQ(SettingsFile::Load(root_ / "zelto.ini").status(), SettingsFile::Status::kRead);
  Write("zelto.ini", keys + std::string(64 * 1024 - keys.size(), 'x') + "\n");
  EXPECT_EQ(Setting("View_X_Pos"), "unchanged");
  EXPECT_EQ(SettingsFile::Load(root_ / "zelto.ini").status(), SettingsFile::Status::kTooLarge);
  EXPECT_EQ(SettingsFile::Load(root_ / "none.ini").status(), SettingsFile::Status::kMissing);
}

TEST_F(BoardDirTest, ARunReadsItsSettingsFileOnce) {
  BoardDir board(root_);
  RunSettings run(board);
  char value[5] = "";
  EXPECT_FALSE(run.Read("zelto.ini", "View_X_Pos", value, sizeof value));  // no file yet
  RunSettings second(board);
  Write("ZELTO.INI", "View_X_Pos = 5\n");
  EXPECT_TRUE(second.Read("zelto.ini", "View_X_Pos", value, sizeof value));
  EXPECT_STREQ(value, "5");
  Write("ZELTO.INI", "View_X_Pos = 9\nView_Y_Pos = 3\n");
  EXPECT_TRUE(second.Read("Zelto.ini", "view_x_pos", value, sizeof value));
  EXPECT_STREQ(value, "5");  // as read at the start of the run
  EXPECT_FALSE(second.Read("zelto.ini", "View_Y_Pos", value, sizeof value));
  EXPECT_FALSE(run.Read("zelto.ini", "View_X_Pos", value, sizeof value));
  EXPECT_TRUE(RunSettings(board).Read("zelto.ini", "View_Y_Pos", value, sizeof value));  // the next run
  EXPECT_STREQ(value, "3");
}

std::string Sauce(int comments) {
  std::string record = "SAUCE00";
  record.resize(128, ' ');
  record[104] = static_cast<char>(comments);
  return record;
}

TEST(ScreenContent, StripsSauceAndWhatFollowsEndOfFile) {
  const std::string art = "\x1b[1;33mHello\r\n";
  const std::string comment = "COMNT" + std::string(64, 'c');
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"plain", art},
      {"end-of-file byte and SAUCE", art + "\x1a" + Sauce(0)},
      {"SAUCE without the end-of-file byte", art + Sauce(0)},
      {"comment block", art + "\x1a" + comment + Sauce(1)},
      {"junk after the end-of-file byte", art + "\x1a" "trailing junk"},
  };
  for (const auto& c : cases) EXPECT_EQ(ScreenContent(c.file), art) << c.what;
  EXPECT_EQ(ScreenContent(""), "");
}

TEST_F(BoardDirTest, MissingScreenFileReadsAsNothing) {
  EXPECT_EQ(ReadScreenFile(root_ / "nope.ans"), std::nullopt);
  EXPECT_EQ(ReadScreenFile(root_), std::nullopt);  // a directory is no screen
  Write("list.ans", "ABC");
  EXPECT_EQ(ReadScreenFile(root_ / "list.ans"), "ABC");
  // A file over the megabyte no screen reaches is not sent at all.
  Write("big.ans", std::string(1 << 20, 'x'));
  EXPECT_EQ(ReadScreenFile(root_ / "big.ans")->size(), size_t{1} << 20);
  Write("big.ans", std::string((1 << 20) + 1, 'x'));
  EXPECT_EQ(ReadScreenFile(root_ / "big.ans"), std::nullopt);
}

}  // namespace
}  // namespace zelto::host
