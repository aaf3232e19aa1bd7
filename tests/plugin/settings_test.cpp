// Reading "zelto.ini": every key once, in order, with its room; values kept
// as text and converted at every use.
#include <string>
#include <vector>

#include "fixture.h"

namespace plugin_test {
namespace {

TEST_F(PluginTest, ReadsEveryKeyOnceInOrderWithItsRoom) {
  const std::vector<std::string> keys = {
      "View_X_Pos", "View_Y_Pos", "View_High",  "View_Low",    "View_Lines",    "Name_X",
      "Name_Y",     "Skizzo_X",   "Skizzo_Y",   "Number_X",    "Number_Y",      "HDSize_X",
      "HDSize_Y",   "Nodes_X",    "Nodes_Y",    "Speed_X",     "Speed_Y",       "Comment_X",
      "Comment_Y",  "Comment2_X", "Comment2_Y", "Size_Name",   "Size_Skizzo",   "Size_Number",
      "Size_HDSize", "Size_Nodes", "Size_Speed", "Size_Comment1", "Size_Comment2", "Info_Delay",
      "Info_Color", "EnterPEX",   "Status_X",   "Status_Y",    "Status_Color",  "Del_Level",
      "Add_Level",  "Shure_X",    "Shure_Y",    "Info_Wait",   "EnterX",        "Find_Length",
      "Edit_Level", "Own_Entries", "Del_Confirm", "Show_Status", "Check_X", "Check_Y", "Report_Level",
      "Connect_Level"};
  host.Run();
  std::vector<std::string> expected;
  for (const std::string& key : keys)
    expected.push_back("ReadSetting zelto.ini " + key + (key == "EnterPEX" ? " 30" : " 5"));
  EXPECT_EQ(host.Lines("ReadSetting"), expected);
}

TEST_F(PluginTest, WithoutSettingsEveryNumberIsZeroAndEnterPexEmpty) {
  TestHost bare;
  bare.AccessLevel(65535).File(kEntryFile) = Entries({"Alpha"});
  bare.Keys(Key::F1, "\r", "a", "n", "d", "x");
  bare.Run();
  // Levels the file does not give let nobody add or delete.
  EXPECT_EQ(bare.Count("CheckAccess"), 0);
  EXPECT_EQ(bare.Count("ShowScreen zeltodd.ans"), 0);
  EXPECT_EQ(bare.Count("Print You haven't got permission to do that.."), 1);
  EXPECT_EQ(Names(bare.File(kEntryFile)), (std::vector<std::string>{"Alpha"}));
  EXPECT_NE(bare.Find("RunFunction 60 "), -1);
  // The detail screen: all places 0, colour 0, no pauses but zero ones.
  const int detail = bare.Find("ShowScreen listinfo.ans");
  ASSERT_NE(detail, -1);
  EXPECT_EQ(bare.Trace()[detail + 1], "Delay 0");
  EXPECT_EQ(bare.Find("GotoXY 0 0", detail), detail + 4);
}

TEST_F(PluginTest, ValuesArriveWholeUpToTheirRoom) {
  host.Setting("Info_Wait", "1000").Setting("Info_Delay", "12345");
  host.Setting("EnterPEX", std::string(29, 'P') + "cut");
  file() = Entries({"Alpha"});
  host.Keys("\r");
  host.Run();
  const int detail = host.Find("ShowScreen listinfo.ans");
  EXPECT_EQ(host.Trace()[detail + 1], "Delay 1000");
  EXPECT_EQ(host.Count("Delay 1234"), 16);  // four characters of five
  EXPECT_NE(host.Find("RunFunction 60 " + std::string(29, 'P')), -1);
}

TEST_F(PluginTest, NegativeValuesPassUnchanged) {
  host.Setting("Info_Wait", "-5").Setting("Name_X", "-3");
  file() = Entries({"Alpha"});
  host.Keys("\r");
  host.Run();
  EXPECT_NE(host.Find("Delay -5"), -1);
  EXPECT_EQ(host.Count("GotoXY -3 5"), 3);
}

}  // namespace
}  // namespace plugin_test
