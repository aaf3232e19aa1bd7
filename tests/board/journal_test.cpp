// The journal: lines as written, read back byte for byte, and what a
// damaged journal does to the lines after it.
#include "board/journal.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace zelto::board {
namespace {

namespace fs = std::filesystem;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelto-journal-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string Text() const {
    std::ifstream in(root_ / "zelto.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<Change> ReadBack(std::vector<std::string>* damaged = nullptr) const {
    std::vector<Change> changes;
    Journal(BoardDir(root_)).ForEach(
        [&](const Change& change) {
          changes.push_back(change);
          return true;
        },
        [&](size_t line, const std::string& what) {
          if (damaged) damaged->push_back(std::to_string(line) + ": " + what);
        });
    return changes;
  }
  fs::path root_;
};

TEST_F(JournalTest, ALineHoldsTheWholeChangeAndEveryByteComesBack) {
  Record before, after;
  std::string every;  // every byte a field can hold, 1 to 255
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  before.SetText(Field::kName, "Caf\x82 \"quoted\", <b>");  // CP437 0x82 is é
  before.SetText(Field::kComment1, every.substr(0, 79));
  before.SetText(Field::kComment2, every.substr(79, 79));
  before.SetText(Field::kSpeed, every.substr(158, 79));
  before.SetText(Field::kNodes, every.substr(237));
  after = before;
  after.SetText(Field::kSysop, "new sysop");
  Change change;
  change.who = "J\x94rg";  // ö
  change.what = "edit";
  change.before.Add(7, before);
  change.after.Add(7, after);
  Journal(BoardDir(root_)).Append(change);
  const std::string first_id = change.id;
  change.what = "sort";
  change.note = "by name";
  change.from = "[2001:db8::5]:4711";
  Journal(BoardDir(root_)).Append(change);

  const std::string text = Text();
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  const auto line = nlohmann::json::parse(text.substr(0, text.find('\n')));
  EXPECT_TRUE(std::regex_match(line["id"].get<std::string>(), std::regex("[0-9a-f]{16}")));
  EXPECT_TRUE(std::regex_match(line["time"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(line["who"], "Jörg");
  EXPECT_EQ(line["before"][0]["entry"], 7);
  EXPECT_EQ(line["before"][0]["name"], "Café \"quoted\", <b>");
  EXPECT_EQ(line["after"][0]["sysop"], "new sysop");
  EXPECT_FALSE(line.contains("note"));
  EXPECT_FALSE(line.contains("undoes"));
  EXPECT_FALSE(line.contains("from"));

  const std::vector<Change> back = ReadBack();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].id, first_id);
  EXPECT_EQ(back[1].id, change.id);
  EXPECT_NE(first_id, change.id);
  EXPECT_EQ(back[0].who, "J\x94rg");
  EXPECT_EQ(back[0].before.records[0], before);
  EXPECT_EQ(back[0].after.records[0], after);
  EXPECT_EQ(back[0].before.numbers, std::vector<int32_t>{7});
  EXPECT_EQ(back[1].note, "by name");
  EXPECT_EQ(back[0].from, "");
  EXPECT_EQ(back[1].from, "[2001:db8::5]:4711");
}

TEST_F(JournalTest, ALineCutShortIsPassedOverAndTheNextAppendStillStandsAlone) {
  Change change;
  change.who = "sysop";
  change.what = "add";
  Record record;
  record.SetText(Field::kName, "A");
  change.after.Add(1, record);
  Journal(BoardDir(root_)).Append(change);
  std::ofstream(root_ / "zelto.log", std::ios::binary | std::ios::app) << "{\"id\":\"cut";
  Journal(BoardDir(root_)).Append(change);
  std::ofstream(root_ / "zelto.log", std::ios::binary | std::ios::app) << "[1,2]\n{\"id\":\"x\"}\n";

  std::vector<std::string> damaged;
  const std::vector<Change> back = ReadBack(&damaged);
  EXPECT_EQ(back.size(), 2u);
  ASSERT_EQ(damaged.size(), 3u);
  EXPECT_TRUE(damaged[0].starts_with("2: ")) << damaged[0];
  EXPECT_TRUE(damaged[1].starts_with("4: ")) << damaged[1];
  EXPECT_TRUE(damaged[2].starts_with("5: ")) << damaged[2];
}

TEST_F(JournalTest, AJournalThatCannotBeWrittenSaysWhere) {
  fs::create_directory(root_ / "zelto.log");  // a directory where the file would be
  Change change;
  change.what = "add";
  try {
    Journal(BoardDir(root_)).Append(change);
    FAIL() << "no error";
  } catch (const StoreError& error) {
    EXPECT_NE(std::string(error.what()).find("zelto.log is not a regular file"), std::string::npos) << error.what();
  }
}

TEST_F(JournalTest, AChangeOfThousandsOfRecordsIsOneLineAndComesBackWhole) {
  Change change;
  change.who = "sysop";
  change.what = "import";
  for (int32_t i = 1; i <= 3000; ++i) {
    Record record;
    record.SetText(Field::kName, "Board " + std::to_string(i));
    record.SetText(Field::kComment1, std::string(79, 'c'));
    change.after.Add(i, record);
  }
  Journal(BoardDir(root_)).Append(change);
  const std::string text = Text();
  EXPECT_GT(text.size(), 300000u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  const std::vector<Change> back = ReadBack();
  ASSERT_EQ(back.size(), 1u);
  ASSERT_EQ(back[0].after.size(), 3000u);
  EXPECT_EQ(back[0].after.numbers[2999], 3000);
  EXPECT_EQ(back[0].after.records[2999], change.after.records[2999]);
}

// Lines that are JSON but no change, each to what is wrong with it; keys
// the reader does not know are passed over, whatever they hold.
TEST(JournalLineTest, ALineThatIsNoChangeSaysWhy) {
  const std::string head = R"({"id":"a1","time":"2026-11-01T00:00:00Z","who":"sysop","what":"add")";
  const struct {
    std::string line;
    std::string error;  // empty: a change
  } cases[] = {
      {head + R"(,"after":[{"entry":1,"name":"A"}]})", ""},
      {head + R"(,"extra":{"a":[1,{"b":2}]},"after":[{"entry":1,"name":"A","more":[3]}]})", ""},
      {R"({"id":"a1"})", "no \"time\""},
      {R"({"id":1,"time":"t","who":"w","what":"add"})", "\"id\" is not a text"},
      {head + R"(,"from":4711,"after":[{"entry":1,"name":"A"}]})", "\"from\" is not a text"},
      {head + R"(,"before":"x"})", "\"before\" is not a list"},
      {head + R"(,"after":{"entry":1}})", "\"after\" is not a list"},
      {head + R"(,"after":[7]})", "a record of \"after\" has no entry number"},
      {head + R"(,"after":[{"name":"A"}]})", "a record of \"after\" has no entry number"},
      {head + R"(,"after":[{"entry":0,"name":"A"}]})", "a record of \"after\" has entry number 0"},
      {head + R"(,"after":[{"entry":99999999999,"name":"A"}]})", "a record of \"after\" has entry number 32768"},
      {head + R"(,"after":[{"entry":1,"name":5}]})", "field \"name\" is not a text"},
      {head + R"(,"after":[{"entry":1,"name":["A"]}]})", "field \"name\" is not a text"},
      {"[1,2]", "not an object"},
      {head + R"(,"after":[)", "not JSON"},
  };
  for (const auto& c : cases) {
    std::string error;
    try {
      const Change change = ParseJournalLine(c.line);
      if (c.error.empty()) {
        ASSERT_EQ(change.after.size(), 1u) << c.line;
        EXPECT_EQ(change.after.records[0].Text(Field::kName), "A");
      }
    } catch (const StoreError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.line;
  }
}
}  // namespace
}  // namespace zelto::board
