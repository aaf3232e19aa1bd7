// Signed lists, run as the real zelto: zelto export --sign beside the list,
// a follower pinned to the board's key taking only what that key signed
// (and nothing older than what it took last), a 304 still a 304, an
// unchanged list's export leaving its files alone, and minisign itself on
// either side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "e2e/sysop_run.h"
#include "e2e/zelto_session.h"
#include "sync/http_server.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using zelto::sysop::testing::HttpRequest;
using zelto::sysop::testing::HttpResponse;
using zelto::sysop::testing::HttpServer;

const bool kNoProxy = ::setenv("no_proxy", "127.0.0.1", 1) == 0 && ::setenv("NO_PROXY", "127.0.0.1", 1) == 0;
constexpr const char kMinisign[] = "/usr/bin/minisign";

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

int64_t MtimeOf(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return -1;
  return int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
}

// A web server's directory: each path is the file of that name in it, as a
// web server serves a file (ETag, 304); "/NAME" missing is a 404.
class WebDir {
 public:
  WebDir() : server_([this](const HttpRequest& request) { return Answer(request); }) {
    std::string pattern = (fs::temp_directory_path() / "zelto-signed-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~WebDir() { fs::remove_all(dir_); }
  fs::path File(const std::string& name) const { return dir_ / name; }
  std::string Url(const std::string& name) const { return server_.Url("/" + name); }
  // The paths asked for since the last call, in order, with the status given.
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(asked_, {});
  }

 private:
  HttpResponse Answer(const HttpRequest& request) {
    const fs::path file = dir_ / request.path.substr(1);
    HttpResponse response{404, {}, "no such file"};
    if (request.path.find("..") == std::string::npos && fs::is_regular_file(file))
      response = zelto::sysop::testing::ServeFile(request, Slurp(file), "application/json");
    std::lock_guard<std::mutex> lock(mutex_);
    asked_.push_back(request.path + " " + std::to_string(response.status));
    return response;
  }
  fs::path dir_;
  std::mutex mutex_;
  std::vector<std::string> asked_;
  HttpServer server_;
};

// A board that publishes its list signed, and one that follows it pinned
// to the publisher's key.
struct Pair {
  std::unique_ptr<Board> publisher = Board::Fixture({{"Alpha", "", "alpha.example.com:23"}});
  std::unique_ptr<Board> follower = Board::Fixture({{"Mine", "", "mine.example.com:23"}});
  WebDir web;
  std::string key;

  Pair() {
    const Captured made = RunCommand(*publisher, {"key", "--new"});
    EXPECT_EQ(made.status, Exited(0)) << made.err;
    key = made.out.substr(0, made.out.find('\n'));
  }
  Captured Export() { return RunCommand(*publisher, {"export", "--output", web.File("list.json").string(), "--sign"}); }
  Captured Follow(const std::string& pinned) {
    return RunCommand(*follower, {"sync", "--add", web.Url("list.json"), "--key", pinned});
  }
  Captured Sync() { return RunCommand(*follower, {"sync"}); }
  // The follower's files that a refused list must leave byte for byte.
  std::string Files() const {
    // A failed try writes zelto.sync's last-try lines, and nothing else.
    return follower->Read("zelto.dat") + "\n--\n" + follower->Read("zelto.log") + "\n--\n" +
           WithoutLastTry(follower->Read("zelto.sync"));
  }
};

TEST(SignedSync, APinnedSourceTakesWhatItsKeySignedAndA304StaysA304) {
  Pair pair;
  ASSERT_TRUE(Succeeded(pair.Export()));
  const Captured follow = pair.Follow(pair.key);
  ASSERT_EQ(follow.status, Exited(0)) << follow.err;
  EXPECT_THAT(pair.follower->Read("zelto.sources"), HasSubstr(pair.web.Url("list.json") + " --key " + pair.key));
  const Captured first = pair.Sync();
  ASSERT_TRUE(Succeeded(first));
  EXPECT_THAT(first.out, HasSubstr(": 1 added,"));
  EXPECT_EQ(pair.follower->Names()[1], "Alpha");
  EXPECT_EQ(pair.web.Asked(), (std::vector<std::string>{"/list.json 200", "/list.json.minisig 200"}));

  // Unchanged: the export leaves both files, the follower gets a 304 and
  // asks nothing more.
  ASSERT_TRUE(Succeeded(pair.Export()));
  const std::string before = pair.Files();
  const Captured again = pair.Sync();
  ASSERT_TRUE(Succeeded(again));
  EXPECT_THAT(again.out, HasSubstr(": not changed"));
  EXPECT_EQ(pair.web.Asked(), std::vector<std::string>{"/list.json 304"});
  EXPECT_EQ(pair.Files(), before);

  // Changed there: read whole, with its new signature.
  ASSERT_TRUE(Succeeded(RunCommand(*pair.publisher, {"add", "--name", "Beta", "--number", "beta.example.com:23"})));
  ASSERT_TRUE(Succeeded(pair.Export()));
  const Captured changed = pair.Sync();
  ASSERT_TRUE(Succeeded(changed));
  EXPECT_THAT(changed.out, HasSubstr(": 1 added, 0 updated"));
  EXPECT_EQ(pair.web.Asked(), (std::vector<std::string>{"/list.json 200", "/list.json.minisig 200"}));

  const Captured listed = RunCommand(*pair.follower, {"sync", "--list"});
  EXPECT_THAT(listed.out, ::testing::MatchesRegex(".*\n  signed: key [0-9A-F]{16}, the last list accepted made "
                                                  "[-0-9T:]+Z\n  last read .*"));
}

// Every way a list may fail its key: one line naming the source, exit
// status 1, and the follower's list, journal and sync state byte for byte
// as they were.
TEST(SignedSync, AListItsKeyDidNotSignChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(Pair&)> serve;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"missing", [](Pair& p) { fs::remove(p.web.File("list.json.minisig")); },
       "no signature beside the list ("},
      {"not a signature", [](Pair& p) { Put(p.web.File("list.json.minisig"), "untrusted comment: x\nnonsense\n"); },
       "bad signature: not a minisign signature"},
      {"tampered body",
       [](Pair& p) {
         std::string list = Slurp(p.web.File("list.json"));
         list.replace(list.find("Beta"), 4, "Evil");
         Put(p.web.File("list.json"), list);
       },
       "bad signature: the signature does not match the list"},
      {"tampered trusted comment",
       [](Pair& p) {
         std::string signature = Slurp(p.web.File("list.json.minisig"));
         signature.replace(signature.find("generated:") + 10, 4, "2999");
         Put(p.web.File("list.json.minisig"), signature);
       },
       "bad signature: the signature's trusted comment was changed"},
      {"wrong key",
       [](Pair& p) {
         // Another board's key signs the list.
         auto other = Board::Fixture({{"Beta", "", "beta.example.com:23"}});
         RunCommand(*other, {"key", "--new"});
         RunCommand(*other, {"export", "--output", p.web.File("list.json").string(), "--sign"});
       },
       "bad signature: signed by another key"},
      {"replayed older list",
       [](Pair& p) {
         fs::copy_file(p.web.File("old.json"), p.web.File("list.json"), fs::copy_options::overwrite_existing);
         fs::copy_file(p.web.File("old.json.minisig"), p.web.File("list.json.minisig"),
                       fs::copy_options::overwrite_existing);
       },
       "an older list than the last one accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    ASSERT_TRUE(Succeeded(pair.Export()));
    fs::copy_file(pair.web.File("list.json"), pair.web.File("old.json"));
    fs::copy_file(pair.web.File("list.json.minisig"), pair.web.File("old.json.minisig"));
    // A newer list (a second later, for the replay), accepted.
    if (std::string(c.name) == "replayed older list") ::sleep(1);
    ASSERT_TRUE(Succeeded(RunCommand(*pair.publisher, {"add", "--name", "Beta", "--number", "beta.example.com:23"})));
    ASSERT_TRUE(Succeeded(pair.Export()));
    ASSERT_EQ(pair.Follow(pair.key).status, Exited(0));
    ASSERT_TRUE(Succeeded(pair.Sync()));
    // The publisher's list changes again, and is then served wrongly.
    ASSERT_TRUE(Succeeded(RunCommand(*pair.publisher, {"edit", "2", "--comment1", "moved"})));
    ASSERT_TRUE(Succeeded(pair.Export()));
    c.serve(pair);
    const std::string before = pair.Files();
    const Captured run = pair.Sync();
    EXPECT_EQ(run.status, Exited(1));
    EXPECT_EQ(run.err, "zelto sync: " + pair.web.Url("list.json") + ": " +
                           run.err.substr(run.err.find(": ", 12 + pair.web.Url("list.json").size()) + 2));
    EXPECT_THAT(run.err, HasSubstr(": " + std::string(c.error)));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(pair.Files(), before);
  }
}

TEST(SignedSync, AKeyToPinIsCheckedAndASourceWithoutOneIsReadAsBefore) {
  Pair pair;
  ASSERT_TRUE(Succeeded(pair.Export()));
  const Captured bad = pair.Follow("RWQnotakey");
  EXPECT_EQ(bad.status, Exited(2));
  EXPECT_THAT(bad.err, HasSubstr("--key: 'RWQnotakey' is not a minisign public key"));
  EXPECT_EQ(pair.follower->Read("zelto.sources"), "");
  EXPECT_EQ(RunCommand(*pair.follower, {"sync", "--key", pair.key}).status, Exited(2));
  // Unpinned, the signature is never asked for.
  ASSERT_TRUE(Succeeded(RunCommand(*pair.follower, {"sync", "--add", pair.web.Url("list.json")})));
  ASSERT_TRUE(Succeeded(pair.Sync()));
  EXPECT_EQ(pair.web.Asked(), std::vector<std::string>{"/list.json 200"});
  EXPECT_THAT(RunCommand(*pair.follower, {"sync", "--list"}).out, ::testing::Not(HasSubstr("signed")));
}

// zelto key: the public key printed, a new pair made once, replaced only
// when asked, each refusal one line.
TEST(KeyCommand, PrintsTheKeyMakesOneOnceAndReplacesItOnlyWhenAsked) {
  auto board = Board::Fixture({});
  const Captured none = RunCommand(*board, {"key"});
  EXPECT_EQ(none.status, Exited(1));
  EXPECT_EQ(none.err, "zelto key: the board has no key (zelto key --new makes one)\n");
  const Captured made = RunCommand(*board, {"key", "--new"});
  ASSERT_EQ(made.status, Exited(0)) << made.err;
  EXPECT_THAT(made.out, ::testing::MatchesRegex("RW[A-Za-z0-9+/]{54}\n"));
  EXPECT_EQ(RunCommand(*board, {"key"}).out, made.out);
  const std::string secret = board->Read("zelto.key");
  EXPECT_EQ(made.out.find(secret.substr(secret.find('\n') + 1, 20)), std::string::npos);
  // zelto.pub lost: the key is still there, and told from the secret.
  const std::string pub = board->Read("zelto.pub");
  fs::remove(board->File("zelto.pub"));
  const Captured lost = RunCommand(*board, {"key"});
  EXPECT_EQ(lost.status, Exited(0)) << lost.err;
  EXPECT_EQ(lost.out, made.out);
  EXPECT_EQ(lost.err, "zelto key: zelto.pub is missing; this is the public half of zelto.key\n");
  Put(board->File("zelto.pub"), pub);

  const Captured again = RunCommand(*board, {"key", "--new"});
  EXPECT_EQ(again.status, Exited(1));
  EXPECT_EQ(again.err, "zelto key: the board has a key already; zelto key --new --replace makes a new one, and "
                       "every board that follows this one must then pin the new key\n");
  EXPECT_EQ(board->Read("zelto.key"), secret);
  EXPECT_EQ(RunCommand(*board, {"key", "--replace"}).status, Exited(2));
  const Captured replaced = RunCommand(*board, {"key", "--new", "--replace"});
  ASSERT_EQ(replaced.status, Exited(0)) << replaced.err;
  EXPECT_NE(replaced.out, made.out);
  EXPECT_EQ(RunCommand(*board, {"key"}).out, replaced.out);
}

// The board's secret is its own: one line and nothing written when others
// may read it.
TEST(SignedExport, ASecretOthersMayReadIsRefusedAndNothingIsWritten) {
  Pair pair;
  fs::permissions(pair.publisher->File("zelto.key"), fs::perms::owner_read | fs::perms::owner_write |
                                                          fs::perms::group_read | fs::perms::others_read);
  const Captured run = pair.Export();
  EXPECT_EQ(run.status, Exited(1));
  EXPECT_EQ(run.err, "zelto export: " + pair.publisher->File("zelto.key").string() +
                         ": the secret key may be read or written by others (mode 0644): chmod 600 it, and make a "
                         "new one with zelto key --new --replace if others may have read it (nothing written)\n");
  EXPECT_FALSE(fs::exists(pair.web.File("list.json")));
  EXPECT_FALSE(fs::exists(pair.web.File("list.json.minisig")));
  // Never printed, never in the journal.
  const std::string secret = Slurp(pair.publisher->File("zelto.key"));
  const std::string secret_line = secret.substr(secret.find('\n') + 1, 40);
  EXPECT_EQ(pair.publisher->Read("zelto.log").find(secret_line), std::string::npos);
  EXPECT_EQ(RunCommand(*pair.publisher, {"export", "--output", pair.publisher->File("zelto.key").string()}).status,
            Exited(1));
  EXPECT_EQ(Slurp(pair.publisher->File("zelto.key")), secret);
  EXPECT_EQ(RunCommand(*pair.publisher, {"export", "--sign"}).status, Exited(2));  // beside what?
}

// An unchanged list, exported again later (another second, another day for
// the date the syncterm.lst and the page carry), leaves the files and their
// times as they are; a change writes both again.
TEST(SignedExport, AnUnchangedListLeavesItsFilesAndTheirTimes) {
  for (const char* name : {"list.json", "list.lst", "list.csv", "list.html"}) {
    SCOPED_TRACE(name);
    Pair pair;
    const fs::path list = pair.web.File(name), signature = pair.web.File(std::string(name) + ".minisig");
    auto run = [&] { return RunCommand(*pair.publisher, {"export", "--output", list.string(), "--sign"}); };
    ASSERT_TRUE(Succeeded(run()));
    // As if written a day ago, with that day's time in it.
    std::string old = Slurp(list);
    if (std::string(name) != "list.csv") {  // a CSV carries no time
      const std::string today = old.substr(old.find("202"), 10);
      std::string yesterday = today;
      yesterday[9] = yesterday[9] == '0' ? '1' : static_cast<char>(yesterday[9] - 1);
      size_t at = old.find(today);
      old.replace(at, today.size(), yesterday);
      Put(list, old);
      fs::remove(signature);
      ASSERT_TRUE(Succeeded(run()));  // the signature made again, for the file as it is
      EXPECT_EQ(Slurp(list), old);
    }
    const std::string signed_before = Slurp(signature);
    const struct utimbuf then = {1700000000, 1700000000};
    ::utime(list.c_str(), &then);
    ::utime(signature.c_str(), &then);
    const Captured same = run();
    ASSERT_TRUE(Succeeded(same));
    EXPECT_THAT(same.out, HasSubstr("as before: the file is left as it was"));
    EXPECT_EQ(MtimeOf(list), int64_t{1700000000} * 1000000000);
    EXPECT_EQ(MtimeOf(signature), int64_t{1700000000} * 1000000000);
    EXPECT_EQ(Slurp(signature), signed_before);

    ASSERT_TRUE(Succeeded(RunCommand(*pair.publisher, {"add", "--name", "Beta", "--number", "beta.example.com:23"})));
    ASSERT_TRUE(Succeeded(run()));
    EXPECT_NE(MtimeOf(list), int64_t{1700000000} * 1000000000);
    EXPECT_NE(Slurp(signature), signed_before);
    EXPECT_THAT(Slurp(list), HasSubstr("Beta"));
    // Changed without --sign: the signature left behind is told of.
    ASSERT_TRUE(Succeeded(RunCommand(*pair.publisher, {"edit", "1", "--comment1", "x"})));
    const Captured unsigned_run = RunCommand(*pair.publisher, {"export", "--output", list.string()});
    EXPECT_THAT(unsigned_run.err, HasSubstr(".minisig no longer matches the list"));
  }
}

// minisign on either side: minisign -V checks what zelto export --sign
// made; zelto sync checks what minisign -S made, prehashed and legacy.
TEST(SignedInterop, MinisignVerifiesOurSignaturesAndWeVerifyItsOwn) {
  ASSERT_TRUE(fs::exists(kMinisign)) << "minisign is not installed (scripts/setup.sh --test installs it)";
  Pair pair;
  for (const char* name : {"list.json", "list.lst"}) {
    const fs::path list = pair.web.File(name);
    ASSERT_TRUE(Succeeded(RunCommand(*pair.publisher, {"export", "--output", list.string(), "--sign"})));
    const Captured checked = RunCaptured(kMinisign, {"-V", "-P", pair.key, "-m", list.string()});
    EXPECT_EQ(checked.status, Exited(0)) << checked.err << checked.out;
    EXPECT_THAT(checked.out, HasSubstr("Signature and comment signature verified"));
    EXPECT_THAT(checked.out, ::testing::MatchesRegex("(.|\n)*Trusted comment: timestamp:[0-9]+\tfile:" +
                                                     std::string(name) + "\tgenerated:[-0-9T:]+Z\n?"));
    // Also with the public key file the board keeps, as minisign -p takes it.
    EXPECT_EQ(RunCaptured(kMinisign, {"-V", "-p", pair.publisher->File("zelto.pub").string(), "-m", list.string()})
                  .status,
              Exited(0));
    // And minisign refuses what was changed after signing.
    Put(list, Slurp(list) + " ");
    EXPECT_NE(RunCaptured(kMinisign, {"-V", "-P", pair.key, "-m", list.string(), "-q"}).status, Exited(0));
  }

  // A list signed by minisign with a key of its own making.
  const fs::path keys = pair.web.File("keys");
  fs::create_directory(keys);
  const Captured made = RunCaptured(kMinisign, {"-G", "-W", "-p", (keys / "k.pub").string(), "-s",
                                                (keys / "k.key").string()});
  ASSERT_EQ(made.status, Exited(0)) << made.err;
  const std::string pub = Slurp(keys / "k.pub");
  const std::string their_key = pub.substr(pub.find('\n') + 1, 56);
  const fs::path list = pair.web.File("theirs.json");
  Put(list, R"([{"name": "Gamma", "number": "gamma.example.com:23"}])");
  ASSERT_EQ(RunCaptured(kMinisign, {"-S", "-s", (keys / "k.key").string(), "-m", list.string()}).status, Exited(0));
  ASSERT_TRUE(Succeeded(RunCommand(*pair.follower, {"sync", "--add", pair.web.Url("theirs.json"), "--key", their_key})));
  const Captured synced = pair.Sync();
  ASSERT_TRUE(Succeeded(synced));
  EXPECT_THAT(synced.out, HasSubstr(": 1 added,"));
  // Legacy signatures (minisign -l), later and changed.
  ::sleep(1);
  Put(list, R"([{"name": "Gamma", "number": "gamma.example.com:23", "comment1": "legacy"}])");
  ASSERT_EQ(RunCaptured(kMinisign, {"-S", "-l", "-s", (keys / "k.key").string(), "-m", list.string()}).status,
            Exited(0));
  ASSERT_THAT(Slurp(pair.web.File("theirs.json.minisig")), HasSubstr("\nRW"));  // "Ed": legacy
  const Captured legacy = pair.Sync();
  ASSERT_TRUE(Succeeded(legacy));
  EXPECT_THAT(legacy.out, HasSubstr(": 0 added, 1 updated"));
  // The board's own key signs with minisign too: zelto.key is minisign's.
  const fs::path ours = pair.web.File("ours.json");
  Put(ours, "[]");
  EXPECT_EQ(RunCaptured(kMinisign, {"-S", "-s", pair.publisher->File("zelto.key").string(), "-m", ours.string()})
                .status,
            Exited(0));
  EXPECT_EQ(RunCaptured(kMinisign, {"-V", "-P", pair.key, "-m", ours.string()}).status, Exited(0));
}

}  // namespace
}  // namespace e2e
