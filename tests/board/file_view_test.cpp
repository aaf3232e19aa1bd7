// The entry file read through its view: what another process writes shows at
// once, a file cut shorter under the view reads as what it holds (no fault),
// and writes staged under the lock win over the file's bytes.
#include "board/file_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "board/files.h"
#include "board/record.h"

namespace zelto::board {
namespace {

namespace fs = std::filesystem;

std::string RecordOf(char fill) { return std::string(kRecordSize, fill); }

class FileViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zelto-view-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ / "zelto.dat";
    other_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(other_, 0);
  }
  void TearDown() override {
    ::close(other_);
    fs::remove_all(dir_);
  }
  // Writes as another process would, through a descriptor of its own.
  void Put(int entry, char fill) {
    const std::string bytes = RecordOf(fill);
    ASSERT_EQ(::pwrite(other_, bytes.data(), bytes.size(), (entry - 1) * static_cast<off_t>(kRecordSize)),
              static_cast<ssize_t>(bytes.size()));
  }
  // Entry's bytes as file reads them, empty when the read gives no record.
  static std::string Get(BoardFile& file, int entry) {
    std::string bytes(kRecordSize, '?');
    if (file.Seek((entry - 1) * static_cast<int32_t>(kRecordSize), 0) != 0) return "seek failed";
    return file.Read(bytes.data(), kRecordSize, 1) == 1 ? bytes : "";
  }
  fs::path dir_, path_;
  int other_ = -1;
};

TEST_F(FileViewTest, AnotherWritersChangesAndGrowthShowAtOnce) {
  for (int entry = 1; entry <= 3; ++entry) Put(entry, static_cast<char>('a' + entry));
  auto file = BoardFile::Open(path_, "r+");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Get(*file, 2), RecordOf('c'));
  Put(2, 'X');
  Put(4, 'Y');  // past the length the file had when it was last looked at
  EXPECT_EQ(Get(*file, 2), RecordOf('X'));
  EXPECT_EQ(Get(*file, 4), RecordOf('Y'));
  EXPECT_EQ(Get(*file, 5), "");
  ASSERT_EQ(file->Seek(0, 2), 0);
  EXPECT_EQ(file->Tell(), 4 * static_cast<int32_t>(kRecordSize));

  // The door's own writes land where its position says, and read back.
  ASSERT_EQ(file->Seek(0, 0), 0);
  const std::string z = RecordOf('Z');
  EXPECT_EQ(file->Write(z.data(), kRecordSize, 1), 1);
  EXPECT_EQ(file->Tell(), static_cast<int32_t>(kRecordSize));
  std::string on_disk(kRecordSize, '\0');
  ASSERT_EQ(::pread(other_, on_disk.data(), kRecordSize, 0), static_cast<ssize_t>(kRecordSize));
  EXPECT_EQ(on_disk, z);
}

TEST_F(FileViewTest, AFileCutShorterUnderTheViewReadsAsWhatItHolds) {
  for (int entry = 1; entry <= 20; ++entry) Put(entry, 'a');  // over three pages
  auto file = BoardFile::Open(path_, "r");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(Get(*file, 20), RecordOf('a'));  // the view knows 20 records
  ASSERT_EQ(::ftruncate(other_, 0), 0);
  // Pages past the new end would fault in a plain copy from the map.
  EXPECT_EQ(Get(*file, 18), "");
  EXPECT_EQ(Get(*file, 1), "");
  Put(1, 'n');
  EXPECT_EQ(Get(*file, 1), RecordOf('n'));
}

TEST_F(FileViewTest, StagedWritesWinAndOtherRecordsShowThroughTheStaging) {
  for (int entry = 1; entry <= 3; ++entry) Put(entry, 'a');
  auto file = BoardFile::Open(path_, "r+");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->Lock(true), 0);
  file->BeginStaging();
  ASSERT_EQ(file->Seek(static_cast<int32_t>(kRecordSize), 0), 0);
  const std::string s = RecordOf('S');
  ASSERT_EQ(file->Write(s.data(), kRecordSize, 1), 1);
  Put(2, 'w');  // what the file holds under the staged record
  Put(3, 'w');
  EXPECT_EQ(Get(*file, 2), s);
  EXPECT_EQ(Get(*file, 3), RecordOf('w'));
  const ListChange change = file->TakeStaged();
  EXPECT_EQ(Get(*file, 2), RecordOf('w'));  // the staging handed over, unwritten
  EXPECT_EQ(file->Lock(false), 0);
  EXPECT_FALSE(change.empty());
}

TEST_F(FileViewTest, ReadsPastTheSpanAndWithoutAMapGiveTheSameBytes) {
  std::string bytes;
  for (int entry = 1; entry <= 16; ++entry) {
    Put(entry, static_cast<char>('A' + entry));
    bytes += RecordOf(static_cast<char>('A' + entry));
  }
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  FileView small(other_, page), none(other_, 0);
  EXPECT_TRUE(small.mapped());
  EXPECT_FALSE(none.mapped());
  for (const auto& [at, size] : {std::pair<size_t, size_t>{0, 640}, {page - 100, 300}, {page, 640},
                                {bytes.size() - 10, 640}, {bytes.size() + 5, 10}}) {
    for (FileView* view : {&small, &none}) {
      std::string got(size, '?');
      const ssize_t n = view->Read(got.data(), size, static_cast<int64_t>(at));
      const std::string want = at < bytes.size() ? bytes.substr(at, size) : "";
      ASSERT_EQ(n, static_cast<ssize_t>(want.size())) << at << (view->mapped() ? " mapped" : " read");
      EXPECT_EQ(got.substr(0, want.size()), want) << at;
    }
  }
}

}  // namespace
}  // namespace zelto::board
