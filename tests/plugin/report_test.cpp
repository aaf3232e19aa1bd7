// R on the list: a caller tells the sysop an entry is wrong, on the status
// line, where the board takes reports.
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"

namespace plugin_test {
namespace {

class ReportTest : public PluginTest {
 protected:
  void SetUp() override {
    file() = Entries({"Alpha", "Beta", "Gamma"});
    host.Setting("Report_Level", "10");
  }
  // The status line from its first cell, as wide as the texts on it.
  std::string StatusLine() const { return host.Text(22, 20, 39); }
};

TEST_F(ReportTest, ACallerSaysWhatIsWrongAndTheHostKeepsIt) {
  std::string asked, thanked;
  host.Keys("2", "r", "1").Inputs({"no answer all week"}).Keys("x", kQuit);
  host.At("GetKey", 1, [&] { asked = StatusLine(); });
  host.At("GetKey", 2, [&] { thanked = host.Text(22, 20, 31); });
  host.Run();
  ASSERT_EQ(host.Reports().size(), 1u);
  const TestHost::ReportCall& call = host.Reports()[0];
  EXPECT_EQ(call.entry, 2);
  EXPECT_EQ(call.name, "Beta");
  EXPECT_EQ(call.kind, kReportGone);
  EXPECT_EQ(call.text, "no answer all week");
  EXPECT_FALSE(call.lock_held);  // the host takes the lock itself
  EXPECT_EQ(asked, "Wrong? 1 gone, 2 wrong details, 3 other");
  EXPECT_EQ(thanked, "Thank you, the sysop will look.");
  // The list screen comes back and the selection stays.
  EXPECT_GT(host.Find("ShowScreen LIST.ANS", host.Find("ReportEntry 2 Beta 1 no answer all week")), 0);
  EXPECT_EQ(file(), Entries({"Alpha", "Beta", "Gamma"}));
}

struct AnswerCase {
  const char* name;
  int16_t result;
  const char* told;
  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class ReportAnswers : public ReportTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ReportAnswers, TheCallerIsToldHowItWent) {
  const AnswerCase& c = GetParam();
  host.ReportAnswer(c.result);
  std::string told;
  host.Keys("r", "3").KeepInput().Keys("x", kQuit);
  host.At("GetKey", 2, [&] { told = host.Text(22, 20, static_cast<int>(std::string(c.told).size())); });
  host.Run();
  EXPECT_EQ(told, c.told);
  ASSERT_EQ(host.Reports().size(), 1u);
  EXPECT_EQ(host.Reports()[0].text, "");
}

INSTANTIATE_TEST_SUITE_P(
    Results, ReportAnswers,
    ::testing::Values(AnswerCase{"Stored", kReportStored, "Thank you, the sysop will look."},
                      AnswerCase{"AlreadyOpen", kReportAlreadyOpen, "You reported this board already."},
                      AnswerCase{"TooMany", kReportTooMany, "No more reports today, thank you."},
                      AnswerCase{"Failed", kReportFailed, "The report could not be kept."}),
    [](const auto& info) { return std::string(info.param.name); });

// A status line near the left edge (the sample board's column 6) leaves more
// room to the screen's edge than one run of blanks clears: the line typed is
// cut so that it can be blanked again whole, and the thanks stand alone.
TEST_F(ReportTest, ALongLineIsBlankedAgainWhole) {
  host.Setting("Status_X", "6");
  std::string thanked;
  host.Keys("r", "3").Inputs({std::string(79, 'x')}).Keys("x", kQuit);
  host.At("GetKey", 2, [&] { thanked = host.Text(22, 6, 75); });
  host.Run();
  ASSERT_EQ(host.Reports().size(), 1u);
  EXPECT_EQ(host.Reports()[0].text, std::string(60, 'x'));
  const std::string thanks = "Thank you, the sysop will look.";
  EXPECT_EQ(thanked, thanks + std::string(75 - thanks.size(), ' '));
}

// Esc at the question or in the text gives up: nothing reaches the host.
TEST_F(ReportTest, EscGivesUpAtEitherStep) {
  host.Keys("r", "\x1b").Empty(400).Keys("r", "2").EscInput().Keys(kQuit);
  host.Run();
  EXPECT_TRUE(host.Reports().empty());
  EXPECT_EQ(host.Count("ReportEntry"), 0);
}

// A board without Report_Level takes no reports: R does nothing at all. A
// caller below it is refused as for a delete.
TEST_F(ReportTest, OffWithoutTheLevelAndRefusedBelowIt) {
  TestHost off;
  off.Settings(test_host::kBoardSettings).AccessLevel(100);
  off.File(kEntryFile) = file();
  off.Keys("r", kQuit);
  off.Run();
  EXPECT_EQ(off.Count("ReportEntry"), 0);
  EXPECT_EQ(off.Count("GetKey"), 0);

  host.Setting("Report_Level", "200");
  std::string refused;
  host.Keys("r", "x", kQuit);
  host.At("GetKey", 1, [&] { refused = StatusLine(); });
  host.Run();
  EXPECT_EQ(refused, "You haven't got permission to do that..");
  EXPECT_TRUE(host.Reports().empty());
}

}  // namespace
}  // namespace plugin_test
