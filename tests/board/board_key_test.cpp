// The board's key pair: made once and never replaced by accident, the secret
// refused when others may read it or when it is reached through a link, and
// the public key one line that reads back as the same key.
#include "board/board_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace zelto::board {
namespace {

namespace fs = std::filesystem;

class BoardKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zelto-key-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The KeyError's message, or "" when none was thrown.
  template <typename F>
  std::string ErrorOf(F&& run) {
    try {
      run();
    } catch (const KeyError& error) {
      return error.what();
    }
    return "";
  }
  fs::path dir_;
};

TEST_F(BoardKeyTest, AKeyPairIsMadeOnceAndReadsBackAsTheSameKey) {
  const ::mode_t umask = ::umask(0);  // the secret is 0600 whatever the umask
  const PublicKey made = CreateBoardKey(dir_, false);
  ::umask(umask);
  struct stat status {};
  ASSERT_EQ(::stat((dir_ / "zelto.key").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  const BoardDir board(dir_);
  ASSERT_EQ(BoardPublicKey(board), made);
  const SecretKey secret = LoadSecretKey(board);
  EXPECT_EQ(secret.public_key(), made);
  // The line is minisign's: 56 characters of base64, "RW" for its "Ed".
  const std::string line = made.Line();
  EXPECT_EQ(line.size(), 56u);
  EXPECT_TRUE(line.starts_with("RW")) << line;
  EXPECT_EQ(ParsePublicKey("  " + line + "\r\n"), made);
  EXPECT_EQ(Read(dir_ / "zelto.pub"), "untrusted comment: minisign public key " + made.IdText() + "\n" + line + "\n");
  EXPECT_EQ(made.IdText().size(), 16u);
  // Nothing of the secret in the public file, and no temporary left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);

  // Made again: refused, the key kept; replaced only when asked.
  const std::string before = Read(dir_ / "zelto.key");
  EXPECT_NE(ErrorOf([&] { CreateBoardKey(dir_, false); }).find("there is a key already"), std::string::npos);
  EXPECT_EQ(Read(dir_ / "zelto.key"), before);
  const PublicKey replaced = CreateBoardKey(dir_, true);
  EXPECT_NE(replaced, made);
  EXPECT_EQ(BoardPublicKey(board), replaced);
  EXPECT_EQ(LoadSecretKey(board).public_key(), replaced);
}

TEST_F(BoardKeyTest, ASecretOthersMayReadOrReachedThroughALinkIsRefused) {
  CreateBoardKey(dir_, false);
  const BoardDir board(dir_);
  for (const ::mode_t mode : {0644, 0640, 0604, 0620}) {
    ::chmod((dir_ / "zelto.key").c_str(), mode);
    const std::string error = ErrorOf([&] { LoadSecretKey(board); });
    EXPECT_NE(error.find("may be read or written by others"), std::string::npos) << mode << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  ::chmod((dir_ / "zelto.key").c_str(), 0600);
  fs::rename(dir_ / "zelto.key", dir_ / "elsewhere");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "zelto.key");
  EXPECT_NE(ErrorOf([&] { LoadSecretKey(board); }).find("symbolic link"), std::string::npos);
  // Nor is a new key written through a link planted at the name.
  fs::remove(dir_ / "zelto.key");
  fs::create_symlink(dir_ / "planted", dir_ / "zelto.key");
  EXPECT_NE(ErrorOf([&] { CreateBoardKey(dir_, false); }), "");
  EXPECT_FALSE(fs::exists(dir_ / "planted"));
  fs::remove(dir_ / "zelto.key");
  EXPECT_EQ(ErrorOf([&] { LoadSecretKey(board); }), "the board has no key (zelto key --new makes one)");
}

TEST_F(BoardKeyTest, ADamagedOrMismatchedKeyIsRefused) {
  CreateBoardKey(dir_, false);
  const BoardDir board(dir_);
  const std::string secret = Read(dir_ / "zelto.key"), pub = Read(dir_ / "zelto.pub");
  auto write_secret = [&](const std::string& bytes) {
    fs::remove(dir_ / "zelto.key");
    std::ofstream(dir_ / "zelto.key", std::ios::binary) << bytes;
    fs::permissions(dir_ / "zelto.key", fs::perms::owner_read | fs::perms::owner_write);
  };
  // One character of the base64 changed: the checksum says so.
  std::string flipped = secret;
  const size_t at = flipped.find('\n') + 120;  // inside the secret itself
  flipped[at] = flipped[at] == 'A' ? 'B' : 'A';
  write_secret(flipped);
  EXPECT_NE(ErrorOf([&] { LoadSecretKey(board); }).find("damaged"), std::string::npos);
  write_secret("not a key\n");
  EXPECT_NE(ErrorOf([&] { LoadSecretKey(board); }).find("not a key file"), std::string::npos);
  // A public key of another pair beside the secret.
  write_secret(secret);
  const fs::path other = dir_ / "other";
  fs::create_directory(other);
  CreateBoardKey(other, false);
  fs::copy_file(other / "zelto.pub", dir_ / "zelto.pub", fs::copy_options::overwrite_existing);
  EXPECT_NE(ErrorOf([&] { LoadSecretKey(board); }).find("does not belong"), std::string::npos);
  EXPECT_EQ(ParsePublicKey("RWnot base64"), std::nullopt);
  EXPECT_EQ(ParsePublicKey(""), std::nullopt);
}

}  // namespace
}  // namespace zelto::board
