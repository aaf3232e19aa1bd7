// Every writer of zelto.dat stores each field as its text followed by zeros
// to the field's end, whatever the slot, the door's buffer or the record it
// started from held after the texts: no bytes of one entry go into another
// entry's record, its journal lines or an export of the raw file.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "e2e/sysop_run.h"
#include "e2e/zelto_session.h"
#include "sync/http_server.h"

namespace e2e {
namespace {

using zelto::sysop::testing::HttpResponse;
using zelto::sysop::testing::HttpServer;

// The tests' server is on loopback: a proxy the environment names must not
// stand between.
const bool kNoProxy = ::setenv("no_proxy", "127.0.0.1", 1) == 0 && ::setenv("NO_PROXY", "127.0.0.1", 1) == 0;

// The records as they were, with '#' after each field's zero to its end, as
// another entry's bytes lie there after an old writer.
std::string Dirty(std::string records) {
  for (size_t field = 0; field < records.size() / kFieldSize; ++field) {
    const size_t start = field * kFieldSize;
    const size_t zero = records.find('\0', start);
    for (size_t at = zero + 1; at < start + kFieldSize; ++at) records[at] = '#';
  }
  return records;
}

Entry Renamed(Entry entry, const std::string& name) {
  entry[kName] = name;
  return entry;
}

// The door on plain pipes at the default level (a caller who owns nothing,
// with the rights of the level), with these keys.
void Door(const Board& board, const std::string& keys) {
  board.SetSetting("Add_Level", "0");
  board.SetSetting("Edit_Level", "0");
  const Captured run =
      RunCaptured(ZELTO_BINARY, {"--board", board.Dir().string(), "--time-scale", "0"}, keys + key::kEsc);
  ASSERT_EQ(run.status, Exited(0)) << run.err;
}

void Command(const Board& board, const std::vector<std::string>& args, const std::string& input = "") {
  const Captured run = RunCommand(board, args, input);
  ASSERT_EQ(run.status, Exited(0)) << run.err;
}

// The id of the journal's last line.
std::string LastChange(const Board& board) { return JournalOf(board).back()["id"]; }

struct WriterCase {
  const char* name;
  std::function<void(const Board&)> write;
  int entry;       // the entry it writes
  Entry expected;  // and its texts
  friend void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }
};

const Entry kAlpha = TenEntries()[0];
const Entry kNew = {"New", "Its Sysop", "new.example.org", "", "", "", "", ""};

const WriterCase kWriters[] = {
    {"DoorAdd",
     [](const Board& b) { Door(b, "AYNew\rIts Sysop\rnew.example.org" + std::string(6, '\r')); }, 11, kNew},
    {"DoorEdit", [](const Board& b) { Door(b, "EY\x7f\x7f" + std::string(8, '\r')); }, 1, Renamed(kAlpha, "Alp")},
    {"CommandAdd",
     [](const Board& b) { Command(b, {"add", "--name", "New", "--sysop", "Its Sysop", "--number", "new.example.org"}); },
     11, kNew},
    {"CommandEdit", [](const Board& b) { Command(b, {"edit", "1", "--name", "Alp"}); }, 1, Renamed(kAlpha, "Alp")},
    {"Import",
     [](const Board& b) {
       Command(b, {"import", "-", "--format", "csv"}, "name,sysop,number\nNew,Its Sysop,new.example.org\n");
     },
     11, kNew},
    {"Sync",
     [](const Board& b) {
       HttpServer server([](const auto& request) {
         return zelto::sysop::testing::ServeFile(
             request, R"([{"name":"New","sysop":"Its Sysop","number":"new.example.org"}])", "application/json");
       });
       Command(b, {"sync", "--add", server.Url("/list.json")});
       Command(b, {"sync"});
     },
     11, kNew},
    {"UndoOfADelete",
     [](const Board& b) {
       Command(b, {"delete", "1"});
       Command(b, {"undo", LastChange(b)});
     },
     10, kAlpha},
    {"UndoOfAnEdit",
     [](const Board& b) {
       Command(b, {"edit", "1", "--comment1", "changed"});
       Command(b, {"undo", LastChange(b)});
     },
     1, kAlpha},
    {"UndoOfADoorEdit",
     [](const Board& b) {
       Door(b, "EY\x7f\x7f" + std::string(8, '\r'));
       Command(b, {"undo", LastChange(b)});
     },
     1, kAlpha},
};

class WholeRecords : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WholeRecords, EachFieldIsItsTextAndZerosToTheFieldsEnd) {
  const WriterCase& c = GetParam();
  (void)kNoProxy;
  auto board = Board::Fixture();
  board->Write("zelto.dat", Dirty(board->Read("zelto.dat")));
  ASSERT_NO_FATAL_FAILURE(c.write(*board));
  const std::string records = board->Read("zelto.dat");
  ASSERT_GE(records.size(), static_cast<size_t>(c.entry) * kRecordSize);
  EXPECT_EQ(records.substr(static_cast<size_t>(c.entry - 1) * kRecordSize, kRecordSize), Record(c.expected));
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, WholeRecords, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
