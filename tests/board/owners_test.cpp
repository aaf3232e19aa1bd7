// Whose an entry is, by the journal: the add that created it, followed
// through edits, sorts, deletions and undos; nobody's when that cannot be
// told.
#include "board/owners.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "board/ascii.h"

namespace zelto::board {
namespace {

namespace fs = std::filesystem;

Record Named(const std::string& name) {
  Record record;
  record.SetText(Field::kName, name);
  record.SetText(Field::kNumber, name + ".example.com");
  return record;
}

// One journalled change: records named on each side, numbered in order.
struct Step {
  const char* who;
  const char* what;
  std::vector<std::string> before;
  std::vector<std::string> after;
};

struct OwnerCase {
  const char* name;
  std::vector<Step> journal;
  std::string entry;  // the entry asked about
  int copies;         // how many times the list holds its texts
  std::optional<std::string> owner;
  friend void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }
};

class Owners : public ::testing::TestWithParam<OwnerCase> {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelto-history-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_P(Owners, FollowTheAddThatMadeTheEntry) {
  const OwnerCase& c = GetParam();
  const BoardDir board(root_);
  Journal journal(board);
  for (const Step& step : c.journal) {
    Change change;
    change.who = step.who;
    change.what = step.what;
    for (size_t i = 0; i < step.before.size(); ++i) change.before.Add(static_cast<int32_t>(i + 1), Named(step.before[i]));
    for (size_t i = 0; i < step.after.size(); ++i) change.after.Add(static_cast<int32_t>(i + 1), Named(step.after[i]));
    if (step.what == std::string("undo")) change.undoes = "00000000";
    journal.Append(change);
  }
  const Record entry = Named(c.entry);
  EXPECT_EQ(OwnerOf(HistoryOf(journal, entry), CopiesOf(journal, entry), c.copies), c.owner);
  // The door's question, by the drop file's name in any case.
  const bool joe = c.owner && EqualNoCase(*c.owner, "Joe");
  EXPECT_EQ(OwnedBy(board, entry, c.copies, "joe"), joe);
  EXPECT_EQ(OwnedBy(board, entry, c.copies, "JOE"), joe);
  EXPECT_FALSE(OwnedBy(board, entry, c.copies, "Ann") && !(c.owner && *c.owner == "Ann"));
  // The journal's own names are nobody's drop-file name.
  EXPECT_FALSE(OwnedBy(board, entry, c.copies, "sysop"));
  EXPECT_FALSE(OwnedBy(board, entry, c.copies, "Caller"));
}

INSTANTIATE_TEST_SUITE_P(
    Journal, Owners,
    ::testing::Values(
        OwnerCase{"AddedInTheDoor", {{"Joe", "add", {}, {"A"}}}, "A", 1, "Joe"},
        OwnerCase{"EditedSinceBySomeoneElse",
                  {{"Joe", "add", {}, {"A"}}, {"sysop", "edit", {"A"}, {"A2"}}, {"Joe", "edit", {"A2"}, {"A3"}}},
                  "A3", 1, "Joe"},
        OwnerCase{"SortedAndMoved",
                  {{"Joe", "add", {}, {"A"}}, {"Ann", "add", {}, {"B"}}, {"sysop", "sort", {"A", "B"}, {"B", "A"}},
                   {"sysop", "delete", {"B"}, {}}},
                  "A", 1, "Joe"},
        OwnerCase{"DeletedThenAddedAgainBySomeoneElse",
                  {{"Joe", "add", {}, {"A"}}, {"Joe", "delete", {"A"}, {}}, {"Ann", "add", {}, {"A"}}}, "A", 1, "Ann"},
        OwnerCase{"BroughtBackByAnUndo",
                  {{"Joe", "add", {}, {"A"}}, {"sysop", "delete", {"A"}, {}}, {"sysop", "undo", {}, {"A"}}}, "A", 1,
                  "Joe"},
        OwnerCase{"AddedTwiceByTheSameCaller", {{"Joe", "add", {}, {"A"}}, {"joe", "add", {}, {"A"}}}, "A", 2, "joe"},
        OwnerCase{"CopiedBySomeoneElse", {{"Joe", "add", {}, {"A"}}, {"Ann", "add", {}, {"A"}}}, "A", 2, std::nullopt},
        OwnerCase{"OneOfTwoCopiesDeleted",
                  {{"Joe", "add", {}, {"A"}}, {"Ann", "add", {}, {"A"}}, {"sysop", "delete", {"A"}, {}}}, "A", 1,
                  std::nullopt},
        OwnerCase{"EditedIntoAnotherCallersEntry",
                  {{"Joe", "add", {}, {"A"}}, {"Ann", "add", {}, {"B"}}, {"Ann", "edit", {"B"}, {"A"}}}, "A", 2,
                  std::nullopt},
        OwnerCase{"ACopyTheJournalNeverSaw", {{"Joe", "add", {}, {"A"}}}, "A", 2, std::nullopt},
        OwnerCase{"AddedByACallerWithoutAName", {{"caller", "add", {}, {"A"}}}, "A", 1, std::nullopt},
        OwnerCase{"AddedByTheSysop", {{"sysop", "import", {}, {"A", "B"}}}, "B", 1, "sysop"},
        OwnerCase{"NotInTheJournal", {{"Joe", "add", {}, {"B"}}}, "A", 1, std::nullopt}),
    [](const ::testing::TestParamInfo<OwnerCase>& info) { return info.param.name; });

TEST_F(Owners, TheDoorCountsTheCopiesInTheListThroughItsOwnFile) {
  const BoardDir board(root_);
  Change added;
  added.who = "Joe";
  added.what = "add";
  added.after.Add(2, Named("A"));
  Journal(board).Append(added);
  const auto list = [&](std::initializer_list<const char*> names) {
    std::string bytes;
    for (const char* name : names) bytes.append(Named(name).bytes().data(), kRecordSize);
    std::ofstream(root_ / "zelto.dat", std::ios::binary | std::ios::trunc) << bytes;
    return BoardFile::Open(root_ / "zelto.dat", "r+");
  };
  auto once = list({"B", "A", "", "A"});  // the copy after the blank slot is no entry
  ASSERT_EQ(once->Seek(1234, 0), 0);
  EXPECT_TRUE(CallerOwns(board, *once, Named("A"), "Joe"));
  EXPECT_FALSE(CallerOwns(board, *once, Named("A"), "Ann"));
  EXPECT_EQ(once->Tell(), 1234);  // where the door left it
  auto twice = list({"A", "B", "A"});  // one copy the journal never saw
  EXPECT_FALSE(CallerOwns(board, *twice, Named("A"), "Joe"));
}

TEST(OwnersWithoutAJournal, OwnNothing) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelto-history-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  EXPECT_FALSE(OwnedBy(BoardDir(root), Named("A"), 1, "Joe"));
  // A journal that cannot be read (here a directory) answers no, not a throw.
  fs::create_directory(root / "zelto.log");
  EXPECT_FALSE(OwnedBy(BoardDir(root), Named("A"), 1, "Joe"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace zelto::board
