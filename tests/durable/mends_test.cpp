// What the commands make of a damaged list or a journal line they cannot
// undo, and how a finished change shows in the log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "durable/fault_layer.h"
#include "durable/fixture.h"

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
