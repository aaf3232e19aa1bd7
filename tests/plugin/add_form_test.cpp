// The add-entry form, reached with an add key from the list.
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"

namespace plugin_test {
namespace {

using Strings = std::vector<std::string>;

class AddFormTest : public PluginTest {
 protected:
  // Confirms the form and types the eight fields in the form's order:
  // Name, Skizzo, Number, Nodes, Speed, HDSize, Comment1, Comment2.
  void TypeEntry(const std::string& name, const char* confirm = "Y") {
    host.Keys("a", confirm).Inputs({name, "Skz", "Num", "Nod", "Spd", "HD", "C1", "C2"});
  }
  std::string Result() const { return host.Text(22, 40, 5); }
};

TEST_F(AddFormTest, StoresTheRecordBehindTheCountedEntries) {
  file() = Entries({"A", "B"});
  TypeEntry("New");
  host.Keys(Key::End);
  host.Run();
  EXPECT_EQ(Names(file()), (Strings{"A", "B", "New"}));
  const Strings fields = {"New", "Skz", "Num", "HD", "Nod", "Spd", "C1", "C2"};
  for (int f = 0; f < 8; ++f) EXPECT_EQ(test_host::Field(file(), 3, f), fields[f]) << f;
  EXPECT_EQ(host.Count("WriteFile 640 1 at 1280 -> 1"), 1);
  EXPECT_EQ(WindowName(0), "New");  // the recount shows it
  // Back on the list screen the add recounts (a seek to the end) before it
  // draws (a seek to entry 1).
  const int back = host.Find("ShowScreen list.ans");
  ASSERT_NE(back, -1);
  EXPECT_LT(host.Find("SeekFile 0 2", back), host.Find("SeekFile 0 0", back));
}

TEST_F(AddFormTest, AsksTheFieldsAtTheirPlacesInTheFormsOrderAndShowsOk) {
  TypeEntry("New");
  std::string status_line;
  int status_colour = 0;
  host.At("Print Ok", 1, [&] {
    status_line = host.Text(22, 20, 23);
    status_colour = host.Colour(22, 40);
  });
  host.Run();
  const int shown = host.Find("ShowScreen zeltodd.ans");
  ASSERT_NE(shown, -1);
  const Strings expected = {
      "GotoXY 40 3",  "GetKey -> 0x59",
      "GotoXY 20 5",  "InputField 24 0 shown=",
      "GotoXY 20 6",  "InputField 24 0 shown=",
      "GotoXY 20 7",  "InputField 19 0 shown=",
      "GotoXY 20 9",  "InputField 5 0 shown=",
      "GotoXY 20 10", "InputField 10 0 shown=",
      "GotoXY 20 8",  "InputField 10 0 shown=",
      "GotoXY 20 11", "InputField 50 0 shown=",
      "GotoXY 20 12", "InputField 50 0 shown=",
      "GotoXY 20 22", "SetColour 14", "Print  Saving information .. ",
      "LockFile 1", "SeekFile 0 2", "TellFile -> 0",  // counted afresh: empty
      "SeekFile 0 0", "WriteFile 640 1 at 0 -> 1", "JournalChange add 1", "LockFile 0",
      "GotoXY 40 22", "Print Ok"};
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(host.Trace()[shown + 1 + i], expected[i]) << i;
  EXPECT_EQ(status_line, " Saving information Ok ");
  EXPECT_EQ(status_colour, 14);
}

TEST_F(AddFormTest, OnlyYesConfirms) {
  for (const char* key : {"y", "Y"}) {
    TestHost h;
    h.Settings(test_host::kBoardSettings).AccessLevel(20).File(kEntryFile) = "";
    h.Keys("a", key).Inputs({"N", "", "", "", "", "", "", ""});
    h.Run();
    EXPECT_EQ(Names(h.File(kEntryFile)), (Strings{"N"})) << key;
  }
  for (const char* key : {"N", "n", "\r", "\x1b", "z"}) {
    TestHost h;
    h.Settings(test_host::kBoardSettings).AccessLevel(20).File(kEntryFile) = "";
    h.Keys("a", key).Inputs({"N", "", "", "", "", "", "", ""});
    h.Run();
    EXPECT_EQ(h.Count("InputField"), 0) << int(key[0]);
    EXPECT_EQ(h.File(kEntryFile), "");
    EXPECT_EQ(h.Count("Print  Saving"), 0);
  }
}

TEST_F(AddFormTest, EmptyNameFailsAndWaitsForAKey) {
  file() = Entries({"A"});
  host.Keys("a", "Y").Inputs({"", "", "", "", "", "", "", ""}).Keys("x");
  host.Run();
  EXPECT_EQ(Names(file()), (Strings{"A"}));
  EXPECT_EQ(host.Count("WriteFile"), 0);
  const int fail = host.Find("Print Fail!");
  ASSERT_NE(fail, -1);
  EXPECT_EQ(host.Trace()[fail - 1], "GotoXY 40 22");
  EXPECT_EQ(host.Trace()[fail + 1], "GetKey -> 0x78");
}

TEST_F(AddFormTest, FillsTheSlotADeletionFreed) {
  file() = Entries({"A", "B", "C"});
  host.Keys("d");
  TypeEntry("New");
  host.Run();
  EXPECT_EQ(Names(file()), (Strings{"B", "C", "New"}));
}

TEST_F(AddFormTest, ReplacesAnEmptyNameRecordAndKeepsThoseBehind) {
  file() = Entries({"A", "", "Hidden"});
  TypeEntry("New");
  host.Run();
  EXPECT_EQ(Names(file()), (Strings{"A", "New", "Hidden"}));
}

TEST_F(AddFormTest, TheRecordIsWrittenWholeWithNothingOfTheEntryReadLast) {
  // Inputs write only their text into a buffer that held the entry read
  // last: what lay past each zero is zeros in the record stored.
  file() = Record({"Alpha", "", "", "", "", "", "", "LongComment"});
  TypeEntry("New");
  host.Run();
  EXPECT_EQ(test_host::Field(file(), 2, 7), "C2");
  EXPECT_EQ(file().substr(640, 640), Record({"New", "Skz", "Num", "HD", "Nod", "Spd", "C1", "C2"}));
}

TEST_F(AddFormTest, SizeAboveTheFieldsRoomIsHeldToSeventyNine) {
  host.Setting("Size_Name", "200").Setting("Size_Comment2", "80");
  TypeEntry(std::string(120, 'n'));
  host.Run();
  EXPECT_EQ(host.Count("InputField 79"), 2);
  EXPECT_EQ(test_host::Field(file(), 1, 0), std::string(79, 'n'));
}

TEST_F(AddFormTest, NameStartsEmptyWhateverTheHostMakesOfANullText) {
  // A C library formats a null text as "(null)"; the form must not depend on
  // it, nor keep the Name of the entry read last.
  host.FormatNullAs("(null)");
  file() = Entries({"Alpha"});
  host.Keys("a", "Y").KeepInput().Inputs({"", "", "", "", "", "", ""}).Keys("x");
  host.Run();
  EXPECT_NE(host.Find("InputField 24 0 shown="), -1);
  EXPECT_EQ(Names(file()), (Strings{"Alpha"}));
  EXPECT_NE(host.Find("Print Fail!"), -1);
}

struct StoreFailureCase {
  const char* name;
  Op op;
  int nth;  // counted from the confirming key
  // gtest shows the case by its name rather than as raw bytes.
  friend void PrintTo(const StoreFailureCase& c, std::ostream* os) { *os << c.name; }
};

class AddStoreFailures : public AddFormTest, public ::testing::WithParamInterface<StoreFailureCase> {};

TEST_P(AddStoreFailures, ShowFailAndWaitForAKey) {
  file() = Entries({"A"});
  host.Keys("a", "Y").Do([&] { host.Fail(GetParam().op, GetParam().nth); });
  host.Inputs({"New", "", "", "", "", "", "", ""}).Keys("x");
  host.Run();
  EXPECT_EQ(Names(file()), (Strings{"A"}));
  const int fail = host.Find("Print Fail!");
  ASSERT_NE(fail, -1);
  EXPECT_EQ(host.Trace()[fail + 1], "GetKey -> 0x78");
  // Released before the wait (or never taken).
  EXPECT_EQ(host.Trace()[fail - 2], GetParam().op == Op::Lock ? "LockFile 1 -> fail" : "LockFile 0");
  EXPECT_EQ(host.Count("Print Ok"), 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, AddStoreFailures,
                         // The fresh count seeks twice (the end, then entry 1).
                         ::testing::Values(StoreFailureCase{"SeekFails", Op::Seek, 3},
                                           StoreFailureCase{"WriteFails", Op::Write, 1},
                                           StoreFailureCase{"LockFails", Op::Lock, 1}),
                         [](const ::testing::TestParamInfo<StoreFailureCase>& info) { return info.param.name; });

TEST_F(AddFormTest, WithoutEntryFileWritesNothingAndFails) {
  host.Fail(Op::Open, 1, 2);
  TypeEntry("New");
  host.Keys("x");
  host.Run();
  EXPECT_EQ(host.Count("SeekFile"), 0);
  EXPECT_EQ(host.Count("WriteFile"), 0);
  const int fail = host.Find("Print Fail!");
  ASSERT_NE(fail, -1);
  EXPECT_EQ(host.Trace()[fail + 1], "GetKey -> 0x78");
}

TEST_F(AddFormTest, FiftySecondEntryGoesBehindTheFiftyFirst) {
  for (int i = 1; i <= 52; ++i) file() += Record({"E" + std::to_string(i)});
  TypeEntry("New");
  host.Run();
  const Strings names = Names(file());
  ASSERT_EQ(names.size(), 53u);
  EXPECT_EQ(names[0], "E1");
  EXPECT_EQ(names[52], "New");
  EXPECT_EQ(host.Count("WriteFile 640 1 at 33280 -> 1"), 1);
}

TEST_F(AddFormTest, FullListRefusesTheRecord) {
  const std::string full = [] {
    std::string f;
    const std::string record = Record({"X"});
    f.reserve(record.size() * kEntryCapacity);
    for (int i = 0; i < kEntryCapacity; ++i) f += record;
    return f;
  }();
  file() = full;
  TypeEntry("New");
  host.Keys("x");
  host.Run();
  EXPECT_EQ(host.Count("WriteFile"), 0);
  EXPECT_EQ(file().size(), full.size());
  const int fail = host.Find("Print Fail!");
  ASSERT_NE(fail, -1);
  EXPECT_LT(host.Find("Print  Saving information .. "), fail);
  EXPECT_EQ(host.Trace()[fail - 2], "LockFile 0");
  EXPECT_EQ(host.Trace()[fail + 1], "GetKey -> 0x78");
}

}  // namespace
}  // namespace plugin_test
