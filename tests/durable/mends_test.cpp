// What the commands make of a damaged list or a journal line they cannot
// undo, and how a finished change shows in the log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "durable/fault_layer.h"
#include "durable/fixture.h"

#include <nlohmann/json.hpp>

namespace zelto::test {
namespace {

TEST(Damaged, AListPastTwoGibibytesIsRefusedAsDamagedNeverTakenAsEmpty) {
  Board board;
  board.WriteList({"Alpha"});
  ASSERT_EQ(::truncate((board.root() / "zelto.dat").c_str(), (int64_t{1} << 31) + 640), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"add", "--name", "Bravo"}, {"list"}, {"sort"}, {"delete", "1"}}) {
    CapturedErr err;
    EXPECT_EQ(board.Zelto(args), 1) << args[0];
    EXPECT_NE(err.Restore().find("damaged"), std::string::npos) << args[0];
  }
  char name[6] = {};
  std::ifstream(board.root() / "zelto.dat", std::ios::binary).read(name, 5);
  EXPECT_STREQ(name, "Alpha");
  std::string out;
  EXPECT_EQ(board.Zelto({"doctor"}, &out), 1);
  EXPECT_NE(out.find("zelto.dat: 2147484288 bytes, more than any list of entries holds: damaged"), std::string::npos) << out;
}

// Journal lines undo cannot make sense of: refused with one line, the list
// left as it is.
TEST(Undo, ALineWhoseRecordsDoNotFitItsKindIsRefused) {
  const std::string record = R"({"entry":1,"name":"A"})";
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += std::string(i > 1 ? "," : "") + R"({"entry":)" + std::to_string(i) + R"(,"name":"N)" + std::to_string(i) + R"("})";
  struct Case {
    const char* name;
    std::string line;
  } cases[] = {
      {"a sort of 2 records before and 20 after",
       R"({"id":"00000001","time":"2026-01-01T00:00:00Z","who":"sysop","what":"sort","before":[)" + record + "," +
           R"({"entry":2,"name":"B"}],"after":[)" + twenty + "]}"},
      {"a kind this zelto does not know",
       R"({"id":"00000001","time":"2026-01-01T00:00:00Z","who":"sysop","what":"merge","before":[],"after":[)" + record + "]}"},
      {"an order that is not a permutation",
       R"({"id":"00000001","time":"2026-01-01T00:00:00Z","who":"sysop","what":"sort","order":[1,1],"hashes":["1","2"],"before":[],"after":[]})"},
  };
  for (const Case& c : cases) {
    Board board;
    Names names;
    for (int i = 1; i <= 20; ++i) names.push_back("N" + std::to_string(i));
    board.WriteList(names);
    std::ofstream(board.root() / "zelto.log") << c.line << "\n";
    CapturedErr err;
    EXPECT_EQ(board.Zelto({"undo", "00000001"}), 1) << c.name;
    EXPECT_NE(err.Restore().find("cannot undo 00000001"), std::string::npos) << c.name;
    EXPECT_EQ(board.Slots(), names) << c.name;
  }
}

TEST(Log, AnUnknownKindIsToldAsUnknownAndAFinishedChangeAsRecovered) {
  Board board;
  board.WriteList({"B", "A", "C"});
  {
    FaultLayer crash(FaultLayer::Mode::kCrash, 3);  // after the frame is on disk
    CapturedErr quiet;
    EXPECT_THROW(board.Zelto({"sort"}), Crashed);
  }
  std::ofstream(board.root() / "zelto.log", std::ios::app)
      << R"({"id":"00000002","time":"2026-01-01T00:00:00Z","who":"sysop","what":"merge","before":[],"after":[]})" << "\n";
  std::string log;
  {
    CapturedErr told;
    ASSERT_EQ(board.Zelto({"log"}, &log), 0);
    EXPECT_NE(told.Restore().find("is finished"), std::string::npos);
  }
  EXPECT_EQ(board.Slots(), (Names{"A", "B", "C"}));
  EXPECT_NE(log.find("merge   sysop  a kind of change this zelto does not know"), std::string::npos) << log;
  // The sort's line comes after the line appended meanwhile, which stays.
  const auto lines = board.Journal();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].what, "sort");
  EXPECT_NE(log.find("recovered " + lines[1].id), std::string::npos) << log;
}

}  // namespace
}  // namespace zelto::test

namespace zelto::test {
namespace {

// A journal line of an add at a given time.
std::string AddLine(const std::string& id, const std::string& time, int entry, const std::string& name) {
  return R"({"id":")" + id + R"(","time":")" + time + R"(","who":"sysop","what":"add","before":[],"after":[{"entry":)" +
         std::to_string(entry) + R"(,"name":")" + name + R"("}]})" + "\n";
}

TEST(Compact, DropsTheOlderChangesLeavingOneLineAndUndoOfOneSaysItIsTooOld) {
  Board board;
  board.WriteList({"Old", "New"});
  std::ofstream(board.root() / "zelto.log")
      << AddLine("00000001", "2026-01-01T00:00:00Z", 1, "Old")
      << AddLine("00000002", "2026-06-01T00:00:00Z", 2, "New");
  std::string out;
  ASSERT_EQ(board.Zelto({"log", "--compact", "2026-03-01"}, &out), 0);
  EXPECT_EQ(out, "1 change from before 2026-03-01 dropped from the journal\n");
  const auto lines = board.Journal();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].what, "compact");
  EXPECT_EQ(lines[0].dropped, (std::vector<std::string>{"00000001"}));
  EXPECT_EQ(lines[1].id, "00000002");
  {
    CapturedErr err;
    EXPECT_EQ(board.Zelto({"undo", "00000001"}), 1);
    EXPECT_NE(err.Restore().find("cannot undo 00000001: too old"), std::string::npos);
  }
  // A later compaction keeps naming what the earlier one dropped.
  ASSERT_EQ(board.Zelto({"log", "--compact", "2099-01-01"}, &out), 0);
  ASSERT_EQ(board.Journal().size(), 1u);
  EXPECT_EQ(board.Journal()[0].dropped.size(), 3u);
  EXPECT_EQ(board.Zelto({"undo", "00000002"}), 1);
  EXPECT_EQ(board.Slots(), (Names{"Old", "New"}));
}

TEST(Show, FollowsAnEntryBackToItsAddThroughLinesLongerThanAReadBlock) {
  Board board;
  board.WriteList({"Filler"});
  ASSERT_EQ(board.Zelto({"add", "--name", "Alpha"}), 0);
  ASSERT_EQ(board.Zelto({"edit", "2", "--name", "Beta"}), 0);
  // An import of many boards after it: a line of several blocks.
  std::ofstream list(board.root() / "many.lst");
  for (int i = 0; i < 2000; ++i) list << "[Board " << i << "]\n\tAddress=b" << i << ".example.org\n";
  list.close();
  ASSERT_EQ(board.Zelto({"import", (board.root() / "many.lst").string()}), 0);
  ASSERT_EQ(board.Zelto({"sort"}), 0);
  const auto shown = [&](const std::string& name) {
    std::string out;
    EXPECT_EQ(board.Zelto({"list", "--json"}, &out), 0);
    for (const auto& entry : nlohmann::json::parse(out))
      if (entry["name"] == name) {
        EXPECT_EQ(board.Zelto({"show", std::to_string(entry["entry"].get<int>()), "--json"}, &out), 0);
        return nlohmann::json::parse(out);
      }
    ADD_FAILURE() << name << " not listed";
    return nlohmann::json();
  };
  const auto beta = shown("Beta");
  EXPECT_EQ(beta["added"]["who"], "sysop");
  EXPECT_TRUE(beta.contains("changed"));
  EXPECT_EQ(shown("Board 1999")["added"]["who"], "sysop");
  EXPECT_FALSE(shown("Filler").contains("added"));  // never journalled
}

}  // namespace
}  // namespace zelto::test

namespace zelto::test {
namespace {

TEST(Hidden, ARecordBehindABlankSlotWrittenOverIsJournalled) {
  Board board;
  board.WriteList({"Alpha", "", "Hidden"});
  std::ofstream(board.root() / "two.lst") << "[One]\n\tAddress=one.example.org\n[Two]\n\tAddress=two.example.org\n";
  ASSERT_EQ(board.Zelto({"import", (board.root() / "two.lst").string()}), 0);
  EXPECT_EQ(board.Slots(), (Names{"Alpha", "One", "Two"}));
  const auto lines = board.Journal();
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].hidden.size(), 1u);
  EXPECT_EQ(lines[0].hidden.numbers[0], 3);
  EXPECT_EQ(lines[0].hidden.records[0].Text(board::Field::kName), "Hidden");
  // The import is still one that undo takes back.
  EXPECT_EQ(board.Zelto({"undo", lines[0].id}), 0);
  EXPECT_EQ(board.Slots(), (Names{"Alpha", "", ""}));
}

}  // namespace
}  // namespace zelto::test
