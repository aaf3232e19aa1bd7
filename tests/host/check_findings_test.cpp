// What the door tells a caller of the board's checks: the finding of one
// result, and the results kept in step with zelto.chk.
#include "host/files/check_findings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "call_table/host_services.h"

namespace zelto::host {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kDay = 86400;
constexpr int64_t kNow = 1796212800;  // 2026-12-02T12:00:00Z

board::CheckResult Tried(std::string_view codes, int64_t last) {
  board::CheckResult result;
  int64_t when = last - static_cast<int64_t>(codes.size() - 1) * kDay;
  for (char code : codes) {
    result.tries.push_back({when, code});
    if (code == 'a') {
      result.last_answered = when;
      result.failures = 0;
      result.failing_since.reset();
    } else {
      if (result.failures++ == 0) result.failing_since = when;
    }
    result.last_tried = when;
    when += kDay;
  }
  result.outcome = codes.back() == 'a' ? "answered" : "refused";
  return result;
}

struct FindingCase {
  const char* name;
  board::CheckResult result;
  int16_t status;
  const char* line;
  friend void PrintTo(const FindingCase& c, std::ostream* os) { *os << c.name; }
};

class Findings : public ::testing::TestWithParam<FindingCase> {};

TEST_P(Findings, StatusAndWords) {
  const FindingCase& c = GetParam();
  std::string line;
  EXPECT_EQ(CheckFinding(c.result, kNow, &line), c.status);
  EXPECT_EQ(line, c.line);
  EXPECT_EQ(CheckFinding(c.result, kNow, nullptr), c.status);
}

board::CheckResult OldFileAnswered() {
  board::CheckResult result;
  result.last_tried = kNow - 3600;
  result.last_answered = kNow - 3600;
  result.outcome = "answered";
  return result;
}

INSTANTIATE_TEST_SUITE_P(
    Results, Findings,
    ::testing::Values(
        FindingCase{"AnsweredMostChecks", Tried("ar" + std::string(58, 'a') , kNow - 3600), kStatusAnswered,
                    "answered 59 of the last 60 checks \xFA last 2026-12-02"},
        FindingCase{"AnsweredTheOnlyCheck", Tried("a", kNow - 3600), kStatusAnswered,
                    "answered the last check \xFA 2026-12-02"},
        FindingCase{"AnsweredBeforeHistoryWasKept", OldFileAnswered(), kStatusAnswered,
                    "answered the last check \xFA 2026-12-02"},
        FindingCase{"FailingForDays", Tried("aarr", kNow - 3600), kStatusFailingDays,
                    "not answering since 2026-12-01"},
        FindingCase{"FailingForWeeks", Tried("a" + std::string(10, 'r'), kNow - 3600), kStatusFailingWeeks,
                    "not answering since 2026-11-23"},
        FindingCase{"FailingForMonths", Tried("a" + std::string(45, 't'), kNow - 3600), kStatusFailingLong,
                    "not answering since 2026-10-19"},
        FindingCase{"NeverAnswered", Tried("rrr", kNow - 3600), kStatusNeverAnswered,
                    "never answered \xFA checked since 2026-11-30"}),
    [](const auto& info) { return std::string(info.param.name); });

class CheckFindingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelto-findings-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  void Save(const board::CheckResults& results) {
    const fs::path next = root_ / "zelto.chk.new";
    std::ofstream(next, std::ios::binary) << board::FormatCheckResults(results);
    fs::rename(next, root_ / "zelto.chk");
  }
  fs::path root_;
};

TEST_F(CheckFindingsFile, ReadsTheResultsByAddressAndAgainWhenACheckReplacesThem) {
  board::CheckResults results;
  results.all()["bbs.example.org:23"] = Tried("aa", kNow - 3600);
  Save(results);
  CheckFindings findings{board::BoardDir(root_)};
  // Any spelling of the address finds its result; other Numbers find none.
  EXPECT_EQ(findings.StatusOf("telnet://BBS.example.org", kNow, nullptr), kStatusAnswered);
  EXPECT_EQ(findings.StatusOf("bbs.example.org:2323", kNow, nullptr), kStatusNotChecked);
  EXPECT_EQ(findings.StatusOf("free text", kNow, nullptr), kStatusNotChecked);

  // A check writes a new file; the door sees it once its results have stood
  // for the recheck time (kept short of a key's cost).
  results.all()["bbs.example.org:23"] = Tried("aar", kNow - 3600);
  Save(results);
  EXPECT_EQ(findings.StatusOf("bbs.example.org", kNow, nullptr), kStatusAnswered);
  CheckFindings fresh{board::BoardDir(root_)};
  std::string line;
  EXPECT_EQ(fresh.StatusOf("bbs.example.org", kNow, &line), kStatusFailingDays);
  EXPECT_EQ(line, "not answering since 2026-12-02");
}

// A FIFO or a damaged file where zelto.chk should be shows as no findings,
// at once: a caller's key never waits on it.
TEST_F(CheckFindingsFile, AnythingButAWholeFileIsNoFindings) {
  ASSERT_EQ(::mkfifo((root_ / "zelto.chk").c_str(), 0600), 0);
  CheckFindings fifo{board::BoardDir(root_)};
  EXPECT_EQ(fifo.StatusOf("bbs.example.org", kNow, nullptr), kStatusNotChecked);
  fs::remove(root_ / "zelto.chk");
  std::ofstream(root_ / "zelto.chk") << "{not json";
  CheckFindings damaged{board::BoardDir(root_)};
  EXPECT_EQ(damaged.StatusOf("bbs.example.org", kNow, nullptr), kStatusNotChecked);
}

}  // namespace
}  // namespace zelto::host
