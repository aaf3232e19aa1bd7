// The door's change as the plug-in drives it through its host: begun when
// the list's lock is taken, staged, made one change with the journal's line,
// and what was written but never journalled dropped when the lock goes back.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "board/journal.h"
#include "board/record.h"
#include "host/door_change.h"

namespace zelto::host {
namespace {

namespace fs = std::filesystem;
using board::Record;

Record Named(const std::string& name) {
  Record record;
  record.SetText(board::Field::kName, name);
  return record;
}

class DoorChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zelto-door-change-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::ofstream(root_ / "zelto.dat", std::ios::binary)
        .write(Named("Alpha").bytes().data(), board::kRecordSize)
        .write(Named("Bravo").bytes().data(), board::kRecordSize);
    board_ = std::make_unique<board::BoardDir>(root_);
    list_ = board::BoardFile::Open(root_ / "zelto.dat", "r+");
    ASSERT_NE(list_, nullptr);
  }
  void TearDown() override {
    list_.reset();
    fs::remove_all(root_);
  }

  std::string Read(const std::string& name) const {
    std::ifstream in(root_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The names of zelto.dat's records, as the file holds them.
  std::vector<std::string> Names() const {
    const std::string bytes = Read("zelto.dat");
    std::vector<std::string> names;
    for (size_t at = 0; at + board::kRecordSize <= bytes.size(); at += board::kRecordSize)
      names.emplace_back(Record::FromBytes({bytes.data() + at, board::kRecordSize}).Text(board::Field::kName));
    return names;
  }
  void WriteRecord(board::BoardFile& file, int entry, const Record& record) {
    ASSERT_EQ(file.Seek((entry - 1) * static_cast<int32_t>(board::kRecordSize), 0), 0);
    ASSERT_EQ(file.Write(record.bytes().data(), board::kRecordSize, 1), 1);
  }
  static board::Change Added(int entry, const Record& record) {
    board::Change line;
    line.who = "Joe";
    line.what = "add";
    line.after.Add(entry, record);
    return line;
  }

  fs::path root_;
  std::unique_ptr<board::BoardDir> board_;
  std::unique_ptr<board::BoardFile> list_;
};

TEST_F(DoorChangeTest, WritesUnderTheLockReachTheListOnlyWithTheirJournalLine) {
  DoorChange change(*board_, "Joe");
  const void* handle = list_.get();
  change.Opened(handle, root_ / "zelto.dat");
  ASSERT_EQ(list_->Lock(true), 0);
  ASSERT_TRUE(change.Begin(handle, *list_));
  EXPECT_TRUE(list_->staging());

  // Staged: the file is as it was until the journal call.
  WriteRecord(*list_, 3, Named("Charlie"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha", "Bravo"}));
  board::Change line = Added(3, Named("Charlie"));
  EXPECT_TRUE(change.Commit(handle, *list_, line));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));
  EXPECT_NE(Read("zelto.log").find("\"who\":\"Joe\",\"what\":\"add\""), std::string::npos) << Read("zelto.log");

  // Staging again after the change: a write never journalled is dropped
  // when the lock goes back.
  EXPECT_TRUE(list_->staging());
  WriteRecord(*list_, 4, Named("Delta"));
  change.Discard(handle, *list_);
  ASSERT_EQ(list_->Lock(false), 0);
  change.Unlocked();
  EXPECT_FALSE(list_->staging());
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));

  // A closed handle is the list's no longer: its lock stages nothing.
  change.Closed(handle);
  ASSERT_EQ(list_->Lock(true), 0);
  EXPECT_TRUE(change.Begin(handle, *list_));
  EXPECT_FALSE(list_->staging());
  ASSERT_EQ(list_->Lock(false), 0);
  change.Finish();
}

TEST_F(DoorChangeTest, OtherFilesAreWrittenStraightAndTheLineOnlyAppended) {
  DoorChange change(*board_, "Joe");
  auto other = board::BoardFile::Open(root_ / "notes.txt", "w+");
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->Lock(true), 0);
  ASSERT_TRUE(change.Begin(other.get(), *other));
  EXPECT_FALSE(other->staging());
  ASSERT_EQ(other->Write("note", 4, 1), 1);
  EXPECT_EQ(Read("notes.txt"), "note");
  board::Change line = Added(3, Named("Charlie"));
  EXPECT_TRUE(change.Commit(other.get(), *other, line));
  EXPECT_NE(Read("zelto.log").find("\"what\":\"add\""), std::string::npos);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha", "Bravo"}));
  change.Discard(other.get(), *other);
  ASSERT_EQ(other->Lock(false), 0);
  change.Unlocked();
  EXPECT_EQ(Read("notes.txt"), "note");
  change.Finish();
}

}  // namespace
}  // namespace zelto::host
