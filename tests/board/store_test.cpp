// The entry store: counting and reading the live run, changing records in
// place, and the lock it shares with the door.
#include "board/store.h"

#include "board/journal.h"
#include "board/write_ahead.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace zelto::board {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

Record Named(const std::string& name, const std::string& sysop = "") {
  Record record;
  record.SetText(Field::kName, name);
  record.SetText(Field::kSysop, sysop);
  return record;
}

// Makes change through the store, journalled as a test's change.
void Make(EntryStore& store, const ListChange& change) {
  Change line;
  line.who = "test";
  line.what = "edit";
  store.Apply(change, line);
}

ListChange Puts(const std::vector<std::pair<int32_t, std::string>>& puts) {
  ListChange change;
  for (const auto& [slot, name] : puts) change.Put(slot, Named(name));
  return change;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelto-store-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // zelto.dat of records with these names ("" a blank one), and a tail.
  void WriteFile(const Names& names, const std::string& tail = "") {
    std::string bytes;
    for (const std::string& name : names) {
      const Record record = Named(name);
      bytes.append(record.bytes().data(), record.bytes().size());
    }
    std::ofstream(root_ / "zelto.dat", std::ios::binary) << bytes + tail;
  }
  std::string FileBytes() const {
    std::ifstream in(root_ / "zelto.dat", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  Names FileNames() const {
    const std::string bytes = FileBytes();
    Names names;
    for (size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize)
      names.emplace_back(Record::FromBytes({bytes.data() + at, kRecordSize}).Text(Field::kName));
    return names;
  }

  BoardDir board() const { return BoardDir(root_); }
  fs::path root_;
};

TEST_F(StoreTest, AMissingFileIsAnEmptyListAndIsCreatedOnlyToWrite) {
  {
    EntryStore store(board(), EntryStore::Access::kRead);
    auto lock = store.TakeLock();
    EXPECT_EQ(store.Count(), 0);
  }
  EXPECT_FALSE(fs::exists(root_ / "zelto.dat"));
  EntryStore store(board(), EntryStore::Access::kWrite);
  EXPECT_TRUE(fs::exists(root_ / "zelto.dat"));
  EXPECT_EQ(store.Count(), 0);
}

TEST_F(StoreTest, TheListIsTheRunUpToTheFirstBlankAndAShortTailIsNoRecord) {
  WriteFile({"A", "B", "", "D"}, std::string(100, 'x'));
  EntryStore store(board(), EntryStore::Access::kRead);
  EXPECT_EQ(store.Count(), 2);
  const RecordList list = store.ReadAll();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.Text(1, Field::kName), "B");
  EXPECT_EQ(store.Read(2).Text(Field::kName), "B");
  // The names match without regard to case, as the door finds them.
  fs::rename(root_ / "zelto.dat", root_ / "ZELTO.DAT");
  EXPECT_EQ(EntryStore(board(), EntryStore::Access::kRead).Count(), 2);
}

TEST_F(StoreTest, RemoveMovesLaterEntriesUpWholeAndBlanksTheLastSlot) {
  WriteFile({"A", "B", "C", "D"}, "tail");
  // Bytes after a field's zero move with their record.
  std::string bytes = FileBytes();
  bytes[2 * kRecordSize + 50] = 'z';  // inside C's Name field, after its zero
  std::ofstream(root_ / "zelto.dat", std::ios::binary) << bytes;
  EntryStore store(board(), EntryStore::Access::kWrite);
  {
    auto lock = store.TakeLock();
    Make(store, store.Removal({2}, store.Count()));
  }
  EXPECT_EQ(FileNames(), (Names{"A", "C", "D", ""}));
  const std::string after = FileBytes();
  EXPECT_EQ(after.size(), bytes.size());
  EXPECT_EQ(after[kRecordSize + 50], 'z');
  EXPECT_EQ(after.substr(3 * kRecordSize, kRecordSize), std::string(kRecordSize, '\0'));
  EXPECT_EQ(after.substr(4 * kRecordSize), "tail");
}

TEST_F(StoreTest, RemoveEntriesClosesUpTheRestInOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 600; ++i) names.push_back("E" + std::to_string(i));  // more than one block
  WriteFile(names);
  EntryStore store(board(), EntryStore::Access::kWrite);
  {
    auto lock = store.TakeLock();
    Make(store, store.Removal({300, 2, 599}, 600));
  }
  Names expected;
  for (int i = 0; i < 600; ++i)
    if (i != 1 && i != 299 && i != 598) expected.push_back("E" + std::to_string(i));
  for (int i = 0; i < 3; ++i) expected.push_back("");
  EXPECT_EQ(FileNames(), expected);
}

TEST_F(StoreTest, WritesGoInPlaceSoADoorsOpenFileSeesThem) {
  WriteFile({"A", "B", ""});
  const int door = ::open((root_ / "zelto.dat").c_str(), O_RDONLY);
  ASSERT_GE(door, 0);
  EntryStore store(board(), EntryStore::Access::kWrite);
  {
    auto lock = store.TakeLock();
    Make(store, Puts({{3, "C"}, {4, "D"}, {5, "E"}, {1, "A2"}}));
  }
  EXPECT_EQ(FileNames(), (Names{"A2", "B", "C", "D", "E"}));
  char name[3] = {};
  ASSERT_EQ(::pread(door, name, 2, 0), 2);
  EXPECT_STREQ(name, "A2");
  char fifth = 0;
  ASSERT_EQ(::pread(door, &fifth, 1, 4 * kRecordSize), 1);
  EXPECT_EQ(fifth, 'E');
  ::close(door);
}

TEST_F(StoreTest, AWritersLockIsTheDoorsLockAndAReaderWaitsForIt) {
  WriteFile({"A"});
  EntryStore store(board(), EntryStore::Access::kWrite);
  // Another open file description of zelto.dat, as a door process has.
  const int other = ::open((root_ / "zelto.dat").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  auto try_lock = [&](short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    const bool got = ::fcntl(other, F_OFD_SETLK, &lock) == 0;
    if (got) {
      lock.l_type = F_UNLCK;
      ::fcntl(other, F_OFD_SETLK, &lock);
    }
    return got;
  };
  {
    auto lock = store.TakeLock();
    EXPECT_FALSE(try_lock(F_WRLCK));
    EXPECT_FALSE(try_lock(F_RDLCK));
  }
  EXPECT_TRUE(try_lock(F_WRLCK));
  EntryStore reader(board(), EntryStore::Access::kRead);
  {
    auto lock = reader.TakeLock();
    EXPECT_FALSE(try_lock(F_WRLCK));  // a door's add or delete waits for the reader
    EXPECT_TRUE(try_lock(F_RDLCK));
  }
  ::close(other);
}

TEST(RecordList, KeepsTheTextsOfEveryRecordAndFindsThemByTheirPackedKey) {
  RecordList list;
  Record a = Named("Alpha", "Joe");
  a.SetText(Field::kComment2, std::string(79, 'c'));
  list.push_back(a);
  list.push_back(Record());
  list.push_back(Named("Alpha", "Jo"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], a);
  EXPECT_EQ(list.Text(0, Field::kComment2), std::string(79, 'c'));
  EXPECT_TRUE(list[1].IsBlank());
  EXPECT_NE(list.Packed(0), list.Packed(2));
  Record::Bytes bytes = a.bytes();
  bytes[10] = 'j';  // after the Name's zero: no meaning
  const Record junk(bytes);
  EXPECT_TRUE(SameTexts(a, junk));
  RecordList other;
  other.push_back(junk);
  EXPECT_EQ(other.Packed(0), list.Packed(0));
}

// Records of every length, over many of the list's blocks of texts: each
// comes back whole, its Packed key is its own up to the last record of a
// block, and a copy grows on as the list would.
TEST(RecordList, HoldsARecordWholeAcrossItsBlocksOfTexts) {
  std::vector<Record> records;
  for (int i = 0; i < 3000; ++i) {
    Record record;
    for (Field field : board::kFields) {
      const auto length = static_cast<size_t>((i * 7 + static_cast<int>(field) * 13) % 80);
      record.SetText(field, std::string(length, static_cast<char>('a' + i % 26)));
    }
    records.push_back(record);
  }
  RecordList list;
  for (const Record& record : records) list.push_back(record);
  RecordList copy = list;
  copy.push_back(records[0]);
  ASSERT_EQ(list.size(), records.size());
  ASSERT_EQ(copy.size(), records.size() + 1);
  for (size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(list[i], records[i]) << i;
    RecordList one;
    one.push_back(records[i]);
    ASSERT_EQ(list.Packed(i), one.Packed(0)) << i;
    ASSERT_EQ(copy.Packed(i), one.Packed(0)) << i;
  }
  EXPECT_EQ(copy[records.size()], records[0]);
}

TEST_F(StoreTest, ACtrlCWhileAWritersLockIsHeldWaitsUntilTheChangeIsWhole) {
  WriteFile({"A", "B"});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    EntryStore store(board(), EntryStore::Access::kWrite);
    {
      auto lock = store.TakeLock();
      ::kill(::getpid(), SIGINT);
      Make(store, Puts({{3, "C"}}));  // still here: the signal waits
    }
    ::_exit(0);  // not reached: the signal ends the process here
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(FileNames(), (Names{"A", "B", "C"}));
  // The lock was given back before the process ended.
  EntryStore store(board(), EntryStore::Access::kWrite);
  auto lock = store.TakeLock();
  EXPECT_EQ(store.Count(), 3);
}

}  // namespace
}  // namespace zelto::board
