#include "board/reports.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zelto::board {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kNow = 1796212800;  // 2026-12-02T12:00:00Z
constexpr int64_t kHour = 3600;

Record Entry(std::string_view name, std::string_view number) {
  Record record;
  record.SetText(Field::kName, name);
  record.SetText(Field::kNumber, number);
  return record;
}

// One open report per caller and entry; the entry is known by its address
// however it is spelt; another caller, or the same caller once the report
// is closed, may report it again.
TEST(Reports, OneOpenReportPerCallerAndEntry) {
  Reports reports;
  const Record cavern = Entry("The Crystal Cavern", "cavern.example.net");
  EXPECT_EQ(AddReport(reports, cavern, ReportKind::kGone, "no answer", "Mara", "192.0.2.7", kNow),
            ReportAdded::kAdded);
  EXPECT_EQ(AddReport(reports, Entry("Cavern (new name)", "telnet://CAVERN.example.net:23"), ReportKind::kOther,
                      "", "Mara", "192.0.2.7", kNow + 1),
            ReportAdded::kAlreadyOpen);
  EXPECT_EQ(AddReport(reports, cavern, ReportKind::kGone, "", "Jonas", "192.0.2.8", kNow + 2), ReportAdded::kAdded);
  EXPECT_EQ(AddReport(reports, cavern, ReportKind::kGone, "", "Mara", "198.51.100.1", kNow + 3),
            ReportAdded::kAdded);  // another line: another caller for all the door can know
  ASSERT_EQ(reports.all.size(), 3u);
  EXPECT_EQ(reports.all[0].name, "The Crystal Cavern");
  EXPECT_EQ(reports.all[0].number, "cavern.example.net");
  EXPECT_EQ(reports.all[0].text, "no answer");
  EXPECT_EQ(reports.all[0].id.size(), 16u);
  EXPECT_NE(reports.all[0].id, reports.all[1].id);

  EXPECT_EQ(CloseReportsAbout(reports, Entry("x", "cavern.example.net:23"), "deleted", kNow + 4), 3u);
  EXPECT_FALSE(reports.all[0].open());
  EXPECT_EQ(reports.all[0].note, "deleted");
  EXPECT_EQ(AddReport(reports, cavern, ReportKind::kDetails, "", "Mara", "192.0.2.7", kNow + 5),
            ReportAdded::kAdded);

  // Entries whose Number is no address (nor a phone number) are known by
  // Name and Number.
  const Record phone = Entry("Midnight Express", "ask the sysop");
  EXPECT_TRUE(ReportIsAbout(reports.all[0], Entry("", "cavern.example.net")));
  EXPECT_EQ(AddReport(reports, phone, ReportKind::kGone, "", "Mara", "192.0.2.7", kNow), ReportAdded::kAdded);
  EXPECT_TRUE(ReportIsAbout(reports.all.back(), phone));
  EXPECT_FALSE(ReportIsAbout(reports.all.back(), Entry("Other board", "ask the sysop")));
}

TEST(Reports, TenADayPerCaller) {
  Reports reports;
  for (int i = 0; i < kReportsPerDay; ++i)
    ASSERT_EQ(AddReport(reports, Entry("B", "b" + std::to_string(i) + ".example.org"), ReportKind::kGone, "",
                        "Mara", "192.0.2.7", kNow + i * kHour),
              ReportAdded::kAdded);
  const Record more = Entry("More", "more.example.org");
  EXPECT_EQ(AddReport(reports, more, ReportKind::kGone, "", "Mara", "192.0.2.7", kNow + 10 * kHour),
            ReportAdded::kTooMany);
  EXPECT_EQ(AddReport(reports, more, ReportKind::kGone, "", "Jonas", "192.0.2.7", kNow + 10 * kHour),
            ReportAdded::kAdded);
  // A day after the first, one more fits again.
  EXPECT_EQ(AddReport(reports, more, ReportKind::kGone, "", "Mara", "192.0.2.7", kNow + 24 * kHour),
            ReportAdded::kAdded);
}

// A caller without a name who hangs up and calls again comes from another
// port of the same address: still the same caller, for the open report and
// for the day's ten.
TEST(Reports, ACallerCallingAgainIsTheSameCaller) {
  for (const std::string host : {"192.0.2.9", "[2001:db8::9]"}) {
    SCOPED_TRACE(host);
    Reports reports;
    const Record cavern = Entry("The Crystal Cavern", "cavern.example.net");
    ASSERT_EQ(AddReport(reports, cavern, ReportKind::kGone, "", "caller", host + ":40001", kNow),
              ReportAdded::kAdded);
    EXPECT_EQ(AddReport(reports, cavern, ReportKind::kGone, "", "caller", host + ":40002", kNow + 1),
              ReportAdded::kAlreadyOpen);
    EXPECT_EQ(reports.all[0].from, host + ":40001");  // kept as the journal keeps it
    for (int i = 1; i < kReportsPerDay; ++i)
      ASSERT_EQ(AddReport(reports, Entry("B", "b" + std::to_string(i) + ".example.org"), ReportKind::kGone, "",
                          "caller", host + ":" + std::to_string(40010 + i), kNow + i),
                ReportAdded::kAdded);
    EXPECT_EQ(AddReport(reports, Entry("More", "more.example.org"), ReportKind::kGone, "", "caller",
                        host + ":40100", kNow + 20),
              ReportAdded::kTooMany);
    EXPECT_EQ(AddReport(reports, cavern, ReportKind::kGone, "", "caller", "198.51.100.9:40001", kNow + 21),
              ReportAdded::kAdded);  // another address: another caller
  }
}

// What a caller types, and what the file holds, are kept as a field is: no
// control code reaches the sysop's terminal, nothing past 79 characters.
TEST(Reports, TextsAreCleanedAsFieldsAreAndReadBackAsWritten) {
  Reports reports;
  AddReport(reports, Entry("Caf\x82", "cafe.example.org"), ReportKind::kOther,
            "bad\x1b[2Jnumber " + std::string(100, 'x'), "Am\x82lie", "", kNow);
  const Report& made = reports.all[0];
  EXPECT_EQ(made.name, "Café");
  EXPECT_EQ(made.who, "Amélie");
  EXPECT_EQ(made.text.find('\x1b'), std::string::npos);
  EXPECT_EQ(made.text.size(), 79u);

  std::string error;
  const auto back = ParseReports(FormatReports(reports), error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, reports);

  // A report that is damaged is dropped, the others read; a file that is
  // not one at all is refused.
  const auto some = ParseReports(
      R"({"zelto_reports":1,"reports":[{"id":"1","time":"not a time","kind":"gone"},)"
      R"({"id":"2","time":"2026-12-02T12:00:00Z","kind":"gone","text":"a\u001bb"},)"
      R"({"id":"3","time":"2026-12-02T12:00:00Z","kind":"nonsense"}]})",
      error);
  ASSERT_TRUE(some);
  ASSERT_EQ(some->all.size(), 1u);
  EXPECT_EQ(some->all[0].id, "2");
  EXPECT_EQ(some->all[0].text, "a b");
  EXPECT_FALSE(ParseReports("[]", error));
  EXPECT_FALSE(ParseReports(R"({"zelto_reports":2})", error));
}

class ReportsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelto-reports-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(ReportsFile, SavedWholeAndAnythingButAFileIsRefusedAtOnce) {
  const BoardDir board(root_);
  EXPECT_TRUE(LoadReports(board).reports.all.empty());
  EXPECT_TRUE(LoadReports(board).note.empty());
  Reports reports;
  AddReport(reports, Entry("A", "a.example.org"), ReportKind::kGone, "", "Mara", "", kNow);
  std::string error;
  ASSERT_TRUE(SaveReports(board, reports, error)) << error;
  EXPECT_EQ(LoadReports(board).reports, reports);
  for (const auto& entry : fs::directory_iterator(root_))
    EXPECT_EQ(entry.path().filename(), "zelto.reports");  // no temporary file left

  fs::remove(root_ / "zelto.reports");
  ASSERT_EQ(::mkfifo((root_ / "zelto.reports").c_str(), 0600), 0);
  EXPECT_EQ(LoadReports(board).note, "zelto.reports is not a regular file");
  fs::remove(root_ / "zelto.reports");
  std::ofstream(root_ / "zelto.reports") << "{damaged";
  EXPECT_EQ(LoadReports(board).note.rfind("zelto.reports is damaged", 0), 0u);
}

}  // namespace
}  // namespace zelto::board
