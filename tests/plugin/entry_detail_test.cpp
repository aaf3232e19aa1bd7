// The detail screen, reached with Enter from the list.
#include <string>
#include <vector>

#include "fixture.h"

namespace plugin_test {
namespace {

class DetailTest : public PluginTest {
 protected:
  // The trace from the detail screen's backdrop to its host function.
  std::vector<std::string> DetailTrace() const {
    const int from = host.Find("ShowScreen listinfo.ans");
    const int to = host.Find("RunFunction 60 PRESSKEY", from);
    if (from < 0 || to < 0) return {};
    return {host.Trace().begin() + from, host.Trace().begin() + to + 1};
  }
};

TEST_F(DetailTest, FieldsFadeInOneAfterAnotherAtTheirPlaces) {
  file() = Entries({"First"}) + Record({"Alpha", "Skz", "Num", "HD", "Nod", "Spd", "C1", "C2"});
  host.Keys("2", "\r");
  host.Run();
  const std::vector<std::string> trace = DetailTrace();
  ASSERT_FALSE(trace.empty());
  std::vector<std::string> expected = {"ShowScreen listinfo.ans", "Delay 100", "SeekFile 640 0",
                                       "ReadFile 640 1 at 640 -> 1"};
  const std::vector<std::string> fields = {"Alpha", "Skz", "Num", "HD", "Nod", "Spd", "C1", "C2"};
  for (size_t f = 0; f < fields.size(); ++f) {
    const std::string place = "GotoXY 20 " + std::to_string(5 + f);
    for (const char* colour : {"8", "7", "15"}) {
      expected.push_back(place);
      expected.push_back(std::string("SetColour ") + colour);
      expected.push_back("Print " + fields[f]);
      if (std::string(colour) != "15") expected.push_back("Delay 30");
    }
  }
  expected.push_back("GotoXY 30 24");
  expected.push_back("RunFunction 60 PRESSKEY");
  EXPECT_EQ(trace, expected);
}

TEST_F(DetailTest, EmptyFieldsStillTakeTheirStepsAndPauses) {
  host.Setting("Info_Wait", "0").Setting("Info_Delay", "0");
  file() = Entries({"OnlyName"});
  host.Keys("\r");
  host.Run();
  const std::vector<std::string> trace = DetailTrace();
  int prints = 0, pauses = 0;
  for (const std::string& line : trace) {
    prints += line.rfind("Print", 0) == 0;
    pauses += line == "Delay 0";
  }
  EXPECT_EQ(prints, 24);
  EXPECT_EQ(pauses, 17);
}

TEST_F(DetailTest, LaterFieldIsWrittenOverAnEarlierOne) {
  host.Setting("Skizzo_Y", "5");  // Skizzo on Name's place
  file() = Record({"LongerName", "Skz"});
  host.Keys("\r");
  std::string place;
  int colour = -1;
  host.At("RunFunction 60", 1, [&] {
    place = host.Text(5, 20, 10);
    colour = host.Colour(5, 20);
  });
  host.Run();
  EXPECT_EQ(place, "SkzgerName");
  EXPECT_EQ(colour, 15);
}

TEST_F(DetailTest, FieldWithoutZeroShowsItsEightyBytesOnly) {
  std::string record = Record({"Name"});
  record.replace(560, 80, std::string(80, 'c'));  // Comment2, the record's last bytes
  file() = record;
  host.Setting("Comment2_X", "1");  // room for all 80
  host.Keys("\r");
  host.Run();
  EXPECT_EQ(host.Count("Print " + std::string(80, 'c')), 3);
  EXPECT_EQ(host.Count("Print " + std::string(81, 'c')), 0);
}

// A field is cut where it would run past column 80 and wrap onto the next
// row; the record keeps its text whole.
TEST_F(DetailTest, FieldsAreCutAtTheScreensRightEdge) {
  struct Case {
    const char* column;
    size_t shown;
  };
  const std::string name(79, 'n');
  for (const Case& c : {Case{"20", 61}, Case{"2", 79}, Case{"0", 79}, Case{"-5", 79},
                        Case{"75", 6}, Case{"80", 1}, Case{"200", 1}}) {
    TestHost h;
    h.Settings(test_host::kBoardSettings).Setting("Name_X", c.column);
    h.File(kEntryFile) = Record({name, "Skz"});
    h.Keys("\r");
    h.Run();
    EXPECT_EQ(h.Count("Print " + name.substr(0, c.shown)), 3) << c.column;
    EXPECT_EQ(h.Count("Print " + name.substr(0, c.shown) + "n"), 0) << c.column;
    EXPECT_EQ(test_host::Field(h.File(kEntryFile), 1, 0), name);
  }
}

TEST_F(DetailTest, UnreadableEntryClosesTheFileAndEndsThePlugIn) {
  file() = Entries({"A", "B"});
  host.Keys("2").Do([&] { file() = Entries({"A"}); }).Keys("\r", "x");
  EXPECT_EQ(host.Run(), 0);
  EXPECT_FALSE(host.ScriptRanOut());
  const int read = host.Find("ReadFile 640 1 at 640 -> 0", host.Find("ShowScreen listinfo.ans"));
  ASSERT_NE(read, -1);
  EXPECT_EQ(host.Trace()[read + 1], "CloseFile zelto.dat");
  EXPECT_EQ(static_cast<int>(host.Trace().size()), read + 2);  // nothing after it
  EXPECT_EQ(host.Trace()[read - 2], "Delay 100");  // after the first pause
  EXPECT_EQ(Names(file()), (std::vector<std::string>{"A"}));
}

}  // namespace
}  // namespace plugin_test
