// What the board's checks found, on the list and on the entry in full, where
// the board turns it on.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"

namespace plugin_test {
namespace {

class EntryStatusTest : public PluginTest {
 protected:
  void SetUp() override {
    file() = Entries({"Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta"});
    host.EntryStatus("Alpha", kStatusAnswered, "answered 58 of the last 60 checks \xFA last 2026-12-02")
        .EntryStatus("Beta", kStatusFailingDays, "not answering since 2026-12-01")
        .EntryStatus("Gamma", kStatusFailingWeeks, "not answering since 2026-11-10")
        .EntryStatus("Delta", kStatusFailingLong, "not answering since 2025-01-01")
        .EntryStatus("Epsilon", kStatusNeverAnswered, "never answered \xFA checked since 2026-11-01");
  }
};

// The first trace line from from on that starts with prefix, or -1.
int FindStart(const TestHost& host, std::string_view prefix, int from = 0) {
  for (int i = std::max(from, 0); i < static_cast<int>(host.Trace().size()); ++i)
    if (host.Trace()[i].rfind(prefix, 0) == 0) return i;
  return -1;
}

TEST_F(EntryStatusTest, EachFindingHasItsMarkInTheCellBeforeTheName) {
  host.Setting("Show_Status", "1");
  std::vector<std::string> rows;
  std::vector<int> colours;
  host.Do([&] {
    for (int r = 0; r < 6; ++r) {
      rows.push_back(host.Text(kWindowRow + r, kWindowColumn, 25));
      colours.push_back(host.Colour(kWindowRow + r, kWindowColumn));
    }
  });
  host.Keys(kQuit);
  host.Run();
  ASSERT_EQ(rows.size(), 6u);
  // Each mark stands where the blank before the name stood, in the row's
  // colour; the name and every column after it stay where they were.
  const std::vector<std::string> expected = {"\xFB" "Alpha", "\xB0" "Beta", "\xB1" "Gamma",
                                             "\xB2" "Delta", "\xFA" "Epsilon", " Zeta"};
  for (size_t r = 0; r < rows.size(); ++r) {
    EXPECT_EQ(rows[r], expected[r] + std::string(25 - expected[r].size(), ' ')) << "row " << r;
    EXPECT_EQ(colours[r], r == 0 ? kHighColour : kLowColour) << "row " << r;
  }
}

// A board that does not turn the findings on draws as it always did and
// never asks for them; a value other than 1 is off too.
TEST_F(EntryStatusTest, OffUnlessOne) {
  for (const char* value : {"", "0", "2", "x"}) {
    TestHost plain;
    plain.Settings(test_host::kBoardSettings).AccessLevel(100);
    plain.File(kEntryFile) = file();
    TestHost marked;
    marked.Settings(test_host::kBoardSettings).AccessLevel(100);
    marked.File(kEntryFile) = file();
    marked.EntryStatus("Alpha", kStatusAnswered, "answered");
    if (*value != 0) marked.Setting("Show_Status", value);
    for (TestHost* h : {&plain, &marked}) h->Keys("2", "\r", "3", "\x11");
    plain.Run();
    marked.Run();
    EXPECT_EQ(marked.Count("EntryStatus"), 0) << value;
    std::vector<std::string> a = plain.Trace(), b = marked.Trace();
    a.erase(std::remove_if(a.begin(), a.end(), [](const std::string& l) { return l.rfind("ReadSetting", 0) == 0; }), a.end());
    b.erase(std::remove_if(b.begin(), b.end(), [](const std::string& l) { return l.rfind("ReadSetting", 0) == 0; }), b.end());
    EXPECT_EQ(a, b) << value;
  }
}

struct LineCase {
  const char* name;
  const char* check_x;
  const char* check_y;
  int column, row;
  friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

class EntryStatusLine : public EntryStatusTest, public ::testing::WithParamInterface<LineCase> {};

// The entry in full tells the finding in words once its fields are in,
// before the wait for Enter: where the board's screen keeps a place, else on
// the status line, in Status_Color.
TEST_P(EntryStatusLine, StandsBelowTheFields) {
  const LineCase& c = GetParam();
  host.Setting("Show_Status", "1");
  if (*c.check_x != 0) host.Setting("Check_X", c.check_x);
  if (*c.check_y != 0) host.Setting("Check_Y", c.check_y);
  host.Keys("\r", "\x11");
  std::string shown;
  int colour = -1;
  host.At("RunFunction 60", 1, [&] {
    shown = host.Text(c.row, c.column, 51);
    colour = host.Colour(c.row, c.column);
  });
  host.Run();
  EXPECT_EQ(shown, "answered 58 of the last 60 checks \xFA last 2026-12-02");
  EXPECT_EQ(colour, 14);
  const int line = FindStart(host, "Print answered");
  EXPECT_GT(line, FindStart(host, "Print Alpha", host.Find("ShowScreen listinfo.ans")));
  EXPECT_LT(line, FindStart(host, "RunFunction 60"));
}

INSTANTIATE_TEST_SUITE_P(Places, EntryStatusLine,
                         ::testing::Values(LineCase{"OnTheStatusLine", "", "", 20, 22},
                                           LineCase{"AtThePlaceTheScreenKeeps", "3", "16", 3, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EntryStatusTest, LineIsCutAtTheRightEdgeAndNoneForAnEntryNeverChecked) {
  host.Setting("Show_Status", "1").Setting("Check_X", "60").Setting("Check_Y", "16");
  host.Keys("\r", "\x11");
  std::string row16;
  host.At("RunFunction 60", 1, [&] { row16 = host.Text(16, 60, 21); });
  host.Run();
  EXPECT_EQ(row16, "answered 58 of the la");

  TestHost unchecked;
  unchecked.Settings(test_host::kBoardSettings).AccessLevel(100).Setting("Show_Status", "1");
  unchecked.File(kEntryFile) = Entries({"Zeta"});
  unchecked.Keys("\r", "\x11");
  unchecked.Run();
  const int from = unchecked.Find("ShowScreen listinfo.ans");
  const int to = FindStart(unchecked, "RunFunction 60", from);
  ASSERT_GT(to, from);
  for (int i = from; i < to; ++i) EXPECT_NE(unchecked.Trace()[i].rfind("SetColour 14", 0), 0u) << unchecked.Trace()[i];
}

}  // namespace
}  // namespace plugin_test
