// zelto sync run as the real zelto against lists served by the tests' HTTP
// server on loopback: what reaches zelto.dat, zelto.log and zelto.sync, what
// it prints, and boards that follow each other settling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "e2e/sysop_run.h"
#include "e2e/zelto_session.h"
#include "sync/http_server.h"

namespace e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;
using zelto::sysop::testing::HttpRequest;
using zelto::sysop::testing::HttpResponse;
using zelto::sysop::testing::HttpServer;

// The tests' servers are on loopback: a proxy the environment names must
// not stand between (libcurl takes one from http_proxy).
const bool kNoProxy = ::setenv("no_proxy", "127.0.0.1", 1) == 0 && ::setenv("NO_PROXY", "127.0.0.1", 1) == 0;

// Lists the server hands out, by path, changed by the test as it goes.
class Lists {
 public:
  Lists() : server_([this](const HttpRequest& request) { return Answer(request); }) {}

  void Set(const std::string& path, std::string body, std::string type = "application/json") {
    std::lock_guard<std::mutex> lock(mutex_);
    served_[path] = Served{std::move(body), std::move(type), {}};
  }
  // The path answers this instead of its list.
  void Fail(const std::string& path, HttpResponse response) {
    std::lock_guard<std::mutex> lock(mutex_);
    served_[path].failure = std::move(response);
  }
  // The path serves whatever the file holds when asked.
  void File(const std::string& path, fs::path file) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[path] = std::move(file);
  }
  std::string Url(const std::string& path) const { return server_.Url(path); }
  std::vector<HttpRequest> requests() const { return server_.requests(); }

 private:
  struct Served {
    std::string body, type;
    std::optional<HttpResponse> failure;
  };
  HttpResponse Answer(const HttpRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto file = files_.find(request.path); file != files_.end()) {
      std::ifstream in(file->second, std::ios::binary);
      return zelto::sysop::testing::ServeFile(request, std::string(std::istreambuf_iterator<char>(in), {}),
                                              "application/json");
    }
    auto it = served_.find(request.path);
    if (it == served_.end()) return HttpResponse{404, {}, "no such list"};
    if (it->second.failure) return *it->second.failure;
    return zelto::sysop::testing::ServeFile(request, it->second.body, it->second.type);
  }

  std::mutex mutex_;
  std::map<std::string, Served> served_;
  std::map<std::string, fs::path> files_;
  HttpServer server_;
};

// A JSON list of "Name@number" boards (a comment after "#").
std::string JsonList(const std::vector<std::string>& boards) {
  Json list = Json::array();
  for (const std::string& board : boards) {
    const size_t at = board.find('@'), hash = board.find('#');
    Json entry = {{"name", board.substr(0, at)}, {"number", board.substr(at + 1, hash - at - (hash != std::string::npos))}};
    if (hash != std::string::npos) entry["comment1"] = board.substr(hash + 1);
    list.push_back(entry);
  }
  return list.dump();
}

// The live entries as "Name@number" (a comment after "#").
std::vector<std::string> Listed(const Board& board) {
  std::vector<std::string> out;
  for (const Entry& entry : board.Records()) {
    if (entry[kName].empty()) break;
    out.push_back(entry[kName] + "@" + entry[kNumber] + (entry[kComment1].empty() ? "" : "#" + entry[kComment1]));
  }
  return out;
}

Captured Sync(const Board& board, std::vector<std::string> args = {}) {
  args.insert(args.begin(), "sync");
  return RunCommand(board, args);
}

void Follow(const Board& board, const std::string& url) {
  const Captured added = Sync(board, {"--add", url});
  ASSERT_EQ(added.status, Exited(0)) << added.err;
}

std::string Counts(const std::string& counts) { return ": " + counts + "\n"; }

// --- One source --------------------------------------------------------------------

TEST(Sync, FollowsAListThroughItsChangesAndTakesBackAWholeSyncOnUndo) {
  Lists lists;
  lists.Set("/list.json", JsonList({"Alpha@alpha.example.org", "Beta@beta.example.org", "Gamma@gamma.example.org"}));
  auto board = Board::Fixture({{"Mine", "", "mine.example.org"}});
  Follow(*board, lists.Url("/list.json"));

  Captured first = Sync(*board);
  ASSERT_EQ(first.status, Exited(0)) << first.err;
  EXPECT_THAT(first.out, HasSubstr(Counts("3 added, 0 updated, 0 removed, 0 unchanged, 0 listed already, "
                                          "0 kept (changed here), 0 kept (deleted here), 0 left out")));
  const std::vector<std::string> after_first = Listed(*board);
  EXPECT_THAT(after_first, ElementsAre("Mine@mine.example.org", "Alpha@alpha.example.org", "Beta@beta.example.org",
                                       "Gamma@gamma.example.org"));

  // There: Alpha changes, Beta goes, Delta comes. Here: Gamma is edited.
  lists.Set("/list.json", JsonList({"Alpha@alpha.example.org#moved on", "Gamma@gamma.example.org#theirs",
                                    "Delta@delta.example.org"}));
  ASSERT_EQ(RunCommand(*board, {"edit", "4", "--comment1", "ours"}).status, Exited(0));
  const std::vector<std::string> before_second = Listed(*board);
  Captured second = Sync(*board);
  ASSERT_EQ(second.status, Exited(0)) << second.err;
  EXPECT_THAT(second.out, HasSubstr(Counts("1 added, 1 updated, 1 removed, 0 unchanged, 0 listed already, "
                                           "1 kept (changed here), 0 kept (deleted here), 0 left out")));
  EXPECT_THAT(Listed(*board), ElementsAre("Mine@mine.example.org", "Alpha@alpha.example.org#moved on",
                                          "Gamma@gamma.example.org#ours", "Delta@delta.example.org"));

  // show follows the updated entry back through the sync to the one that added it.
  const Captured shown = RunCommand(*board, {"show", "2"});
  EXPECT_THAT(shown.out, ::testing::MatchesRegex("(.|\n)*\nadded +[-0-9T:]+Z by sysop \\(sync\\)\n"
                                                 "changed +[-0-9T:]+Z by sysop \\(sync\\)\n(.|\n)*"));

  // One journal line for the whole sync, with every record before and after.
  const std::vector<Json> journal = JournalOf(*board);
  ASSERT_EQ(journal.size(), 3u);  // sync, edit, sync
  EXPECT_EQ(journal[2]["what"], "sync");
  EXPECT_EQ(journal[2]["before"].size(), 2u);  // Alpha as it was, Beta
  EXPECT_EQ(journal[2]["after"].size(), 2u);   // Alpha now, Delta
  const std::string id = journal[2]["id"];
  EXPECT_THAT(second.out, HasSubstr("journal " + id));

  Captured undo = RunCommand(*board, {"undo", id});
  ASSERT_EQ(undo.status, Exited(0)) << undo.err;
  EXPECT_EQ(Listed(*board), before_second);
  EXPECT_EQ(board->Records().size(), before_second.size());  // no blank record left behind
  // And the undo undone is the sync again.
  ASSERT_EQ(RunCommand(*board, {"undo", JournalOf(*board).back()["id"]}).status, Exited(0));
  EXPECT_THAT(Listed(*board), ElementsAre("Mine@mine.example.org", "Alpha@alpha.example.org#moved on",
                                          "Gamma@gamma.example.org#ours", "Delta@delta.example.org"));
}

TEST(Sync, AListNotChangedIsA304ThatChangesNothing) {
  Lists lists;
  lists.Set("/list.json", JsonList({"Alpha@alpha.example.org"}));
  auto board = Board::Fixture({});
  Follow(*board, lists.Url("/list.json"));
  ASSERT_EQ(Sync(*board).status, Exited(0));
  const std::string dat = board->Read("zelto.dat"), log = board->Read("zelto.log"), state = board->Read("zelto.sync");
  EXPECT_THAT(state, HasSubstr("\netag \""));

  Captured again = Sync(*board);
  ASSERT_EQ(again.status, Exited(0)) << again.err;
  EXPECT_EQ(again.out, lists.Url("/list.json") + ": not changed\nthe list is as it was\n");
  EXPECT_EQ(board->Read("zelto.dat"), dat);
  EXPECT_EQ(board->Read("zelto.log"), log);
  EXPECT_EQ(board->Read("zelto.sync"), state);
  const auto requests = lists.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[1].Header("if-none-match").empty());
}

// --readd-deleted has to see what the source lists, so it asks without the
// validators that would get a 304 for an unchanged list.
TEST(Sync, ReaddDeletedReadsAnUnchangedSourceWhole) {
  Lists lists;
  lists.Set("/list.json", JsonList({"Alpha@alpha.example.org", "Beta@beta.example.org"}));
  auto board = Board::Fixture({});
  Follow(*board, lists.Url("/list.json"));
  ASSERT_EQ(Sync(*board).status, Exited(0));
  ASSERT_EQ(RunCommand(*board, {"delete", "1"}).status, Exited(0));
  EXPECT_THAT(Sync(*board).out, HasSubstr(": not changed\n"));

  Captured readd = Sync(*board, {"--readd-deleted"});
  ASSERT_EQ(readd.status, Exited(0)) << readd.err;
  EXPECT_THAT(readd.out, HasSubstr(": 1 added, 0 updated, 0 removed, 1 unchanged"));
  EXPECT_THAT(Listed(*board), ElementsAre("Beta@beta.example.org", "Alpha@alpha.example.org"));
  const auto requests = lists.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(requests[1].Header("if-none-match").empty());
  EXPECT_TRUE(requests[2].Header("if-none-match").empty());
  EXPECT_TRUE(requests[2].Header("if-modified-since").empty());
}

// A source that suddenly lists nothing, or far fewer boards, would take
// with it everything it added: it is held back until the sysop says how
// much it may remove.
TEST(Sync, ASourceThatWouldRemoveMoreThanHalfIsHeldBack) {
  Lists lists;
  std::vector<std::string> boards;
  for (int i = 0; i < 10; ++i) boards.push_back("B" + std::to_string(i) + "@b" + std::to_string(i) + ".example.org");
  lists.Set("/list.json", JsonList(boards));
  lists.Set("/other.json", JsonList({"Other@other.example.org"}));
  auto board = Board::Fixture({});
  Follow(*board, lists.Url("/list.json"));
  Follow(*board, lists.Url("/other.json"));
  ASSERT_EQ(Sync(*board).status, Exited(0));
  const std::string dat = board->Read("zelto.dat");

  // Four of ten gone is a change like any other.
  lists.Set("/list.json", JsonList(std::vector<std::string>(boards.begin(), boards.begin() + 6)));
  Captured some = Sync(*board);
  ASSERT_EQ(some.status, Exited(0)) << some.err;
  EXPECT_THAT(some.out, HasSubstr("0 added, 0 updated, 4 removed"));
  const std::string dat_six = board->Read("zelto.dat"), state = board->Read("zelto.sync");

  // Nothing listed: held back, and the other source goes on.
  lists.Set("/list.json", "[]");
  lists.Set("/other.json", JsonList({"Other@other.example.org", "New@new.example.org"}));
  Captured held = Sync(*board);
  EXPECT_EQ(held.status, Exited(1));
  EXPECT_THAT(held.err, HasSubstr(lists.Url("/list.json") + ": held back: it would remove 6 of the 6 entries it "
                                  "added, more than half (nothing changed for it; zelto sync --max-remove 6 lets it)"));
  EXPECT_THAT(held.out, HasSubstr(lists.Url("/other.json") + ": 1 added"));
  EXPECT_EQ(Listed(*board).size(), 8u);
  auto first_source = [](const std::string& text) {
    const size_t at = text.find("source ");
    return text.substr(at, text.find("\nsource ", at) - at);
  };
  // Its claims and validators (the last try says it was held back).
  EXPECT_EQ(WithoutLastTry(first_source(board->Read("zelto.sync"))), WithoutLastTry(first_source(state)));
  EXPECT_THAT(first_source(board->Read("zelto.sync")), HasSubstr("\noutcome held back: it would remove 6"));

  // Asked again, it still is (no 304 hides it); --max-remove lets it.
  EXPECT_EQ(Sync(*board, {"--max-remove", "5"}).status, Exited(1));
  Captured let = Sync(*board, {"--max-remove", "6"});
  ASSERT_EQ(let.status, Exited(0)) << let.err;
  EXPECT_THAT(let.out, HasSubstr("0 added, 0 updated, 6 removed"));
  EXPECT_THAT(Listed(*board), ElementsAre("Other@other.example.org", "New@new.example.org"));
  EXPECT_EQ(Sync(*board, {"--max-remove", "x"}).status, Exited(2));
}

TEST(Sync, NamesTheEntriesItLeftOutAndWhy) {
  Lists lists;
  lists.Set("/list.json", "[{\"name\": \"Good\", \"number\": \"good.example.org\"},\n"
                          " {\"name\": \"Nowhere\", \"number\": \"not an address\"},\n"
                          " {\"number\": \"nameless.example.org\"},\n"
                          " {\"name\": \"Again\", \"number\": \"GOOD.example.org:23\"}]\n");
  auto board = Board::Fixture({});
  Follow(*board, lists.Url("/list.json"));
  Captured run = Sync(*board);
  ASSERT_EQ(run.status, Exited(0)) << run.err;
  EXPECT_THAT(run.out, HasSubstr("3 left out\n"
                                 "  line 2: Nowhere: left out: no address a board can be reached at\n"
                                 "  line 3: left out: no name\n"
                                 "  line 4: Again: left out: the same address as an earlier entry of the list\n"));
  Captured json = Sync(*board, {"--json", "--readd-deleted"});
  const Json out = Json::parse(json.out);
  EXPECT_EQ(out["sources"][0]["left_out_entries"].size(), 3u);
  EXPECT_EQ(out["sources"][0]["left_out_entries"][0]["name"], "Nowhere");
}

struct FailureCase {
  const char* what;
  HttpResponse response;
  std::vector<std::string> args;
  std::string told;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.what; }

class FailedSync : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedSync, LeavesTheListTheJournalAndTheStateAsTheyWere) {
  const FailureCase& c = GetParam();
  Lists lists;
  lists.Set("/list.json", JsonList({"Alpha@alpha.example.org"}));
  auto board = Board::Fixture({});
  Follow(*board, lists.Url("/list.json"));
  ASSERT_EQ(Sync(*board).status, Exited(0));
  const std::string dat = board->Read("zelto.dat"), log = board->Read("zelto.log"), state = board->Read("zelto.sync");

  lists.Set("/list.json", JsonList({"Beta@beta.example.org"}));  // what a good read would bring
  lists.Set("/plain", JsonList({"Beta@beta.example.org"}), "text/plain");
  lists.Fail("/list.json", c.response);
  std::vector<std::string> args = c.args;
  Captured failed = Sync(*board, args);
  EXPECT_EQ(failed.status, Exited(1));
  EXPECT_THAT(failed.err, HasSubstr("zelto sync: " + lists.Url("/list.json") + ": " + c.told));
  EXPECT_EQ(board->Read("zelto.dat"), dat);
  EXPECT_EQ(board->Read("zelto.log"), log);
  // zelto.sync as it was but for the last try, which a failure writes.
  EXPECT_EQ(WithoutLastTry(board->Read("zelto.sync")), WithoutLastTry(state));
  EXPECT_THAT(board->Read("zelto.sync"), HasSubstr("\noutcome failed: " + c.told));
}

INSTANTIATE_TEST_SUITE_P(
    Sync, FailedSync,
    ::testing::Values(FailureCase{"server_error", HttpResponse{500, {}, "oops"}, {}, "HTTP 500"},
                      FailureCase{"damaged", HttpResponse{200, {{"Content-Type", "application/json"}}, "[{\"name\": "},
                                  {}, "line 1: not JSON"},
                      FailureCase{"slow", HttpResponse{200, {}, "[]", 1, 800}, {"--timeout", "1"}, "timed out"},
                      FailureCase{"no_format", HttpResponse{302, {{"Location", "/plain"}}, ""}, {},
                                  "cannot tell the format"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Sync, ASourceThatFailsDoesNotStopTheOthers) {
  Lists lists;
  lists.Set("/one.json", JsonList({"One@one.example.org"}));
  lists.Set("/two.json", JsonList({"Two@two.example.org"}));
  auto board = Board::Fixture({});
  Follow(*board, lists.Url("/one.json"));
  Follow(*board, lists.Url("/two.json"));
  lists.Fail("/one.json", HttpResponse{500, {}, ""});
  Captured run = Sync(*board);
  EXPECT_EQ(run.status, Exited(1));
  EXPECT_THAT(Listed(*board), ElementsAre("Two@two.example.org"));
  EXPECT_THAT(run.out, ::testing::StartsWith(lists.Url("/two.json") + ": 1 added"));
  // Of the one that failed, only its last try.
  const std::string state = board->Read("zelto.sync");
  EXPECT_THAT(state, HasSubstr("source " + lists.Url("/one.json") + "\ntried "));
  EXPECT_THAT(state, HasSubstr("\noutcome failed: HTTP 500\n"));
  EXPECT_THAT(state.substr(state.find("source " + lists.Url("/one.json"))), Not(HasSubstr("synced ")));
}

// --- Sources -----------------------------------------------------------------------

// sync --list tells the last try beside the last good read, and a source
// that a permanent redirect moved, with what to do about it.
TEST(Sync, TheListTellsTheLastTryAndAPermanentMove) {
  Lists lists;
  lists.Set("/list.json", JsonList({"Alpha@alpha.example.org"}));
  lists.Set("/new.json", JsonList({"Alpha@alpha.example.org"}));
  auto board = Board::Fixture({});
  const std::string url = lists.Url("/list.json");
  Follow(*board, url);
  auto told = [&] { return Sync(*board, {"--list"}).out; };
  const std::string read = "\n  last read [-0-9T:]+Z: 1 added, [^\n]*";

  // Never read, and failing from the start.
  lists.Fail("/list.json", HttpResponse{500, {}, ""});
  EXPECT_EQ(Sync(*board).status, Exited(1));
  EXPECT_THAT(told(), ::testing::MatchesRegex(url + "\n  not read yet\n  last try [-0-9T:]+Z: failed: HTTP 500\n"));

  struct Step {
    const char* what;
    std::optional<HttpResponse> answer;  // nothing: the list itself
    int status;
    std::string told;  // after the URL, a regex
  };
  const Step steps[] = {
      {"read", std::nullopt, 0, read + "\n"},
      {"failed", HttpResponse{503, {}, ""}, 1, read + "\n  last try [-0-9T:]+Z: failed: HTTP 503\n"},
      {"not changed after a failure", std::nullopt, 0, read + "\n  last try [-0-9T:]+Z: not changed\n"},
      // Both 304s (the same list there): a move is news, written.
      {"moved for now", HttpResponse{302, {{"Location", "/new.json"}}, ""}, 0,
       read + "\n  last try [-0-9T:]+Z: not changed\n"},
      {"moved for good", HttpResponse{301, {{"Location", "/new.json"}}, ""}, 0,
       read + "\n  last try [-0-9T:]+Z: not changed\n  moved permanently to " + lists.Url("/new.json") + " \\(a 301 or 308 on the last try\\): zelto sync "
              "--remove " + url + ", then zelto sync --add " + lists.Url("/new.json") + "\n"},
      {"moved for good to a place that fails", HttpResponse{308, {{"Location", "/gone.json"}}, ""}, 1,
       read + "\n  last try [-0-9T:]+Z: failed: HTTP 404\n  moved permanently to " + lists.Url("/gone.json") + " .*"},
  };
  for (const Step& step : steps) {
    if (step.answer) {
      lists.Fail("/list.json", *step.answer);
    } else {
      lists.Set("/list.json", JsonList({"Alpha@alpha.example.org"}));
    }
    const std::string dat = board->Read("zelto.dat"), log = board->Read("zelto.log");
    const Captured synced = Sync(*board);
    EXPECT_EQ(synced.status, Exited(step.status)) << step.what << ": " << synced.err;
    if (step.status == 0) {
      EXPECT_EQ(synced.out.find("moved permanently to ") != std::string::npos,
                step.told.find("moved permanently") != std::string::npos) << step.what << ": " << synced.out;
    }
    EXPECT_THAT(told(), ::testing::MatchesRegex(url + step.told)) << step.what;
    if (step.status != 0) {
      EXPECT_EQ(board->Read("zelto.dat"), dat) << step.what;
      EXPECT_EQ(board->Read("zelto.log"), log) << step.what;
    }
  }
  // A list not changed, after a good try, writes nothing.
  lists.Set("/list.json", JsonList({"Alpha@alpha.example.org"}));
  ASSERT_EQ(Sync(*board).status, Exited(0));
  const std::string state = board->Read("zelto.sync");
  ASSERT_EQ(Sync(*board).status, Exited(0));
  EXPECT_EQ(board->Read("zelto.sync"), state);
}

TEST(Sync, AGuidesZipWithOtherClientsListsBesideItsSynctermLst) {
  Lists lists;
  const std::string lst =
      "[Guide Board]\nConnectionType=Telnet\nAddress=guide.example.org\nPort=2323\n\n"
      "[Dial Up]\nConnectionType=Modem\nAddress=+1 555 010 0199\n\n"
      "[Shell Board]\nConnectionType=Shell\nAddress=/bin/sh\n";
  lists.Set("/guide/lists.zip",
            zelto::sysop::testing::ZipArchive({{"README.TXT", "the lists"},
                                               {"qodem/phonebook.txt", "x"},
                                               {"netrunner/dialdir.csv", "name,number\nNot this,n.example.org\n"},
                                               {"SyncTERM/syncterm.lst", lst}}),
            "application/zip");
  auto board = Board::Fixture({});
  Follow(*board, lists.Url("/guide/lists.zip"));
  Captured run = Sync(*board);
  ASSERT_EQ(run.status, Exited(0)) << run.err;
  EXPECT_THAT(Listed(*board), ElementsAre("Guide Board@guide.example.org:2323", "Dial Up@+1 555 010 0199"));
  EXPECT_THAT(run.out, HasSubstr("2 added, 0 updated, 0 removed, 0 unchanged, 0 listed already, "
                                 "0 kept (changed here), 0 kept (deleted here), 1 left out"));
}

TEST(Sync, TwoSourcesListingOneBoardTheFirstOwnsIt) {
  Lists lists;
  lists.Set("/first.json", JsonList({"First's name@shared.example.org"}));
  lists.Set("/second.json", JsonList({"Second's name@SHARED.example.org:23", "Own@own.example.org"}));
  auto board = Board::Fixture({});
  Follow(*board, lists.Url("/first.json"));
  Follow(*board, lists.Url("/second.json"));
  Captured run = Sync(*board, {"--json"});
  ASSERT_EQ(run.status, Exited(0)) << run.err;
  EXPECT_THAT(Listed(*board), ElementsAre("First's name@shared.example.org", "Own@own.example.org"));
  const Json out = Json::parse(run.out);
  EXPECT_EQ(out["sources"][0]["added"], 1);
  EXPECT_EQ(out["sources"][1]["added"], 1);
  EXPECT_EQ(out["sources"][1]["listed_already"], 1);
  EXPECT_EQ(out["journal"], JournalOf(*board).back()["id"]);

  // The second's changes to it never reach the list while the first owns it.
  lists.Set("/second.json", JsonList({"Renamed@shared.example.org", "Own@own.example.org"}));
  ASSERT_EQ(Sync(*board).status, Exited(0));
  EXPECT_THAT(Listed(*board), ElementsAre("First's name@shared.example.org", "Own@own.example.org"));
}

TEST(Sync, TheSourcesAreAddedListedAndRemoved) {
  Lists lists;
  lists.Set("/list.json", JsonList({"Alpha@alpha.example.org"}));
  auto board = Board::Fixture({});
  board->Write("zelto.sources", "# the lists this board follows\n\n");
  Follow(*board, lists.Url("/list.json"));
  Follow(*board, "/srv/lists/local.csv");
  EXPECT_EQ(Sync(*board, {"--add", lists.Url("/list.json")}).status, Exited(1));  // followed already
  EXPECT_EQ(Sync(*board, {"--add", "ftp://example.org/list"}).status, Exited(2));
  EXPECT_EQ(Sync(*board, {"--add", "x.lst", "--format", "html"}).status, Exited(2));
  EXPECT_EQ(board->Read("zelto.sources"),
            "# the lists this board follows\n\n" + lists.Url("/list.json") + "\n/srv/lists/local.csv\n");

  Captured dry = Sync(*board, {"--dry-run"});
  EXPECT_EQ(dry.status, Exited(1));  // the local file is not there
  EXPECT_THAT(dry.out, HasSubstr(lists.Url("/list.json") + ": 1 added"));
  EXPECT_THAT(dry.out, HasSubstr("dry run: nothing written"));
  EXPECT_TRUE(Listed(*board).empty());
  EXPECT_EQ(board->Read("zelto.sync"), "");

  ASSERT_EQ(Sync(*board, {"--remove", "/srv/lists/local.csv"}).status, Exited(0));
  ASSERT_EQ(Sync(*board).status, Exited(0));
  Captured list = Sync(*board, {"--list"});
  EXPECT_THAT(list.out, ::testing::MatchesRegex(lists.Url("/list.json") +
                                                 "\n  last read [-0-9T:]+Z: 1 added, 0 updated, .*\n"));
  Captured removed = Sync(*board, {"--remove", lists.Url("/list.json")});
  EXPECT_THAT(removed.out, HasSubstr("the 1 entry it added stays in the list, owned by no source"));
  EXPECT_THAT(board->Read("zelto.sync"), Not(HasSubstr("alpha")));
  EXPECT_THAT(Listed(*board), ElementsAre("Alpha@alpha.example.org"));

  board->Write("zelto.sources", "https://example.org/list --fromat csv\n");
  Captured bad = Sync(*board);
  EXPECT_EQ(bad.status, Exited(1));
  EXPECT_THAT(bad.err, HasSubstr("zelto.sources: line 1: '--fromat': only --format"));
}

// --- Boards that follow each other --------------------------------------------------

// Six boards, each exporting its list where the server serves it and
// following the boards that `follows` names.
class Network {
 public:
  // keyed: each board has its key, and so names its entries' origins;
  // else none has (and the claims alone keep echoes out).
  explicit Network(const std::vector<std::vector<int>>& follows, bool keyed = true, bool seeded = true) {
    for (size_t i = 0; i < follows.size(); ++i) {
      std::vector<Entry> own;
      if (seeded)
        own = {{"Board " + std::to_string(i) + " own", "", "own" + std::to_string(i) + ".example.org"},
               {"Board " + std::to_string(i) + " second", "", "second" + std::to_string(i) + ".example.org"}};
      boards_.push_back(Board::Fixture(own));
      if (keyed) {
        EXPECT_EQ(RunCommand(*boards_.back(), {"key", "--new"}).status, Exited(0));
      }
      lists_.File("/" + std::to_string(i) + ".json", boards_.back()->File("export.json"));
    }
    for (size_t i = 0; i < follows.size(); ++i) {
      Export(i);
      for (const int source : follows[i]) Follow(*boards_[i], lists_.Url("/" + std::to_string(source) + ".json"));
    }
  }

  Board& operator[](size_t i) { return *boards_[i]; }
  size_t size() const { return boards_.size(); }
  void Export(size_t i) {
    ASSERT_EQ(RunCommand(*boards_[i], {"export", "--output", boards_[i]->File("export.json").string()}).status,
              Exited(0));
  }

  // Syncs and exports every board in turn; true when a list changed.
  bool Round() {
    bool changed = false;
    for (size_t i = 0; i < boards_.size(); ++i) {
      const std::string before = boards_[i]->Read("zelto.dat");
      const Captured run = Sync(*boards_[i]);
      EXPECT_EQ(run.status, Exited(0)) << run.err;
      changed |= boards_[i]->Read("zelto.dat") != before;
      Export(i);
    }
    history_.push_back(Holdings());
    return changed;
  }
  // Rounds until one changes nothing; the number of rounds that changed.
  int Settle() {
    history_.clear();
    history_.push_back(Holdings());
    int rounds = 0;
    while (Round() && rounds < 10) ++rounds;
    return rounds;
  }

  // Each board's entries by address: their texts.
  using Holding = std::vector<std::map<std::string, std::string>>;
  Holding Holdings() const {
    Holding all;
    for (const auto& board : boards_) {
      std::map<std::string, std::string> held;
      for (const std::string& entry : Listed(*board)) {
        const std::string number = entry.substr(entry.find('@') + 1, entry.find('#') - entry.find('@') - 1);
        EXPECT_TRUE(held.emplace(number, entry).second) << board->Dir() << " holds " << number << " twice";
      }
      all.push_back(held);
    }
    return all;
  }
  // No board's entry at an address went back to what it held before: each
  // address of each board moved on at most to new texts, never back.
  void ExpectNoFlipFlop() const {
    for (size_t b = 0; b < boards_.size(); ++b) {
      std::set<std::string> addresses;
      for (const Holding& h : history_)
        for (const auto& [address, texts] : h[b]) addresses.insert(address);
      for (const std::string& address : addresses) {
        std::vector<std::string> states;
        for (const Holding& h : history_) {
          auto it = h[b].find(address);
          const std::string state = it == h[b].end() ? "(none)" : it->second;
          if (states.empty() || states.back() != state) states.push_back(state);
        }
        EXPECT_EQ(std::set<std::string>(states.begin(), states.end()).size(), states.size())
            << "board " << b << " at " << address << ": " << ::testing::PrintToString(states);
      }
    }
  }

 private:
  Lists lists_;
  std::vector<std::unique_ptr<Board>> boards_;
  std::vector<Holding> history_;
};

bool Holds(const Board& board, const std::string& entry) {
  const auto listed = Listed(board);
  return std::find(listed.begin(), listed.end(), entry) != listed.end();
}


void ChangeHereAndSettle(Network& net) {
  // Each board's own two entries reach every other board.
  EXPECT_LE(net.Settle(), 2);
  net.ExpectNoFlipFlop();
  for (size_t b = 0; b < net.size(); ++b)
    for (size_t other = 0; other < net.size(); ++other)
      EXPECT_TRUE(Holds(net[b], "Board " + std::to_string(other) + " own@own" + std::to_string(other) + ".example.org"))
          << b << " lacks " << other;

  // Here and there: a new board, an own entry edited and one deleted, a
  // followed entry edited and one deleted.
  auto index_of = [&](size_t b, const std::string& name) {
    const auto listed = Listed(net[b]);
    for (size_t i = 0; i < listed.size(); ++i)
      if (listed[i].starts_with(name + "@")) return std::to_string(i + 1);
    ADD_FAILURE() << name << " not on board " << b;
    return std::string("0");
  };
  ASSERT_EQ(RunCommand(net[1], {"add", "--name", "New on 1", "--number", "new1.example.org"}).status, Exited(0));
  ASSERT_EQ(RunCommand(net[5], {"edit", index_of(5, "Board 5 own"), "--comment1", "edited by 5"}).status, Exited(0));
  ASSERT_EQ(RunCommand(net[4], {"delete", index_of(4, "Board 4 second")}).status, Exited(0));
  ASSERT_EQ(RunCommand(net[2], {"edit", index_of(2, "Board 0 own"), "--comment1", "edited by 2"}).status, Exited(0));
  ASSERT_EQ(RunCommand(net[3], {"delete", index_of(3, "Board 1 second")}).status, Exited(0));
  for (size_t b = 0; b < net.size(); ++b) net.Export(b);

  EXPECT_LE(net.Settle(), 2);
  net.ExpectNoFlipFlop();
  for (size_t b = 0; b < net.size(); ++b) {
    EXPECT_TRUE(Holds(net[b], "New on 1@new1.example.org")) << b;
    EXPECT_TRUE(Holds(net[b], "Board 5 own@own5.example.org#edited by 5")) << b;
    EXPECT_FALSE(Holds(net[b], "Board 4 second@second4.example.org")) << b;
  }
  EXPECT_TRUE(Holds(net[2], "Board 0 own@own0.example.org#edited by 2"));
  EXPECT_TRUE(Holds(net[0], "Board 0 own@own0.example.org"));
  EXPECT_FALSE(Holds(net[3], "Board 1 second@second1.example.org"));
  EXPECT_TRUE(Holds(net[1], "Board 1 second@second1.example.org"));
}

TEST(SyncNetwork, ARingOfSixSettles) {
  Network ring({{5}, {0}, {1}, {2}, {3}, {4}});
  ChangeHereAndSettle(ring);
}

TEST(SyncNetwork, ARingOfSixBoardsWithoutKeysSettles) {
  Network ring({{5}, {0}, {1}, {2}, {3}, {4}}, /*keyed=*/false);
  ChangeHereAndSettle(ring);
}

// Two boards that follow each other: an entry one adds and then deletes
// does not come back from the other's copy, which goes too.
TEST(SyncNetwork, ADeletedEntryDoesNotComeBackFromAnEcho) {
  Network net({{1}, {0}}, true, false);
  ASSERT_EQ(RunCommand(net[0], {"add", "--name", "Ghost", "--number", "ghost.example.org"}).status, Exited(0));
  net.Export(0);
  ASSERT_EQ(Sync(net[1]).status, Exited(0));
  net.Export(1);
  EXPECT_TRUE(Holds(net[1], "Ghost@ghost.example.org"));
  // Each names where it comes from: A's own, B's copy of it from A.
  const std::string key_a = RunCommand(net[0], {"key"}).out;
  EXPECT_THAT(RunCommand(net[0], {"show", "1"}).out, HasSubstr("\nsource    this board ("));
  const Captured shown = RunCommand(net[1], {"show", "1"});
  EXPECT_THAT(shown.out, HasSubstr("\nsource    http://127.0.0.1:"));
  EXPECT_THAT(shown.out, ::testing::MatchesRegex("(.|\n)*\norigin    RW[A-Za-z0-9+/=]+\n(.|\n)*"));
  const Json listed = Json::parse(RunCommand(net[1], {"list", "--json"}).out);
  EXPECT_THAT(std::string(listed[0]["source"]), HasSubstr("/0.json"));
  EXPECT_THAT(key_a, HasSubstr(std::string(listed[0]["origin"])));

  ASSERT_EQ(RunCommand(net[0], {"delete", "1"}).status, Exited(0));
  const Captured back = Sync(net[0]);
  ASSERT_EQ(back.status, Exited(0)) << back.err;
  EXPECT_THAT(back.out, HasSubstr("0 added"));
  EXPECT_THAT(back.out, HasSubstr("1 old copies passed over"));
  EXPECT_TRUE(Listed(net[0]).empty());
  net.Export(0);
  EXPECT_THAT(net[0].Read("export.json"), HasSubstr("\"removed\":["));
  ASSERT_EQ(Sync(net[1]).status, Exited(0));
  EXPECT_TRUE(Listed(net[1]).empty());
  EXPECT_EQ(net.Settle(), 0);
  EXPECT_TRUE(Listed(net[0]).empty());
}

// B follows A, C follows B, A follows C, synced in the order C, B, A: an
// entry A adds, edits and deletes goes through each state once on each
// board, and is gone from all of them.
TEST(SyncNetwork, AnEntryInAFollowingRingNeverFlips) {
  Network net({{2}, {0}, {1}}, true, false);
  auto day = [&] {
    for (const size_t b : {2, 1, 0}) {
      const Captured run = Sync(net[b]);
      EXPECT_EQ(run.status, Exited(0)) << run.err;
      net.Export(b);
    }
  };
  std::vector<std::vector<std::string>> seen(3);
  auto note = [&] {
    for (size_t b = 0; b < 3; ++b) {
      const auto listed = Listed(net[b]);
      const std::string now = listed.empty() ? "(none)" : listed[0];
      if (seen[b].empty() && listed.empty()) continue;  // not there yet
      if (seen[b].empty() || seen[b].back() != now) seen[b].push_back(now);
    }
  };
  ASSERT_EQ(RunCommand(net[0], {"add", "--name", "Pong", "--number", "pong.example.org", "--comment1", "v1"}).status,
            Exited(0));
  net.Export(0);
  day();
  note();
  ASSERT_EQ(RunCommand(net[0], {"edit", "1", "--comment1", "v2"}).status, Exited(0));
  net.Export(0);
  day();
  note();
  ASSERT_EQ(RunCommand(net[0], {"delete", "1"}).status, Exited(0));
  net.Export(0);
  for (int i = 0; i < 5; ++i) {
    day();
    note();
  }
  for (size_t b = 0; b < 3; ++b) {
    EXPECT_EQ(seen[b].back(), "(none)") << b << ": " << ::testing::PrintToString(seen[b]);
    EXPECT_EQ(std::set<std::string>(seen[b].begin(), seen[b].end()).size(), seen[b].size())
        << "board " << b << " went back: " << ::testing::PrintToString(seen[b]);
  }
}

TEST(SyncNetwork, AStarOfSixSettles) {
  Network star({{1, 2, 3, 4, 5}, {0}, {0}, {0}, {0}, {0}});
  ChangeHereAndSettle(star);
}


// --- Handing over what was imported ------------------------------------------------

namespace adopt {

// The guide's boards, Board0@b0.example.org ... (a comment after "#").
std::vector<std::string> Guide(size_t n) {
  std::vector<std::string> boards;
  for (size_t i = 0; i < n; ++i) boards.push_back("Board" + std::to_string(i) + "@b" + std::to_string(i) + ".example.org");
  return boards;
}

std::vector<std::string> Sorted(std::vector<std::string> boards) {
  std::sort(boards.begin(), boards.end());
  return boards;
}

std::string JournalId(const std::string& out) {
  const size_t at = out.find("journal ");
  return at == std::string::npos ? "" : out.substr(at + 8, out.find(' ', at + 8) - at - 8);
}

// A board that imported the guide's list, then follows it and syncs once.
std::unique_ptr<Board> ImportedThenFollowing(Lists& lists, const std::vector<std::string>& guide) {
  auto board = Board::Fixture({{"Mine", "", "mine.example.org"}});
  board->Write("guide.json", JsonList(guide));
  EXPECT_EQ(RunCommand(*board, {"import", board->File("guide.json").string()}).status, Exited(0));
  Follow(*board, lists.Url("/guide.json"));
  const Captured first = Sync(*board);
  EXPECT_EQ(first.status, Exited(0)) << first.err;
  return board;
}

}  // namespace adopt

TEST(SyncAdopt, ImportedEntriesHandedOverFollowTheGuideAsASyncFromTheStartWould) {
  using namespace adopt;
  Lists lists;
  std::vector<std::string> guide = Guide(12);
  lists.Set("/guide.json", JsonList(guide));

  // Imported first: the first sync finds every board listed already, and says --adopt.
  auto imported = Board::Fixture({{"Mine", "", "mine.example.org"}});
  imported->Write("guide.json", JsonList(guide));
  ASSERT_EQ(RunCommand(*imported, {"import", imported->File("guide.json").string()}).status, Exited(0));
  // An entry at an address the guide lists that is another source's copy is not this board's to hand over.
  lists.Set("/friend.json", JsonList({"Friend's@b11.example.org"}));
  ASSERT_EQ(RunCommand(*imported, {"delete", "13"}).status, Exited(0)) << "Board11 taken out";
  Follow(*imported, lists.Url("/friend.json"));
  Follow(*imported, lists.Url("/guide.json"));
  const Captured first = Sync(*imported);
  ASSERT_EQ(first.status, Exited(0)) << first.err;
  EXPECT_THAT(first.out, HasSubstr("12 listed already"));
  EXPECT_THAT(first.out, HasSubstr("11 of the boards listed already are this board's own (an import of this list?): "
                                   "zelto sync --adopt " + lists.Url("/guide.json") + " hands them to it"));
  // Followed from the start: the board this one should end like.
  auto fresh = Board::Fixture({{"Mine", "", "mine.example.org"}});
  Follow(*fresh, lists.Url("/friend.json"));
  Follow(*fresh, lists.Url("/guide.json"));
  ASSERT_EQ(Sync(*fresh).status, Exited(0));

  const std::string dat = imported->Read("zelto.dat");
  const Captured adopted = Sync(*imported, {"--adopt", lists.Url("/guide.json")});
  ASSERT_EQ(adopted.status, Exited(0)) << adopted.err;
  EXPECT_THAT(adopted.out, HasSubstr(": 11 entries handed over"));
  EXPECT_EQ(imported->Read("zelto.dat"), dat);
  const Captured again = Sync(*imported, {"--adopt", lists.Url("/guide.json")});
  EXPECT_THAT(again.out, HasSubstr("no entries to hand over"));

  // Upstream and here, in one round: what each case does there, and what
  // the board that adopted holds at that address after the sync.
  struct Case {
    const char* what;
    size_t board;            // GuideN
    std::string then;        // in the guide's list after: "" when dropped
    std::string here;        // an edit made here first, as --comment1, or ""
    std::string expected;    // what the list holds for it after, "" for nothing
  };
  const Case cases[] = {
      {"moved", 1, "Board1@b1-new.example.org", "", "Board1@b1-new.example.org"},
      {"dropped", 2, "", "", ""},
      {"edited there", 3, "Board3@b3.example.org#new there", "", "Board3@b3.example.org#new there"},
      {"edited here, dropped there", 4, "", "ours", "Board4@b4.example.org#ours"},
      {"left alone", 5, "Board5@b5.example.org", "", "Board5@b5.example.org"},
  };
  std::vector<std::string> next;
  for (size_t i = 0; i < guide.size(); ++i) {
    const Case* c = nullptr;
    for (const Case& one : cases)
      if (one.board == i) c = &one;
    if (!c) {
      next.push_back(guide[i]);
    } else if (!c->then.empty()) {
      next.push_back(c->then);
    }
  }
  for (const Case& c : cases)
    if (!c.here.empty())
      for (Board* board : {imported.get(), fresh.get()}) {
        const std::vector<std::string> now = Listed(*board);
        const auto at = std::find(now.begin(), now.end(), guide[c.board]);
        ASSERT_NE(at, now.end()) << c.what;
        ASSERT_EQ(RunCommand(*board, {"edit", std::to_string(at - now.begin() + 1), "--comment1", c.here}).status,
                  Exited(0));
      }
  lists.Set("/guide.json", JsonList(next));
  for (Board* board : {imported.get(), fresh.get()}) {
    const Captured synced = Sync(*board);
    ASSERT_EQ(synced.status, Exited(0)) << synced.err;
  }
  const std::vector<std::string> after = Listed(*imported);
  for (const Case& c : cases) {
    const std::string name = "Board" + std::to_string(c.board) + "@";
    std::vector<std::string> held;
    for (const std::string& entry : after)
      if (entry.rfind(name, 0) == 0) held.push_back(entry);
    if (c.expected.empty())
      EXPECT_THAT(held, ::testing::IsEmpty()) << c.what;
    else
      EXPECT_THAT(held, ElementsAre(c.expected)) << c.what;
  }
  EXPECT_EQ(Sorted(after), Sorted(Listed(*fresh)));
  EXPECT_THAT(after, ::testing::Contains("Friend's@b11.example.org"));
}

TEST(SyncAdopt, UndoHandsTheEntriesBackAndItsUndoHandsThemOverAgain) {
  using namespace adopt;
  Lists lists;
  const std::vector<std::string> guide = Guide(3);
  lists.Set("/guide.json", JsonList(guide));
  auto board = ImportedThenFollowing(lists, guide);
  const std::string url = lists.Url("/guide.json");
  EXPECT_THAT(Sync(*board, {"--adopt", lists.Url("/other.json")}).err, HasSubstr("not in zelto.sources"));

  const Captured adopted = Sync(*board, {"--adopt", url});
  ASSERT_EQ(adopted.status, Exited(0)) << adopted.err;
  const std::string id = JournalId(adopted.out);
  ASSERT_FALSE(id.empty()) << adopted.out;
  const Captured log = RunCommand(*board, {"log"});
  EXPECT_THAT(log.out, HasSubstr("3 entries handed over (2-4); source " + url));

  const Captured undone = RunCommand(*board, {"undo", id});
  ASSERT_EQ(undone.status, Exited(0)) << undone.err;
  EXPECT_THAT(undone.out, HasSubstr("3 entries handed back (2-4)"));
  // This board's own again: the guide dropping one leaves it here.
  lists.Set("/guide.json", JsonList({guide[0], guide[1]}));
  const Captured kept = Sync(*board);
  ASSERT_EQ(kept.status, Exited(0)) << kept.err;
  EXPECT_THAT(kept.out, HasSubstr("0 removed"));
  EXPECT_EQ(Listed(*board).size(), 4u);

  // The undo undone: handed over again (what the guide still lists), and its drop then follows.
  const Captured redone = RunCommand(*board, {"undo", JournalId(undone.out)});
  ASSERT_EQ(redone.status, Exited(0)) << redone.err;
  EXPECT_THAT(redone.out, HasSubstr("2 entries handed over"));
  lists.Set("/guide.json", JsonList({guide[0]}));
  const Captured dropped = Sync(*board);
  ASSERT_EQ(dropped.status, Exited(0)) << dropped.err;
  EXPECT_THAT(dropped.out, HasSubstr("1 removed"));
  EXPECT_THAT(Listed(*board), ElementsAre("Mine@mine.example.org", guide[0], guide[2]));
}

}  // namespace
}  // namespace e2e
