#include "board/check_results.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

namespace zelto::board {
namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kStart = 1790000000;  // 2026-09-21

TEST(CheckResults, TriesAddUpToWhenABoardLastAnsweredAndSinceWhenItFails) {
  CheckResults results;
  const std::string key = "telnet://bbs.example.org:23";
  results.Record(key, kStart, true, "answered", "Welcome to Example BBS");
  results.Record(key, kStart + kDay, false, "refused", "");
  results.Record(key, kStart + 2 * kDay, false, "timeout", "");
  const CheckResult* result = results.Find(key);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->last_tried, kStart + 2 * kDay);
  EXPECT_EQ(result->outcome, "timeout");
  EXPECT_EQ(result->last_answered, kStart);
  EXPECT_EQ(result->failures, 2);
  EXPECT_EQ(result->failing_since, kStart + kDay);
  EXPECT_EQ(result->banner, "Welcome to Example BBS");  // what it said last, kept while it fails

  // An answer without a printable line keeps the banner and ends the run
  // of failures.
  results.Record(key, kStart + 3 * kDay, true, "answered", "");
  EXPECT_EQ(result->failures, 0);
  EXPECT_EQ(result->failing_since, std::nullopt);
  EXPECT_EQ(result->last_answered, kStart + 3 * kDay);
  EXPECT_EQ(result->banner, "Welcome to Example BBS");
  EXPECT_EQ(results.Find("telnet://other:23"), nullptr);
}

TEST(CheckResults, PrunableOnlyAfterThreeFailuresOverTheDays) {
  struct Case {
    int64_t failures;
    int64_t span_days;
    int64_t days;
    bool prunable;
  };
  const Case cases[] = {
      {3, 30, 30, true}, {5, 45, 30, true}, {2, 60, 30, false}, {3, 29, 30, false}, {3, 0, 0, true},
  };
  for (const Case& c : cases) {
    CheckResult result;
    result.failures = c.failures;
    result.failing_since = kStart;
    result.last_tried = kStart + c.span_days * kDay;
    EXPECT_EQ(FailedLongEnough(result, c.days), c.prunable)
        << c.failures << " failures over " << c.span_days << " days, pruning at " << c.days;
  }
  CheckResult never_failed;
  never_failed.last_tried = kStart + 100 * kDay;
  EXPECT_FALSE(FailedLongEnough(never_failed, 1));
}

TEST(CheckResults, FileTextRoundTripsAndDropsOnlyDamagedResults) {
  CheckResults results;
  results.Record("telnet://a.example:23", kStart, true, "answered", "Caf\u00e9 \"quoted\"");
  results.Record("ssh://b.example:22", kStart, false, "refused", "");
  std::string error;
  size_t dropped = 99;
  const auto back = ParseCheckResults(FormatCheckResults(results), error, dropped);
  ASSERT_TRUE(back.has_value()) << error;
  EXPECT_EQ(*back, results);
  EXPECT_EQ(dropped, 0u);

  const std::string partly = R"({"zelto_check": 1, "results": {
      "telnet://ok:23": {"last_tried": "2026-11-01T04:00:02Z", "failures": 0, "outcome": "answered",
                         "last_answered": "2026-11-01T04:00:02Z", "failing_since": null, "banner": "Hi"},
      "telnet://bad-time:23": {"last_tried": "yesterday", "failures": 0},
      "telnet://bad-count:23": {"last_tried": "2026-11-01T04:00:02Z", "failures": -1},
      "telnet://not-object:23": 7}})";
  const auto some = ParseCheckResults(partly, error, dropped);
  ASSERT_TRUE(some.has_value()) << error;
  EXPECT_EQ(dropped, 3u);
  ASSERT_NE(some->Find("telnet://ok:23"), nullptr);
  EXPECT_EQ(FormatUtc(some->Find("telnet://ok:23")->last_tried), "2026-11-01T04:00:02Z");

  for (const char* damaged : {"", "{\"zelto_check\": 1, \"results\": {", "[1, 2]", "{\"results\": {}}",
                              "{\"zelto_check\": 2, \"results\": {}}", "{\"zelto_check\": 1, \"results\": []}",
                              "{\"zelto_check\": 1e99999, \"results\": {}}"}) {
    EXPECT_FALSE(ParseCheckResults(damaged, error, dropped).has_value()) << damaged;
    EXPECT_FALSE(error.empty());
  }
}

TEST(Utc, FourDigitsOfYearThatReadBack) {
  struct Case {
    int64_t when;
    const char* text;
    int64_t back;  // what the text reads back as
  };
  const Case cases[] = {
      {1793505601, "2026-11-01T04:00:01Z", 1793505601},
      {0, "1970-01-01T00:00:00Z", 0},
      {-46388678400 + 3661, "0500-01-01T01:01:01Z", -46388678400 + 3661},
      {-62135596800, "0001-01-01T00:00:00Z", -62135596800},
      {-62167219200 - 1, "0000-01-01T00:00:00Z", -62167219200},  // before the year 0: its start
      {253402300799 + 1, "9999-12-31T23:59:59Z", 253402300799},  // after 9999: its end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatUtc(c.when), c.text) << c.when;
    EXPECT_EQ(ParseUtc(c.text), c.back) << c.text;
  }
  for (const char* other : {"500-01-01T00:00:00Z", "2026-13-01T00:00:00Z", "2026-11-01 04:00:02Z", "2026-11-01T04:00:02"})
    EXPECT_EQ(ParseUtc(other), std::nullopt) << other;
}

TEST(CheckResults, KeepsTheLastSixtyTriesCompactlyAndReadsAFileWithoutThem) {
  CheckResults results;
  const std::string key = "telnet://bbs.example.org:23";
  const char* outcomes[] = {"answered", "refused", "timeout", "unknown-name", "reset", "closed", "unreachable",
                            "lookup-failed", "strange"};
  for (int i = 0; i < 70; ++i) {
    const char* outcome = outcomes[i % 9];
    results.Record(key, kStart + i * kDay + i % 3, std::string_view(outcome) == "answered", outcome, "");
  }
  const CheckResult& result = *results.Find(key);
  ASSERT_EQ(result.tries.size(), kTriesKept);
  EXPECT_EQ(result.tries.front().when, kStart + 10 * kDay + 1);  // the ten oldest dropped
  EXPECT_EQ(result.tries.back().when, kStart + 69 * kDay);
  std::string codes;
  for (const CheckTry& one : result.tries) codes += one.code;
  EXPECT_EQ(codes.substr(0, 9), "rtnxculfa");  // tries 10 to 18
  EXPECT_EQ(AnsweredTries(result), 6u);         // tries 18, 27, ... 63

  std::string error;
  size_t dropped = 0;
  const std::string text = FormatCheckResults(results);
  const auto back = ParseCheckResults(text, error, dropped);
  ASSERT_TRUE(back.has_value()) << error;
  EXPECT_EQ(*back, results);
  // Compact: under ten bytes a try when checks are a day apart.
  EXPECT_LT(text.size(), 200 + kTriesKept * 10);

  // A file from before the history, or with a damaged one, keeps its results
  // and starts the history with the next check.
  for (const char* tries : {"", ", \"tries\": \"12q\"", ", \"tries\": \"1790000000a 86400\"",
                            ", \"tries\": \"-5a\"", ", \"tries\": 7"}) {
    const std::string old = std::string(R"({"zelto_check": 1, "results": {"telnet://ok:23": {
        "last_tried": "2026-11-01T04:00:02Z", "failures": 0, "outcome": "answered",
        "last_answered": "2026-11-01T04:00:02Z", "failing_since": null, "banner": "Hi")") + tries + "}}}";
    auto read = ParseCheckResults(old, error, dropped);
    ASSERT_TRUE(read.has_value()) << old;
    EXPECT_EQ(dropped, 0u);
    ASSERT_NE(read->Find("telnet://ok:23"), nullptr);
    EXPECT_TRUE(read->Find("telnet://ok:23")->tries.empty()) << tries;
    read->Record("telnet://ok:23", kStart + 100 * kDay, false, "refused", "");
    EXPECT_EQ(read->Find("telnet://ok:23")->tries, (std::vector<CheckTry>{{kStart + 100 * kDay, 'r'}}));
  }
}

class CheckFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zelto-chk-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path dir_;
};

TEST_F(CheckFileTest, ASecondCheckFindsTheFileHeldUntilTheFirstEnds) {
  const BoardDir board(dir_);
  std::unique_ptr<CheckFileLock> first, second;
  std::string error;
  ASSERT_EQ(CheckFileLock::Take(board, first, error), CheckFileLock::Status::kTaken) << error;
  EXPECT_TRUE(first->loaded().results.all().empty());
  EXPECT_EQ(first->loaded().note, "");  // missing: started afresh without a word
  EXPECT_EQ(CheckFileLock::Take(board, second, error), CheckFileLock::Status::kBusy);

  CheckResults results;
  results.Record("telnet://a.example:23", kStart, true, "answered", "Hello");
  ASSERT_TRUE(first->Save(results, error)) << error;
  // Still held after the file was replaced, for as long as the first runs,
  // and even in the moment after a rename over zelto.chk, before anything
  // could be locked anew.
  EXPECT_EQ(CheckFileLock::Take(board, second, error), CheckFileLock::Status::kBusy);
  { std::ofstream(dir_ / "other.new", std::ios::binary) << FormatCheckResults(results); }
  std::filesystem::rename(dir_ / "other.new", dir_ / "zelto.chk");
  EXPECT_EQ(CheckFileLock::Take(board, second, error), CheckFileLock::Status::kBusy);
  first.reset();
  ASSERT_EQ(CheckFileLock::Take(board, second, error), CheckFileLock::Status::kTaken) << error;
  EXPECT_EQ(second->loaded().results, results);
  EXPECT_EQ(LoadCheckResults(board).results, results);
  // Nothing but the results and their lock is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator{}), 2);
}

TEST_F(CheckFileTest, ADamagedFileIsStartedAfreshAndKeptAside) {
  { std::ofstream(dir_ / "ZELTO.CHK", std::ios::binary) << "{\"zelto_check\": 1, \"results\": {\"tel"; }
  const BoardDir board(dir_);
  EXPECT_NE(LoadCheckResults(board).note.find("damaged"), std::string::npos);

  std::unique_ptr<CheckFileLock> lock;
  std::string error;
  ASSERT_EQ(CheckFileLock::Take(board, lock, error), CheckFileLock::Status::kTaken) << error;
  EXPECT_EQ(lock->loaded().note, "zelto.chk is damaged (not JSON at byte 36); starting afresh");
  EXPECT_TRUE(lock->loaded().results.all().empty());
  CheckResults results;
  results.Record("telnet://a.example:23", kStart, false, "refused", "");
  ASSERT_TRUE(lock->Save(results, error)) << error;
  // The file is found under the name it has, in whatever case.
  EXPECT_EQ(Read("zelto.chk.damaged"), "{\"zelto_check\": 1, \"results\": {\"tel");
  EXPECT_EQ(LoadCheckResults(board).results, results);
  EXPECT_EQ(LoadCheckResults(board).note, "");
}

// The door's reader takes the results one at a time: the same results as
// the whole file's, a damaged one passed over, and a file that is damaged
// or no regular file refused without waiting.
TEST_F(CheckFileTest, ResultsReadOneAtATimeAreTheWholeFilesResults) {
  CheckResults results;
  results.Record("a.example:23", kStart, true, "answered", "Welcome");
  results.Record("a.example:23", kStart + kDay, false, "refused", "");
  results.Record("b.example:2323", kStart, false, "timeout", "");
  std::string text = FormatCheckResults(results);
  // One more result that is damaged (no last_tried): passed over.
  text.insert(text.find("\"results\"") + 12, "\"c.example:23\": {\"failures\": 1}, ");
  { std::ofstream(dir_ / "zelto.chk", std::ios::binary) << text; }
  const BoardDir board(dir_);
  CheckResults streamed;
  ASSERT_TRUE(ForEachCheckResult(board, [&](std::string_view address, const CheckResult& result) {
    streamed.all().emplace(std::string(address), result);
  }));
  EXPECT_EQ(streamed, results);

  for (const std::string damaged : {std::string("{\"zelto_check\": 1, \"results\": {\"tel"), std::string("[]")}) {
    { std::ofstream(dir_ / "zelto.chk", std::ios::binary | std::ios::trunc) << damaged; }
    EXPECT_FALSE(ForEachCheckResult(board, [](std::string_view, const CheckResult&) {})) << damaged;
  }
  std::filesystem::remove(dir_ / "zelto.chk");
  EXPECT_TRUE(ForEachCheckResult(board, [](std::string_view, const CheckResult&) { ADD_FAILURE(); }));
  ASSERT_EQ(::mkfifo((dir_ / "zelto.chk").c_str(), 0600), 0);
  EXPECT_FALSE(ForEachCheckResult(board, [](std::string_view, const CheckResult&) {}));
}

}  // namespace
}  // namespace zelto::board
