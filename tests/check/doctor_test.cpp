#include "sysop/doctor/doctor.h"

#include <algorithm>
#include <pwd.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zelto::sysop {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A copy of the sample board to break one thing in.
class DoctorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterised test's name holds a '/': the directory is mkdtemp's.
    std::string pattern = (fs::temp_directory_path() / "zelto-doctor-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (const auto& file : fs::directory_iterator(fs::path(ZELTO_SOURCE_DIR) / "board"))
      if (file.path().extension() != ".py") fs::copy_file(file.path(), dir_ / file.path().filename());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sets key to value in zelto.ini (its whole line), or takes its line out.
  void Set(const std::string& key, const std::optional<std::string>& value) {
    std::ifstream in(dir_ / "zelto.ini");
    std::stringstream text;
    text << in.rdbuf();
    const std::regex line("^" + key + " *=.*$", std::regex::multiline);
    const std::string changed = std::regex_replace(text.str(), line, value ? key + " = " + *value : "");
    ASSERT_NE(changed, text.str()) << key;
    std::ofstream(dir_ / "zelto.ini", std::ios::trunc) << changed;
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  Lines Diagnose() { return DiagnoseBoard(board::BoardDir(dir_)); }

  fs::path dir_;
};

TEST(Doctor, TheSampleBoardHasNoProblem) {
  EXPECT_EQ(DiagnoseBoard(board::BoardDir(fs::path(ZELTO_SOURCE_DIR) / "board")), Lines{});
}

struct SettingCase {
  const char* key;
  std::optional<std::string> value;  // none: the key's line taken out
  const char* line;
};
void PrintTo(const SettingCase& c, std::ostream* out) { *out << c.key << " = " << c.value.value_or("(none)"); }

// One broken setting gives its one line, and nothing else.
const SettingCase kSettingCases[] = {
    {"View_Lines", "0", "zelto.ini: View_Lines = 0: the list window shows no entry"},
    {"View_X_Pos", "20", "zelto.ini: the list window (70 columns from View_X_Pos = 20) runs past column 80"},
    {"View_Lines", "20", "zelto.ini: the list window (View_Lines = 20 rows from View_Y_Pos = 7) runs past row 24"},
    {"Name_X", "90", "zelto.ini: Name_X = 90 is off the screen (columns 1 to 80)"},
    {"Status_Y", "0", "zelto.ini: Status_Y = 0 is off the screen (rows 1 to 24)"},
    {"EnterX", "-3", "zelto.ini: EnterX = -3 is off the screen (columns 1 to 80)"},
    {"Size_Speed", "0", "zelto.ini: Size_Speed = 0: the add form takes no Speed"},
    {"Size_Name", "99", "zelto.ini: Size_Name = 99: a field holds at most 79 characters"},
    {"Size_Comment1", "70",
     "zelto.ini: the add form's Comment1 (Size_Comment1 = 70 from Comment_X = 24) runs past column 80"},
    {"Skizzo_Y", "4", "zelto.ini: the Name and Skizzo fields overlap on row 4 (columns 24-47 and 24-47)"},
    {"Status_X", "43", "zelto.ini: the status line's refusal (39 characters from Status_X = 43) runs past column 80"},
    {"Add_Level", std::nullopt, "zelto.ini: Add_Level is not set: nobody can add"},
    {"Del_Level", "high", "zelto.ini: Del_Level = high is not a number: nobody can delete"},
    {"Info_Wait", std::nullopt, "zelto.ini: Info_Wait is not set (reads as 0)"},
    {"Info_Wait", "12000", "zelto.ini: Info_Wait = 12000 is longer than 4 characters; the door reads 1200"},
    {"View_Y_Pos", "7x", "zelto.ini: View_Y_Pos = 7x is not a plain number (reads as 7)"},
    {"View_Low", "17", "zelto.ini: View_Low = 17 is blue on blue: its text cannot be seen"},
    {"Info_Color", "300", "zelto.ini: Info_Color = 300 is not a colour (0 to 255)"},
    {"Find_Length", "50", "zelto.ini: Find_Length = 50: a find takes at most 40 characters"},
    {"Find_Length", "many", "zelto.ini: Find_Length = many is not a number (reads as 0)"},
    {"Edit_Level", "top", "zelto.ini: Edit_Level = top is not a number: nobody can edit every entry"},
    {"Edit_Level", "", "zelto.ini: Edit_Level =  is not a number: nobody can edit every entry"},
    {"Own_Entries", "yes", "zelto.ini: Own_Entries = yes is not 0 or 1: callers cannot keep their own entries"},
    {"Own_Entries", "2", "zelto.ini: Own_Entries = 2 is not 0 or 1: callers cannot keep their own entries"},
    {"Del_Confirm", "yes", "zelto.ini: Del_Confirm = yes is not 0 or 1: deletes are not asked about"},
    {"Report_Level", "some", "zelto.ini: Report_Level = some is not a number: nobody can report an entry"},
    {"Connect_Level", "all", "zelto.ini: Connect_Level = all is not a number: nobody is taken to a board"},
    {"Connect_Private", "yes", "zelto.ini: Connect_Private = yes is not 0 or 1: no caller is taken to a private address"},
    {"EnterPEX", std::string(31, 'x'),
     "zelto.ini: EnterPEX = xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx is longer than 29 characters; the door reads "
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
};

class DoctorSettingTest : public DoctorTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(DoctorSettingTest, OneLine) {
  Set(GetParam().key, GetParam().value);
  EXPECT_EQ(Diagnose(), Lines{GetParam().line});
}

INSTANTIATE_TEST_SUITE_P(Settings, DoctorSettingTest, ::testing::ValuesIn(kSettingCases),
                         [](const auto& info) { return std::to_string(info.index) + "_" + info.param.key; });

// From Status_X 38, "Find: " and 37 characters end in column 80; 38 run past it.
TEST_F(DoctorTest, TheFindsPromptAndTextMustFitTheStatusLine) {
  Set("Status_X", "38");
  Set("Find_Length", "37");
  EXPECT_EQ(Diagnose(), Lines{});
  Set("Find_Length", "38");
  EXPECT_EQ(Diagnose(), Lines{"zelto.ini: the find's prompt and text (44 characters, Find_Length = 38, from Status_X = "
                              "38) run past column 80"});
}

TEST_F(DoctorTest, WithoutSettingsFileOneLineSaysWhatFollows) {
  fs::remove(dir_ / "zelto.ini");
  EXPECT_EQ(Diagnose(), Lines{"zelto.ini: not found in the board directory: every setting reads as 0, and nobody "
                              "can add or delete"});
}

TEST_F(DoctorTest, ASettingsFileOver64KiBIsOneLine) {
  std::ifstream in(dir_ / "zelto.ini");
  std::stringstream text;
  text << in.rdbuf();
  Write("zelto.ini", text.str() + "; " + std::string(64 * 1024, 'x') + "\n");
  EXPECT_EQ(Diagnose(), Lines{"zelto.ini: larger than 64 KiB, so the door takes it as damaged: every setting reads "
                              "as 0, and nobody can add or delete"});
}

TEST_F(DoctorTest, ScreenFilesMissingEmptyOrTooLarge) {
  fs::remove(dir_ / "listinfo.ans");
  Write("zeltodd.ans", "\x1a" "SAUCE comes after the end-of-file mark");
  Write("listhelp.ans", std::string((1 << 20) + 1, 'x'));
  Write("zeltoed.ans", "");  // the edit form's own screen may be left out, not empty
  EXPECT_EQ(Diagnose(), (Lines{
                            "listhelp.ans: larger than 1 MiB, so it is not sent",
                            "listinfo.ans: missing (the detail screen shows nothing)",
                            "zeltodd.ans: empty (the add form shows nothing)",
                            "zeltoed.ans: empty (the edit form shows nothing)",
                        }));
}

TEST_F(DoctorTest, WrittenFilesThatAreLinksOrAnotherUsersAreTold) {
  fs::rename(dir_ / "zelto.dat", dir_ / "elsewhere.dat");
  fs::create_symlink(dir_ / "elsewhere.dat", dir_ / "zelto.dat");
  Write("zelto.log", "");
  Lines expected = {"zelto.dat: a symbolic link, which zelto never opens: make it a plain file of the board directory"};
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir_ / "zelto.log").c_str(), 65534, 65534), 0);
    const passwd* nobody = ::getpwuid(65534);
    const std::string name = nobody ? nobody->pw_name : "user 65534";
    const passwd* me = ::getpwuid(0);
    expected.push_back("zelto.log: belongs to " + name + ", the board directory to " + me->pw_name + ": a door run as " +
                       me->pw_name + " may not write it");
  }
  EXPECT_EQ(Diagnose(), expected);
}

TEST_F(DoctorTest, EntryFileNotWholeRecordsWithHiddenAndDamagedEntries) {
  auto record = [](const std::string& name) {
    std::string bytes(640, '\0');
    bytes.replace(0, name.size(), name);
    return bytes;
  };
  std::string damaged = record("Damaged");
  damaged.replace(160, 80, std::string(80, '1'));  // a Number without its zero
  Write("zelto.dat", record("Alpha") + damaged + std::string(640, '\0') + record("Hidden") + record("Also hidden") +
                         std::string(60, 'x'));
  EXPECT_EQ(Diagnose(), (Lines{
                            "zelto.dat: 3260 bytes is not a whole number of 640-byte records; the last 60 bytes are "
                            "ignored",
                            "zelto.dat: slot 3 is blank, so the 2 entries after it never show",
                            "zelto.dat: fields without an end (damaged) in record 2",
                        }));
}

}  // namespace
}  // namespace zelto::sysop
