// The entry file: opening, counting the live entries, and deletion.
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"

namespace plugin_test {
namespace {

using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Counting
// ---------------------------------------------------------------------------

struct CountCase {
  const char* name;
  std::string file;
  int failed_read;  // the nth read of the count fails; 0: none
  int16_t count;
  // gtest shows the case by its name rather than as raw bytes.
  friend void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }
};

std::string Repeat(const std::string& record, int times) {
  std::string file;
  for (int i = 0; i < times; ++i) file += record;
  return file;
}

class EntryCounting : public ::testing::TestWithParam<CountCase> {};

TEST_P(EntryCounting, CountsTheLiveRunFromTheStart) {
  const CountCase& c = GetParam();
  TestHost host;
  host.File(kEntryFile) = c.file;
  if (c.failed_read > 0) host.Fail(Op::Read, c.failed_read);
  host.Call([] {
    ResetEntryStore();
    OpenEntryFile();
    EntryCounter();
  });
  EXPECT_EQ(EntryCount, c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Store, EntryCounting,
    ::testing::Values(
        CountCase{"EmptyFile", "", 0, 0},
        CountCase{"TrailingPieceIgnored", Record({"A"}) + std::string(60, 'x'), 0, 1},
        CountCase{"StopsAtFirstBlank", Entries({"A", "", "C"}), 0, 1},
        CountCase{"EmptyNameIsBlankWhateverElseItHolds", Record({"", "Skizzo", "123"}), 0, 0},
        CountCase{"FiftyOneRecords", Repeat(Record({"X"}), 51), 0, 51},
        // 33,280 bytes: in 16 bits its length would read as negative.
        CountCase{"FiftyTwoRecords", Repeat(Record({"X"}), 52), 0, 52},
        CountCase{"ThousandRecords", Repeat(Record({"X"}), 1000), 0, 1000},
        CountCase{"FailedReadEndsTheCount", Entries({"A", "B", "C", "D"}), 3, 2}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return info.param.name; });

TEST(EntryCounting, MissingFileIsCreatedAndCountsZero) {
  TestHost host;
  host.Call([] {
    ResetEntryStore();
    OpenEntryFile();
    EntryCounter();
  });
  EXPECT_TRUE(host.HasFile(kEntryFile));
  EXPECT_EQ(EntryCount, 0);
}

TEST(EntryCounting, NoFileCountsZeroWithoutTouchingAFile) {
  TestHost host;
  host.Fail(Op::Open, 1, 2);
  host.Call([] {
    ResetEntryStore();
    OpenEntryFile();
    EntryCounter();
  });
  EXPECT_EQ(EntryFile, nullptr);
  EXPECT_EQ(EntryCount, 0);
  EXPECT_EQ(host.Count("SeekFile"), 0);
}

TEST(EntryCounting, CountStopsAtCapacity) {
  TestHost host;
  host.File(kEntryFile) = Repeat(Record({"X"}), kEntryCapacity + 2);
  host.Call([] {
    ResetEntryStore();
    OpenEntryFile();
    EntryCounter();
  });
  EXPECT_EQ(EntryCount, kEntryCapacity);
}

TEST(EntryCounting, BringsTheSelectionIntoRange) {
  struct Case {
    int16_t before;
    std::string file;
    int16_t after;
  };
  for (const Case& c : {Case{0, Entries({"A", "B"}), 1}, Case{9, Entries({"A", "B", "C"}), 3},
                        Case{2, Entries({"A", "B", "C"}), 2}, Case{0, "", 0}, Case{5, "", 5}}) {
    TestHost host;
    host.File(kEntryFile) = c.file;
    int16_t after = 0;
    host.Call([&] {
      ResetEntryStore();
      OpenEntryFile();
      EntryCounter();
      after = SelectionInRange(c.before);
    });
    EXPECT_EQ(after, c.after) << "from " << c.before;
  }
}

// ---------------------------------------------------------------------------
// Deletion
// ---------------------------------------------------------------------------

TEST_F(PluginTest, DeleteMovesTheFollowingEntriesUpAndBlanksTheLastSlot) {
  file() = Entries({"A", "B", "C", "D"});
  host.Keys("2", "d");
  host.Run();
  EXPECT_EQ(Names(file()), (Strings{"A", "C", "D", ""}));
  EXPECT_EQ(file().size(), 4 * 640u);
  EXPECT_EQ(file().substr(3 * 640), std::string(640, '\0'));
  EXPECT_EQ(WindowName(0), "D");  // the selection stands on the old count - 1
}

TEST_F(PluginTest, DeleteOfTheLastEntryMovesNothing) {
  file() = Entries({"A", "B", "C"});
  host.Keys(Key::End, "D");
  host.Run();
  EXPECT_EQ(Names(file()), (Strings{"A", "B", ""}));
  EXPECT_EQ(host.Count("WriteFile"), 1);
  EXPECT_EQ(host.Count("WriteFile 640 1 at 1280"), 1);
  EXPECT_EQ(WindowName(0), "B");
}

TEST_F(PluginTest, DeleteOfTheOnlyEntryLeavesAnEmptyList) {
  file() = Entries({"A"});
  host.Keys("\x04", "\r", "d");
  host.Run();
  EXPECT_EQ(Names(file()), (Strings{""}));
  // An empty list: Enter and delete do nothing any more.
  EXPECT_EQ(host.Count("ShowScreen listinfo.ans"), 0);
  EXPECT_EQ(host.Count("CheckAccess"), 1);
}

TEST_F(PluginTest, DeleteOfTheFirstOfFiftyOne) {
  for (int i = 1; i <= 51; ++i) file() += Record({"E" + std::to_string(i)});
  host.Keys("d");
  host.Run();
  const Strings names = Names(file());
  ASSERT_EQ(names.size(), 51u);
  EXPECT_EQ(names[0], "E2");
  EXPECT_EQ(names[49], "E51");
  EXPECT_EQ(names[50], "");
  EXPECT_EQ(host.Count("WriteFile"), 51);  // 50 moves and the blank
  EXPECT_EQ(WindowName(0), "E51");         // entry 50 of 50
}

TEST_F(PluginTest, EntriesPastSixteenBitOffsetsAreShownAndDeleted) {
  // Entry 120 lies at byte 76,160, beyond what 16 bits can address.
  for (int i = 1; i <= 120; ++i) file() += Record({"E" + std::to_string(i)});
  host.Keys(Key::End, "\r", "d");
  host.Run();
  EXPECT_EQ(host.Count("Print E120"), 3);  // the detail screen's three steps
  const Strings names = Names(file());
  ASSERT_EQ(names.size(), 120u);
  EXPECT_EQ(names[118], "E119");
  EXPECT_EQ(names[119], "");
  EXPECT_EQ(names[0], "E1");
  EXPECT_EQ(WindowName(0), "E119");
}

TEST_F(PluginTest, DeleteMovesRecordsWhole) {
  std::string b = Record({"B", "skizzo"});
  b[2] = 'j';  // bytes after the Name's zero
  b[79] = 'k';
  file() = Record({"A"}) + b;
  host.Keys("d");
  host.Run();
  EXPECT_EQ(file().substr(0, 640), b);
  EXPECT_EQ(file().substr(640), std::string(640, '\0'));
}

struct DeleteFailureCase {
  const char* name;
  Op op;
  // Counted from the delete key: the fresh count (a seek to the end, then a
  // seek and a read per entry) and the check of the selected record (a seek
  // and a read) come before the first move.
  int nth;
  const char* message;
  Strings names;
  // gtest shows the case by its name rather than as raw bytes.
  friend void PrintTo(const DeleteFailureCase& c, std::ostream* os) { *os << c.name; }
};

class DeleteFailures : public PluginTest, public ::testing::WithParamInterface<DeleteFailureCase> {};

TEST_P(DeleteFailures, ReportStopAndLoseNoEntry) {
  const DeleteFailureCase& c = GetParam();
  file() = Entries({"A", "B", "C", "D"});
  host.Keys("2", "d").Do([&] { host.Fail(c.op, c.nth); }).Keys("x");
  host.Run();
  const int message = host.Find(std::string("Print ") + c.message);
  ASSERT_NE(message, -1);
  EXPECT_EQ(host.Trace()[message + 1], "GetKey -> 0x78");
  EXPECT_EQ(host.Trace()[message - 1], "LockFile 0");  // no key awaited under the lock
  // Then the window is cleared (ten rows of 70 blanks) and drawn again.
  EXPECT_EQ(host.Trace()[message + 3], "Print " + std::string(70, ' '));
  EXPECT_EQ(Names(file()), c.names);
  EXPECT_EQ(file().size(), 4 * 640u);
  // Nothing written after the failure.
  EXPECT_EQ(host.Find("WriteFile 640 1 at 1920 -> 1", message), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Store, DeleteFailures,
    ::testing::Values(
        // The second move (D into slot 3) fails; C already stands in slot 2.
        DeleteFailureCase{"SeekFails", Op::Seek, 9, "ERROR MOVING POINTER", {"A", "C", "C", "D"}},
        DeleteFailureCase{"ReadFails", Op::Read, 7, "READING FAILURE", {"A", "C", "C", "D"}},
        DeleteFailureCase{"WriteFails", Op::Write, 2, "WRITING FAILURE!!!", {"A", "C", "C", "D"}},
        DeleteFailureCase{"FirstReadFails", Op::Read, 6, "READING FAILURE", {"A", "B", "C", "D"}},
        // Seeks from the delete key: 1-5 the count, 6 the check, then two
        // per move (7-8, 9-10), 11 the blanking's.
        DeleteFailureCase{"SeekBeforeAWriteFails", Op::Seek, 10, "ERROR MOVING POINTER", {"A", "C", "C", "D"}},
        DeleteFailureCase{"BlankingSeekFails", Op::Seek, 11, "ERROR MOVING POINTER", {"A", "C", "D", "D"}},
        DeleteFailureCase{"BlankingWriteFails", Op::Write, 3, "WRITING FAILURE!!!", {"A", "C", "D", "D"}},
        DeleteFailureCase{"FreshCountFails", Op::Read, 2, "READING FAILURE", {"A", "B", "C", "D"}}),
    [](const ::testing::TestParamInfo<DeleteFailureCase>& info) { return info.param.name; });

TEST_F(PluginTest, DeleteOfTheFirstOfThreeWithAFailedSeekBeforeItsWriteKeepsEveryEntry) {
  file() = Entries({"A", "B", "C"});
  // Seeks from the delete key: 1-4 the count, 5 the check, 6 to B, 7 to
  // B's new slot.
  host.Keys("d").Do([&] { host.Fail(Op::Seek, 7); }).Keys("x");
  host.Run();
  EXPECT_NE(host.Find("Print ERROR MOVING POINTER"), -1);
  EXPECT_EQ(Names(file()), (Strings{"A", "B", "C"}));
}

// The deletion compares the file with the entry the caller selected, also
// when the window showed no row for it.
struct NoRowCase {
  const char* name;
  const char* view_lines;
  int failed_read;  // the nth read after the Down key fails; 0: none
  friend void PrintTo(const NoRowCase& c, std::ostream* os) { *os << c.name; }
};

class DeleteWithoutARowShown : public PluginTest, public ::testing::WithParamInterface<NoRowCase> {};

TEST_P(DeleteWithoutARowShown, DeletesTheSelectedEntry) {
  const NoRowCase& c = GetParam();
  file() = Entries({"A", "B", "C"});
  host.Setting("View_Lines", c.view_lines);
  host.Keys("2");
  if (c.failed_read > 0) host.Do([&] { host.Fail(Op::Read, c.failed_read); });
  host.Keys("d");
  host.Run();
  EXPECT_EQ(Names(file()), (Strings{"A", "C", ""}));
  EXPECT_EQ(host.Count("Print READING FAILURE"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Store, DeleteWithoutARowShown,
    ::testing::Values(NoRowCase{"NoWindowRows", "0", 0}, NoRowCase{"EmptyWindowSetting", "", 0},
                      // The next pass's draw reads B for its first row.
                      NoRowCase{"FirstRowReadFailed", "10", 1}),
    [](const ::testing::TestParamInfo<NoRowCase>& info) { return info.param.name; });

TEST_F(PluginTest, DeleteWithoutARowShownRefusesAnEntryChangedBeforeTheLock) {
  file() = Entries({"A", "B", "C"});
  host.Setting("View_Lines", "0");
  // Right after the deletion has read the selected B, another node deletes A.
  host.Keys("2", "d").Do([&] {
    host.At("ReadFile", 1, [&] {
      host.OtherNode(kEntryFile, [](std::string& f) { f = Entries({"B", "C", ""}); });
    });
  });
  host.Run();
  EXPECT_EQ(Names(file()), (Strings{"B", "C", ""}));
  EXPECT_EQ(host.Count("WriteFile"), 0);
}

TEST_F(PluginTest, DeleteWithoutARowShownReportsAFailedReadOfTheSelection) {
  file() = Entries({"A", "B"});
  host.Setting("View_Lines", "0");
  host.Keys("d").Do([&] { host.Fail(Op::Read, 1); }).Keys("x");
  host.Run();
  const int message = host.Find("Print READING FAILURE");
  ASSERT_NE(message, -1);
  EXPECT_EQ(host.Trace()[message + 1], "GetKey -> 0x78");
  EXPECT_EQ(host.Count("LockFile"), 0);
  EXPECT_EQ(Names(file()), (Strings{"A", "B"}));
}

TEST(DeleteEntry, OutsideTheListDoesNothing) {
  for (int16_t selected : {int16_t{0}, int16_t{-1}, int16_t{4}}) {
    TestHost host;
    host.File(kEntryFile) = Entries({"A", "B", "C"});
    host.Call([&] {
      ResetEntryStore();
      OpenEntryFile();
      EntryCounter();
      EXPECT_EQ(DeleteEntry(selected), selected);
    });
    EXPECT_EQ(Names(host.File(kEntryFile)), (Strings{"A", "B", "C"})) << selected;
    EXPECT_EQ(host.Count("WriteFile"), 0);
    EXPECT_EQ(host.Count("GotoXY"), 0);
  }
}

}  // namespace
}  // namespace plugin_test
