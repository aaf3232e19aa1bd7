// The board's files as the door opens them: never through a symbolic link,
// and created with the mode of the board's list.
#include "board/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace zelto::board {
namespace {

namespace fs = std::filesystem;

class BoardFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zelto-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST_F(BoardFileTest, ALinkAtTheListIsNeverOpenedInAnyMode) {
  { std::ofstream(dir_ / "elsewhere") << "kept"; }
  fs::create_symlink(dir_ / "elsewhere", dir_ / "zelto.dat");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.dat");
  for (const char* mode : {"r", "r+", "w+"}) {
    errno = 0;
    EXPECT_EQ(BoardFile::Open(dir_ / "zelto.dat", mode), nullptr) << mode;
    EXPECT_EQ(errno, ELOOP) << mode;
    EXPECT_EQ(BoardFile::Open(dir_ / "dangling.dat", mode), nullptr) << mode;
  }
  EXPECT_EQ(Read(dir_ / "elsewhere"), "kept");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(BoardFileTest, ANewFileTakesTheListsModeAndTemporaryNamesNeverRepeat) {
  const mode_t umask_was = ::umask(022);
  {
    std::ofstream(dir_ / "ZELTO.DAT") << "";  // found without regard to case
  }
  fs::permissions(dir_ / "ZELTO.DAT", static_cast<fs::perms>(0640));
  EXPECT_EQ(NewFileMode(dir_ / "zelto.log"), 0640u);
  ASSERT_NE(BoardFile::Open(dir_ / "new.dat", "w+"), nullptr);
  struct stat made {};
  ASSERT_EQ(::stat((dir_ / "new.dat").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0640u);

  fs::path first, second;
  const int a = CreateTemporary(dir_ / "zelto.chk", 0600, first);
  const int b = CreateTemporary(dir_ / "zelto.chk", 0600, second);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), dir_);
  ::close(a);
  ::close(b);
  ::umask(umask_was);
}

}  // namespace
}  // namespace zelto::board
