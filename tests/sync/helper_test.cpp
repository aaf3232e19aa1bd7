// zelto's side of the fetch helper: what it sends (the URL as data, no
// arguments), and a helper that answers damaged, too much, too little, too
// late or not at all, which is one line of failure and never more.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sysop/sync/archive.h"
#include "sysop/sync/fetch.h"
#include "sysop/sync/wire.h"

namespace zelto::sysop::sync {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A helper of the test's own, a shell script, in place of zelto-fetch for
// as long as it lives.
class FakeHelper {
 public:
  explicit FakeHelper(const std::string& script) {
    std::string pattern = (fs::temp_directory_path() / "zelto-helper-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    const fs::path program = dir_ / "zelto-fetch";
    std::ofstream(program) << "#!/bin/sh\ncd '" << dir_.string() << "' || exit 9\n" << script << "\n";
    ::chmod(program.c_str(), 0755);
    const char* before = std::getenv("ZELTO_FETCH_HELPER");
    before_ = before ? before : "";
    ::setenv("ZELTO_FETCH_HELPER", program.c_str(), 1);
  }
  ~FakeHelper() {
    ::setenv("ZELTO_FETCH_HELPER", before_.c_str(), 1);
    fs::remove_all(dir_);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path dir_;
  std::string before_;
};

FetchRequest Request(long timeout = 60) { return FetchRequest{"http://127.0.0.1:9/list.json", "", "", timeout, {}}; }

TEST(FetchHelper, GetsTheRequestAsDataAndNoArguments) {
  FakeHelper helper(
      "echo $# > args; cat > request\n"
      "printf 'progress 3\\n100\\nresult 4\\nbody\\ncontent-type 9\\ntext/json\\npath 5\\n/a.js\\n"
      "etag 4\\n\"e1\"\\nmoved 25\\nhttp://127.0.0.1:9/new.js\\nbody 2\\n[]\\nend 0\\n\\n'");
  const std::string url = "http://127.0.0.1:9/a b;$(touch x)\n--output=/etc/passwd";
  std::vector<size_t> progress;
  const FetchResult result =
      Fetch(FetchRequest{url, "\"old\"", "Sat, 26 Dec 2026 04:00:00 GMT", 7, [&](size_t n) { progress.push_back(n); }});
  ASSERT_EQ(result.kind, FetchResult::kBody) << result.error;
  EXPECT_EQ(result.body, "[]");
  EXPECT_EQ(result.path, "/a.js");
  EXPECT_EQ(result.content_type, "text/json");
  EXPECT_EQ(result.etag, "\"e1\"");
  EXPECT_EQ(result.moved_to, "http://127.0.0.1:9/new.js");
  EXPECT_EQ(progress, std::vector<size_t>{100});
  EXPECT_EQ(helper.Read("args"), "0\n");
  std::string expected;
  wire::Put(expected, "fetch", "");
  wire::Put(expected, "url", url);
  wire::Put(expected, "etag", "\"old\"");
  wire::Put(expected, "last-modified", "Sat, 26 Dec 2026 04:00:00 GMT");
  wire::Put(expected, "timeout", "7");
  wire::Put(expected, "end", "");
  EXPECT_EQ(helper.Read("request"), expected);
}

struct BrokenCase {
  const char* what;
  std::string script;  // after the request is read
  std::string error;   // a part of it
  long timeout = 60;
};
void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.what; }

class BrokenHelper : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenHelper, IsOneLineOfFailure) {
  const BrokenCase& c = GetParam();
  FakeHelper helper("cat > /dev/null\n" + c.script);
  const FetchResult result = Fetch(Request(c.timeout));
  EXPECT_EQ(result.kind, FetchResult::kFailed);
  EXPECT_THAT(result.error, HasSubstr(c.error));
  EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
  EXPECT_EQ(result.body, "");
}

INSTANTIATE_TEST_SUITE_P(
    Sync, BrokenHelper,
    ::testing::Values(
        BrokenCase{"garbage", "printf 'HTTP/1.1 200 OK\\r\\n\\r\\n'", "answer is damaged"},
        BrokenCase{"unknown_field", "printf 'colour 1\\nx\\nend 0\\n\\n'", "unknown field colour"},
        BrokenCase{"past_the_cap", "printf 'result 4\\nbody\\nbody 67108865\\n'", "body longer than it may be"},
        BrokenCase{"huge_length", "printf 'body 99999999999999999999\\n'", "answer is damaged"},
        BrokenCase{"cut_short", "printf 'result 4\\nbody\\nbody 10\\nabc'", "cut short"},
        BrokenCase{"no_end", "printf 'result 4\\nbody\\n'", "cut short"},
        BrokenCase{"after_the_end", "printf 'result 4\\nbody\\nend 0\\n\\nmore'", "bytes after the end"},
        BrokenCase{"said_twice", "printf 'result 4\\nbody\\nresult 6\\nfailed\\nend 0\\n\\n'", "result twice"},
        BrokenCase{"no_result", "printf 'end 0\\n\\n'", "no result that fits"},
        BrokenCase{"failed_without_why", "printf 'result 6\\nfailed\\nend 0\\n\\n'", "no result that fits"},
        BrokenCase{"control_code", "printf 'result 4\\nbody\\netag 3\\na\\033b\\nend 0\\n\\n'", "control code"},
        BrokenCase{"moved_to_no_url", "printf 'result 4\\nbody\\nmoved 7\\nftp://x\\nend 0\\n\\n'",
                   "a move to what is not a URL"},
        BrokenCase{"moved_with_a_blank", "printf 'result 4\\nbody\\nmoved 10\\nhttp://a b\\nend 0\\n\\n'",
                   "a move to what is not a URL"},
        BrokenCase{"moved_twice",
                   "printf 'result 4\\nbody\\nmoved 8\\nhttp://a\\nmoved 8\\nhttp://b\\nend 0\\n\\n'",
                   "moved twice"},
        BrokenCase{"exit_status", "printf 'result 4\\nbody\\nend 0\\n\\n'; exit 3", "failed (exit status 3)"},
        BrokenCase{"its_error_told", "echo 'libcurl.so.4: cannot open' >&2; echo more >&2; exit 127",
                   "exit status 127): libcurl.so.4: cannot open"},
        BrokenCase{"killed", "kill -SEGV $$", "stopped (signal 11)"},
        BrokenCase{"silent", "exec sleep 60", "timed out", 1}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(FetchHelper, MissingOrBrokenForAnArchive) {
  {
    FakeHelper helper("cat > /dev/null; printf 'result 4\\nbody\\nname 1\\na\\nbody 2000\\n'");
    try {
      ListInArchive("PK\x03\x04", 1000);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr("body longer than it may be"));
    }
  }
  ::setenv("ZELTO_FETCH_HELPER", "/nonexistent/zelto-fetch", 1);
  const FetchResult result = Fetch(Request());
  ::setenv("ZELTO_FETCH_HELPER", ZELTO_FETCH_HELPER_BUILT, 1);
  EXPECT_EQ(result.kind, FetchResult::kFailed);
  EXPECT_THAT(result.error, HasSubstr("/nonexistent/zelto-fetch (ZELTO_FETCH_HELPER) is not a program"));
}

// The real helper takes no arguments and no request but a whole one.
TEST(FetchHelper, RefusesArgumentsAndDamagedRequests) {
  const std::string helper = ZELTO_FETCH_HELPER_BUILT;
  EXPECT_EQ(std::system((helper + " https://example.org/ </dev/null 2>/dev/null").c_str()), 2 << 8);
  EXPECT_EQ(std::system(("printf 'fetch 0\\n\\nurl 99\\nhttp' | " + helper + " 2>/dev/null").c_str()), 2 << 8);
  EXPECT_EQ(std::system(("printf 'fetch 0\\n\\nunzip 0\\n\\nend 0\\n\\n' | " + helper + " 2>/dev/null").c_str()),
            2 << 8);
}

}  // namespace
}  // namespace zelto::sysop::sync
