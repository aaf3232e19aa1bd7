// Fetching a source from the tests' HTTP server on loopback and from files,
// and picking the list out of a ZIP archive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sync/http_server.h"
#include "sysop/sync/archive.h"
#include "sysop/sync/fetch.h"

namespace zelto::sysop::sync {
namespace {

using ::testing::HasSubstr;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;

// The tests' servers are on loopback: a proxy the environment names must
// not stand between (libcurl takes one from http_proxy).
const bool kNoProxy = ::setenv("no_proxy", "127.0.0.1", 1) == 0 && ::setenv("NO_PROXY", "127.0.0.1", 1) == 0;

const std::string kList = "[{\"name\": \"Alpha\", \"number\": \"alpha.example.org\"}]\n";

// Every way the server answers, by path.
HttpResponse Answer(const HttpRequest& request) {
  HttpResponse response;
  const std::string& path = request.path;
  if (path == "/list.json") return testing::ServeFile(request, kList, "application/json; charset=utf-8");
  if (path.starts_with("/hop/")) {  // /hop/N redirects N times, then to the list
    const int left = std::stoi(path.substr(5));
    response.status = 302;
    response.headers = {{"Location", left > 1 ? "/hop/" + std::to_string(left - 1) : "/list.json"}};
    return response;
  }
  if (path.starts_with("/moves/")) {  // /moves/301/302: a 301 to /moves/302, a 302 to the list ("broken": to a 500)
    const std::string rest = path.substr(7);
    const size_t slash = rest.find('/');
    const std::string next = slash == std::string::npos ? "" : rest.substr(slash + 1);
    response.status = std::stoi(rest.substr(0, slash));
    response.headers = {{"Location", next.empty() ? "/list.json" : next == "broken" ? "/broken" : "/moves/" + next}};
    return response;
  }
  if (path == "/slow") {
    response.body = kList;
    response.piece = 4;
    response.pause_ms = 300;
    return response;
  }
  if (path == "/gzip") {
    response.headers = {{"Content-Encoding", "gzip"}};
    response.body = testing::Gzip(kList);
    return response;
  }
  if (path == "/bomb") {  // small on the wire, past the cap once unpacked
    response.headers = {{"Content-Encoding", "gzip"}};
    response.body = testing::Gzip(std::string(kBodyMax + 1, ' '));
    return response;
  }
  if (path == "/huge") {
    response.body = std::string(kBodyMax + 1, ' ');
    return response;
  }
  response.status = 500;
  response.body = "broken";
  return response;
}

struct FetchCase {
  const char* what;
  std::string path;
  long timeout;
  FetchResult::Kind kind;
  std::string error;  // a part of it
};
void PrintTo(const FetchCase& c, std::ostream* out) { *out << c.what; }


class Fetching : public ::testing::TestWithParam<FetchCase> {};

TEST_P(Fetching, GivesTheBodyOrSaysWhy) {
  const FetchCase& c = GetParam();
  HttpServer server(Answer);
  const FetchResult result = Fetch(FetchRequest{server.Url(c.path), "", "", c.timeout, {}});
  EXPECT_EQ(result.kind, c.kind) << result.error;
  EXPECT_THAT(result.error, HasSubstr(c.error));
  if (c.kind == FetchResult::kBody) {
    EXPECT_EQ(result.body, kList);
  } else {
    EXPECT_EQ(result.body, "");
  }
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].Header("user-agent"), std::string("zelto/") + ZELTO_VERSION);
  EXPECT_THAT(requests[0].Header("accept-encoding"), HasSubstr("gzip"));
}

INSTANTIATE_TEST_SUITE_P(
    Sync, Fetching,
    ::testing::Values(FetchCase{"ok", "/list.json", 60, FetchResult::kBody, ""},
                      FetchCase{"five_redirects", "/hop/5", 60, FetchResult::kBody, ""},
                      FetchCase{"six_redirects", "/hop/6", 60, FetchResult::kFailed, "more than 5 redirects"},
                      FetchCase{"slow_body", "/slow", 1, FetchResult::kFailed, "timed out"},
                      FetchCase{"server_error", "/broken", 60, FetchResult::kFailed, "HTTP 500"},
                      FetchCase{"gzip", "/gzip", 60, FetchResult::kBody, ""},
                      FetchCase{"over_the_cap", "/huge", 60, FetchResult::kFailed, "larger than 64 MiB"},
                      FetchCase{"over_the_cap_unpacked", "/bomb", 60, FetchResult::kFailed, "larger than 64 MiB"}),
    [](const auto& info) { return std::string(info.param.what); });

// A permanent redirect (301, 308) from the start of the chain tells where
// the source has moved, also when its new place fails; a temporary one, or
// a permanent one after a temporary, tells nothing.
TEST(Fetch, TellsWhereAPermanentRedirectSentIt) {
  struct Case {
    const char* path;
    FetchResult::Kind kind;
    const char* moved;  // path, "" for none
  };
  const Case cases[] = {
      {"/moves/301", FetchResult::kBody, "/list.json"},
      {"/moves/308", FetchResult::kBody, "/list.json"},
      {"/moves/302", FetchResult::kBody, ""},
      {"/moves/307", FetchResult::kBody, ""},
      {"/moves/301/308", FetchResult::kBody, "/list.json"},
      {"/moves/301/302", FetchResult::kBody, "/moves/302"},
      {"/moves/302/301", FetchResult::kBody, ""},
      {"/moves/301/broken", FetchResult::kFailed, "/broken"},
      {"/list.json", FetchResult::kBody, ""},
  };
  HttpServer server(Answer);
  for (const Case& c : cases) {
    const FetchResult result = Fetch(FetchRequest{server.Url(c.path), "", "", 60, {}});
    EXPECT_EQ(result.kind, c.kind) << c.path << ": " << result.error;
    EXPECT_EQ(result.moved_to, *c.moved ? server.Url(c.moved) : "") << c.path;
  }
}

TEST(Fetch, KeepsTheValidatorsAndSendsThemBackForA304) {
  HttpServer server(Answer);
  const FetchResult first = Fetch(FetchRequest{server.Url("/list.json"), "", "", 60, {}});
  ASSERT_EQ(first.kind, FetchResult::kBody);
  EXPECT_THAT(first.etag, ::testing::StartsWith("\""));
  EXPECT_EQ(first.last_modified, "Sat, 26 Dec 2026 04:00:00 GMT");
  EXPECT_EQ(first.content_type, "application/json");
  EXPECT_EQ(first.path, "/list.json");

  const FetchResult again = Fetch(FetchRequest{server.Url("/list.json"), first.etag, first.last_modified, 60, {}});
  EXPECT_EQ(again.kind, FetchResult::kNotModified);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("if-none-match"), first.etag);
  EXPECT_EQ(requests[1].Header("if-modified-since"), first.last_modified);

  // A redirect's path is where the body came from (its extension tells the format).
  EXPECT_EQ(Fetch(FetchRequest{server.Url("/hop/1"), "", "", 60, {}}).path, "/list.json");
}

TEST(Fetch, HttpsIsNeverPlainAndNeverLeftForHttp) {
  HttpServer server(Answer);
  // The same server asked for TLS: no handshake, and no falling back.
  const FetchResult result = Fetch(FetchRequest{"https://127.0.0.1:" + std::to_string(server.port()) + "/list.json",
                                                "", "", 10, {}});
  EXPECT_EQ(result.kind, FetchResult::kFailed);
  EXPECT_FALSE(result.error.empty());
  EXPECT_FALSE(RedirectAllowed("https://a.example/x", "http://a.example/x"));
  EXPECT_FALSE(RedirectAllowed("https://a.example/x", "file:///etc/passwd"));
  EXPECT_FALSE(RedirectAllowed("http://a.example/x", "ftp://a.example/x"));
  EXPECT_TRUE(RedirectAllowed("http://a.example/x", "https://a.example/x"));
  EXPECT_TRUE(RedirectAllowed("HTTPS://a.example/x", "https://b.example/y"));
}

TEST(Fetch, FilesByPathAndByFileUrl) {
  const auto dir = std::filesystem::temp_directory_path() / ("zelto-fetch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "my list.csv") << "name,number\n";
  const FetchResult by_path = Fetch(FetchRequest{(dir / "my list.csv").string(), "", "", 60, {}});
  EXPECT_EQ(by_path.kind, FetchResult::kBody);
  EXPECT_EQ(by_path.body, "name,number\n");
  const FetchResult by_url = Fetch(FetchRequest{"file://" + dir.string() + "/my%20list.csv", "", "", 60, {}});
  EXPECT_EQ(by_url.body, "name,number\n");
  EXPECT_EQ(by_url.path, (dir / "my list.csv").string());
  const FetchResult missing = Fetch(FetchRequest{(dir / "none.csv").string(), "", "", 60, {}});
  EXPECT_EQ(missing.kind, FetchResult::kFailed);
  EXPECT_THAT(missing.error, HasSubstr("No such file"));
  std::filesystem::remove_all(dir);
}

// --- ZIP archives ---------------------------------------------------------------

struct ArchiveCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> members;
  std::string picked;  // or, when it starts with "!", a part of the error
};
void PrintTo(const ArchiveCase& c, std::ostream* out) { *out << c.what; }


class Archives : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(Archives, PickTheListOrNameWhatTheyHold) {
  const ArchiveCase& c = GetParam();
  const std::string zip = testing::ZipArchive(c.members);
  ASSERT_TRUE(IsZip(zip));
  if (c.picked.starts_with("!")) {
    try {
      ListInArchive(zip, kBodyMax);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.picked.substr(1)));
    }
    return;
  }
  const Member member = ListInArchive(zip, kBodyMax);
  EXPECT_EQ(member.name, c.picked);
  for (const auto& [name, bytes] : c.members)
    if (name == c.picked) {
      EXPECT_EQ(member.bytes, bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sync, Archives,
    ::testing::Values(
        // As the guides hand theirs out: one list per terminal program.
        ArchiveCase{"guide", {{"README.TXT", "read me"}, {"qodem/phonebook.txt", "q"}, {"netrunner.lst", "n"},
                              {"bbslist.csv", "c"}, {"SyncTERM/SyncTERM.LST", "[A]\n"}, {"magiterm.json", "{}"}},
                    "SyncTERM/SyncTERM.LST"},
        ArchiveCase{"only_list", {{"README.TXT", "read me"}, {"boards.csv", "name\n"}}, "boards.csv"},
        ArchiveCase{"two_lists", {{"a.csv", "name\n"}, {"b.json", "[]"}}, "!more than one list in the ZIP archive"},
        ArchiveCase{"no_list", {{"README.TXT", "x"}, {"bbs.ini", "y"}}, "!it holds README.TXT, bbs.ini"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Archive, DamagedOrPastTheCapIsRefused) {
  std::string zip = testing::ZipArchive({{"syncterm.lst", std::string(100000, 'x')}});
  EXPECT_THROW(ListInArchive(zip, 1000), std::runtime_error);
  EXPECT_THROW(ListInArchive(zip.substr(0, zip.size() / 2), kBodyMax), std::runtime_error);
  EXPECT_FALSE(IsZip("[{\"name\": \"A\"}]"));
}

}  // namespace
}  // namespace zelto::sysop::sync
