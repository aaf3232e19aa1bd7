// What the board's checks found, shown to a caller by the real zelto on a
// board that turns it on: a mark per row that follows its entry, and the
// finding in words on the entry in full, read from zelto.chk as the check
// writes it.
#include <ctime>
#include <string>
#include <vector>

#include "board/check_results.h"
#include "e2e/zelto_session.h"

namespace e2e {
namespace {

std::vector<Entry> Addressed() {
  std::vector<Entry> entries = TenEntries();
  entries[0][kNumber] = "alpha.example.org";
  entries[1][kNumber] = "bravo.example.org:2323";
  entries[2][kNumber] = "telnet://charlie.example.org";
  return entries;
}

class EntryStatus : public E2e {
 protected:
  void SetUp() override {
    std::string dat;
    for (const Entry& entry : Addressed()) dat += Record(entry);
    board->Write("zelto.dat", dat);
    before = dat;
    const int64_t now = std::time(nullptr);
    zelto::board::CheckResults results;
    results.Record("alpha.example.org:23", now - 3 * 86400, true, "answered", "");
    results.Record("alpha.example.org:23", now - 2 * 86400, false, "refused", "");
    results.Record("alpha.example.org:23", now - 86400, true, "answered", "");
    results.Record("bravo.example.org:2323", now - 60 * 86400, true, "answered", "");
    results.Record("bravo.example.org:2323", now - 40 * 86400, false, "timeout", "");
    results.Record("bravo.example.org:2323", now - 86400, false, "timeout", "");
    results.Record("charlie.example.org:23", now - 86400, false, "refused", "");
    board->Write("zelto.chk", zelto::board::FormatCheckResults(results));
    day_ = zelto::board::FormatUtc(now - 40 * 86400).substr(0, 10);
  }
  std::string Mark(int row) const { return term->CellAt(list->x, list->y + row).text; }
  std::string day_;
};

TEST_F(EntryStatus, MarksFollowTheirEntriesAndTheEntryInFullSaysWhatTheChecksFound) {
  board->SetSetting("Show_Status", "1");
  ASSERT_TRUE(StartOnList());
  EXPECT_EQ(Mark(0), "\u221A");  // answered at the last check
  EXPECT_EQ(Mark(1), "\u2593");  // gone for more than a month
  EXPECT_EQ(Mark(2), "\u00B7");  // never answered
  EXPECT_EQ(Mark(3), " ");       // a phone number: never checked
  EXPECT_EQ(list->NameOn(0), "Alpha");
  // The name keeps its column: the mark stands in the cell before it.
  EXPECT_EQ(term->Text(list->x + 1, list->y, 5), "Alpha");

  term->Type(key::kDown);
  ASSERT_TRUE(list->WaitSelected("Bravo"));
  EXPECT_EQ(Mark(0), "\u2593");
  EXPECT_EQ(Mark(1), "\u00B7");

  term->Type(key::kEnter);
  ASSERT_TRUE(term->WaitForText("not answering since " + day_));
  term->Type(key::kEnter);
  ASSERT_TRUE(list->WaitShown("Bravo"));
  term->Type(key::kEsc);
  ASSERT_TRUE(term->WaitForText(kFarewell));
  EXPECT_EQ(term->WaitExit(), Exited(0));
  EXPECT_TRUE(EntryFileUnchanged());
}

TEST_F(EntryStatus, ABoardThatLeavesItOutShowsNoMark) {
  ASSERT_TRUE(StartOnList());
  for (int row = 0; row < 4; ++row) EXPECT_EQ(Mark(row), " ") << row;
  term->Type(key::kEnter);
  ASSERT_TRUE(term->WaitForText(kDetailTitle));
  term->WaitForQuiet(std::chrono::milliseconds(300));
  EXPECT_FALSE(term->Contains("answered"));
  term->Type(key::kEsc);
}

}  // namespace
}  // namespace e2e
