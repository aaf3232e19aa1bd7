// A signed list's time and the replay rule: when a list was made is read
// from its signature's trusted comment (zelto's "generated:", else
// minisign's "timestamp:"), and a list made before the last one accepted is
// refused while one made at the same time (the same list read again) is not.
#include "sysop/sync/signature.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "board/minisign.h"

namespace zelto::sysop::sync {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kNow = 1800000000;

TEST(SignedTime, FromZeltosGeneratedElseMinisignsTimestamp) {
  struct Case {
    const char* comment;
    std::optional<int64_t> time;
  };
  const Case cases[] = {
      {"timestamp:1798862400\tfile:list.json\tgenerated:2027-01-01T00:00:00Z", 1798761600},  // generated wins
      {"timestamp:1798862400\tfile:list.json\thashed", 1798862400},                          // minisign -S
      {"generated:2027-01-01T00:00:00Z", 1798761600},
      {"file:list.json", std::nullopt},
      {"timestamp:soon", std::nullopt},
      {"timestamp:-5", std::nullopt},
      {"timestamp:12x", std::nullopt},
      {"generated:yesterday", std::nullopt},
      {"mytimestamp:5", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SignedTime(c.comment), c.time) << c.comment;
}

TEST(CheckSignedList, TheSameTimeIsTakenAnOlderOneOrNoneIsRefused) {
  std::string pattern = (fs::temp_directory_path() / "zelto-signature-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  board::CreateBoardKey(dir, false);
  const board::SecretKey key = board::LoadSecretKey(board::BoardDir(dir));
  fs::remove_all(dir);
  const std::string list = "[]";
  const std::string signature = board::MinisignSign(key, list, "timestamp:100\tfile:list.json", "x");
  EXPECT_TRUE(CheckSignedList(key.public_key(), list, signature, std::nullopt, kNow).good);
  const SignedList same = CheckSignedList(key.public_key(), list, signature, 100, kNow);
  EXPECT_TRUE(same.good) << same.error;
  EXPECT_EQ(same.made, 100);
  const SignedList older = CheckSignedList(key.public_key(), list, signature, 101, kNow);
  EXPECT_FALSE(older.good);
  EXPECT_EQ(older.error,
            "an older list than the last one accepted (made 1970-01-01T00:01:40Z, the last 1970-01-01T00:01:41Z): "
            "an old signed list served again");
  const SignedList timeless =
      CheckSignedList(key.public_key(), list, board::MinisignSign(key, list, "file:list.json", "x"), std::nullopt, kNow);
  EXPECT_FALSE(timeless.good);
  EXPECT_NE(timeless.error.find("tells no time"), std::string::npos);
  // A line break in a comment cannot add a line to the file.
  const std::string two_lines = board::MinisignSign(key, list, "timestamp:1\t\nfile:x", "a\nb");
  EXPECT_EQ(std::count(two_lines.begin(), two_lines.end(), '\n'), 4);
  EXPECT_TRUE(CheckSignedList(key.public_key(), list, two_lines, std::nullopt, kNow).good);
  // A day ahead of this clock is taken, more is not: it would make every
  // list signed at the right time look older.
  const std::string ahead = board::MinisignSign(key, list, "timestamp:" + std::to_string(kNow + 86400), "x");
  EXPECT_TRUE(CheckSignedList(key.public_key(), list, ahead, std::nullopt, kNow).good);
  const SignedList future = CheckSignedList(key.public_key(), list, ahead, std::nullopt, kNow - 1);
  EXPECT_FALSE(future.good);
  EXPECT_NE(future.error.find("more than a day from now"), std::string::npos) << future.error;
}

}  // namespace
}  // namespace zelto::sysop::sync
