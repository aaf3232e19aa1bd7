// Reports with the real zelto: a DOOR32.SYS caller tells the sysop an entry
// is wrong with R, and the sysop reads, closes and acts on it with the
// commands; the list itself never changes by a report.
#include <fstream>
#include <string>
#include <vector>

#include "e2e/sysop_run.h"
#include "e2e/zelto_session.h"

namespace e2e {
namespace {

constexpr const char* kWhatIsWrong = "Wrong? 1 gone, 2 wrong details, 3 other";

class Reports : public E2e {
 protected:
  void SetUp() override {
    board->SetSetting("Report_Level", "10");
    drop_ = board->Dir().parent_path() / (board->Dir().filename().string() + "-door32.sys");
    std::ofstream(drop_, std::ios::binary) << StdioDoor32Sys("Mara", 20);
  }
  void TearDown() override { fs::remove(drop_); }

  // Reports Bravo as gone with text, and is told told.
  ::testing::AssertionResult ReportBravo(const std::string& text, const std::string& told) {
    const int sx = board->Setting("Status_X"), sy = board->Setting("Status_Y");
    term->Type(key::kDown);
    if (auto selected = list->WaitSelected("Bravo"); !selected) return selected;
    term->Type("r");
    if (auto asked = term->WaitForTextAt(sx, sy, kWhatIsWrong); !asked) return asked;
    term->Type("1");
    if (auto more = term->WaitForTextAt(sx, sy, "Say more: "); !more) return more;
    term->Type(text + "\r");
    if (auto answer = term->WaitForTextAt(sx, sy, told); !answer) return answer;
    term->Type("x");
    return list->WaitShown("Bravo");
  }
  void Leave() {
    term->Type(key::kEsc);
    ASSERT_TRUE(term->WaitForText(kFarewell));
    EXPECT_EQ(term->WaitExit(), Exited(0));
  }

  fs::path drop_;
};

TEST_F(Reports, ACallerReportsAnEntryAndTheSysopClosesItByDeletingTheEntry) {
  ASSERT_TRUE(StartOnList({"--dropfile", drop_.string()}));
  ASSERT_TRUE(ReportBravo("dead since May", "Thank you, the sysop will look."));
  term->Type(key::kUp);
  ASSERT_TRUE(list->WaitSelected("Alpha"));
  ASSERT_TRUE(ReportBravo("", "You reported this board already."));
  Leave();
  EXPECT_TRUE(EntryFileUnchanged());

  const Captured listed = RunCommand(*board, {"reports", "--json"});
  ASSERT_TRUE(Succeeded(listed));
  const nlohmann::json reports = nlohmann::json::parse(listed.out);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["entry"], 2);
  EXPECT_EQ(reports[0]["name"], "Bravo");
  EXPECT_EQ(reports[0]["kind"], "gone");
  EXPECT_EQ(reports[0]["text"], "dead since May");
  EXPECT_EQ(reports[0]["who"], "Mara");
  EXPECT_EQ(reports[0]["open"], true);
  const std::string id = reports[0]["id"];

  const Captured shown = RunCommand(*board, {"show", "2"});
  ASSERT_TRUE(Succeeded(shown));
  EXPECT_NE(shown.out.find("reported  "), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("by Mara: gone, dead since May (report " + id + ")"), std::string::npos) << shown.out;

  const Captured page = RunCommand(*board, {"export", "--format", "html", "--reported"});
  ASSERT_TRUE(Succeeded(page));
  EXPECT_NE(page.out.find("Bravo<span class=rep>reported</span>"), std::string::npos);
  EXPECT_EQ(page.out.find("Alpha<span class=rep>"), std::string::npos);

  const Captured deleted = RunCommand(*board, {"delete", "2"});
  ASSERT_TRUE(Succeeded(deleted));
  EXPECT_NE(deleted.out.find("1 report of it closed"), std::string::npos) << deleted.out;
  const Captured open = RunCommand(*board, {"reports"});
  ASSERT_TRUE(Succeeded(open));
  EXPECT_EQ(open.out, "no open reports\n");
  const Captured all = RunCommand(*board, {"reports", "--all"});
  ASSERT_TRUE(Succeeded(all));
  EXPECT_NE(all.out.find("no longer listed: Bravo"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find(": deleted"), std::string::npos) << all.out;
}

TEST_F(Reports, TheSysopClosesAReportWithANote) {
  ASSERT_TRUE(StartOnList({"--dropfile", drop_.string()}));
  ASSERT_TRUE(ReportBravo("", "Thank you, the sysop will look."));
  Leave();
  const nlohmann::json reports = nlohmann::json::parse(RunCommand(*board, {"reports", "--json"}).out);
  ASSERT_EQ(reports.size(), 1u);
  const std::string id = reports[0]["id"];
  // The entry as the list holds it now, and as reported once it changed.
  ASSERT_TRUE(Succeeded(RunCommand(*board, {"edit", "2", "--name", "Bravo Mended"})));
  const Captured listed = RunCommand(*board, {"reports"});
  ASSERT_TRUE(Succeeded(listed));
  const std::string number = reports[0]["number"];
  EXPECT_NE(listed.out.find("  entry 2: Bravo Mended (" + number + "), reported as Bravo (" + number + ")\n"),
            std::string::npos)
      << listed.out;
  ASSERT_TRUE(Succeeded(RunCommand(*board, {"edit", "2", "--name", "Bravo"})));
  const Captured closed = RunCommand(*board, {"reports", "--close", id, "--note", "called it, it answers"});
  ASSERT_TRUE(Succeeded(closed));
  EXPECT_EQ(closed.out, "closed report " + id + "\n");
  EXPECT_EQ(RunCommand(*board, {"reports"}).out, "no open reports\n");
  const Captured again = RunCommand(*board, {"reports", "--close", id});
  EXPECT_EQ(again.status, Exited(1));
  EXPECT_NE(again.err.find("closed already"), std::string::npos);
  const Captured none = RunCommand(*board, {"reports", "--close", "0123456789abcdef"});
  EXPECT_EQ(none.status, Exited(1));
  EXPECT_NE(none.err.find("no such report"), std::string::npos);
  // The caller may report it again once the sysop closed it.
  ASSERT_TRUE(StartOnList({"--dropfile", drop_.string()}));
  ASSERT_TRUE(ReportBravo("", "Thank you, the sysop will look."));
  Leave();
}

}  // namespace
}  // namespace e2e
