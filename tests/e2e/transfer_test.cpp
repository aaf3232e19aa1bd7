// zelto import and zelto export, run as the real zelto on throw-away boards:
// what reaches zelto.dat and zelto.log, what they print, and what a damaged
// or hostile file gets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "board/address.h"
#include "board/check_results.h"
#include "e2e/sysop_run.h"
#include "e2e/zelto_session.h"

namespace e2e {
namespace {

using Json = nlohmann::json;
using Strings = std::vector<std::string>;

// The live entries: the records up to the first blank one.
std::vector<Entry> Live(const Board& board) {
  std::vector<Entry> live;
  for (const Entry& entry : board.Records()) {
    if (entry[kName].empty()) break;
    live.push_back(entry);
  }
  return live;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Entries that trip writers and readers: CP437 letters and box lines, a
// field of the whole 79 bytes, a quote, a comma and a "<".
const std::string k79 = "Caf\x82 " + std::string(70, 'w') + " \xC9\xCD\xBB";
const std::vector<Entry> kTricky = {
    {"Caf\x82 \"Quoted\", <b>", "Ann & Bob", "bbs.example.com:2323", "2 GB", "4", "33600", k79, "two, \"quoted\" <i>"},
    {"Dial-up \xC9\xCD\xBB", "", "+1 (555) 010-0199", "", "", "", "a comment", ""},
    {"Shell", "", "ssh://[2001:db8::1]:2222", "", "", "", "", ""},
    {"Plain telnet", "", "plain.example.com", "", "", "", "", ""},
};

// ---------------------------------------------------------------------------

class RoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(RoundTrip, ExportThenImportIntoAnEmptyBoardGivesTheSameEntries) {
  const std::string format = GetParam();
  auto from = Board::Fixture(kTricky);
  std::vector<Entry> expected = kTricky;
  if (format == "syncterm") {
    // A dialing directory holds a name, an address and a comment.
    for (Entry& entry : expected)
      for (int field : {kSkizzo, kHDSize, kNodes, kSpeed}) entry[field] = "";
    auto fit = Board::Fixture(expected);
    from.swap(fit);
  }
  Captured out = RunCommand(*from, {"export", "--format", format});
  ASSERT_EQ(out.status, Exited(0)) << out.err;
  EXPECT_EQ(out.err, "");

  auto to = Board::Fixture({});
  Captured in = RunCommand(*to, {"import", "-", "--format", format}, out.out);
  ASSERT_EQ(in.status, Exited(0)) << in.err;
  EXPECT_TRUE(in.out.starts_with("4 added, 0 skipped as duplicates, 0 shortened\n")) << in.out;
  EXPECT_EQ(Live(*to), expected);
  EXPECT_EQ(to->Records().size(), expected.size());

  // The same file again adds nothing: every board is already listed.
  Captured again = RunCommand(*to, {"import", "-", "--format", format}, out.out);
  EXPECT_TRUE(again.out.starts_with("0 added, 4 skipped as duplicates, 0 shortened\n")) << again.out;
  EXPECT_EQ(Live(*to), expected);
  EXPECT_EQ(JournalOf(*to).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::Values("syncterm", "csv", "json"));

TEST(Export, HtmlPageAndOutputFileWrittenWhole) {
  auto board = Board::Fixture(kTricky);
  const fs::path page = board->Dir() / "list.html";
  {
    std::ofstream old(page);
    old << "the old page";
  }
  ::chmod(page.c_str(), 0644);
  Captured run = RunCommand(*board, {"export", "--output", page.string(), "--title", "Zoë's <Board>"});
  ASSERT_EQ(run.status, Exited(0)) << run.err;
  EXPECT_EQ(run.out, "4 entries written to " + page.string() + " (html)\n");
  const std::string html = ReadFile(page);
  EXPECT_NE(html.find("<h1>Zoë&#39;s &lt;Board&gt;</h1>"), std::string::npos) << html.substr(0, 800);
  EXPECT_NE(html.find("Café &quot;Quoted&quot;, &lt;b&gt;"), std::string::npos);
  EXPECT_NE(html.find("href=\"telnet://bbs.example.com:2323\""), std::string::npos);
  EXPECT_EQ(html.find("<script"), html.rfind("<script"));  // the page's own, and no other
  struct stat status {};
  ASSERT_EQ(::stat(page.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  // No temporary file is left beside it.
  size_t files = 0;
  for (const auto& item : fs::directory_iterator(board->Dir()))
    files += item.path().filename().string().find("zelto-") != std::string::npos;
  EXPECT_EQ(files, 0u);
}

TEST(Export, EntryWithoutAnAddressStandsAsACommentAndIsTold) {
  auto board = Board::Fixture({{"Alpha", "", "alpha.example.com"}, {"Private", "", "ask the sysop"}});
  Captured run = RunCommand(*board, {"export"});
  ASSERT_EQ(run.status, Exited(0));
  EXPECT_EQ(RunCommand(*board, {"export", "--output", "-"}).out, run.out);
  EXPECT_NE(run.out.find("[Alpha]\n\tConnectionType=Telnet\n\tAddress=alpha.example.com\n\tPort=23\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("; left out: Private"), std::string::npos) << run.out;
  EXPECT_EQ(run.err,
            "zelto export: 1 entry left out of the dialing directory: its number is neither an address nor a phone "
            "number (a comment in the file names each)\n");
}

TEST(Export, JsonAndHtmlTellWhenEachBoardLastAnswered) {
  auto board = Board::Fixture({{"Checked", "", "BBS.example.com:2323"}, {"Never checked", "", "other.example.com"}});
  zelto::board::CheckResults results;
  const int64_t tried = 1793419200;  // 2026-10-31T04:00:00Z
  results.Record(*zelto::board::AddressKey("bbs.example.com:2323"), tried, true, "answered", "Welcome");
  board->Write("zelto.chk", zelto::board::FormatCheckResults(results));

  Captured json = RunCommand(*board, {"export", "--format", "json"});
  ASSERT_EQ(json.status, Exited(0)) << json.err;
  const Json whole = Json::parse(json.out);
  EXPECT_EQ(whole["format"], "zelto-list");
  EXPECT_EQ(whole["version"], 2);
  EXPECT_EQ(whole["board"], board->Dir().filename().string());
  EXPECT_TRUE(std::string(whole["generated"]).ends_with("Z"));
  const Json list = whole["entries"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["last_answered"], "2026-10-31T04:00:00Z");
  EXPECT_EQ(list[0]["last_tried"], "2026-10-31T04:00:00Z");
  EXPECT_FALSE(list[1].contains("last_tried"));
  Captured html = RunCommand(*board, {"export", "--format", "html"});
  EXPECT_NE(html.out.find(">Last answered</th>"), std::string::npos);
  EXPECT_NE(html.out.find("2026-10-31"), std::string::npos);

  // Read back, the times are no field of the list.
  auto again = Board::Fixture({});
  ASSERT_EQ(RunCommand(*again, {"import", "-", "--format", "json"}, json.out).status, Exited(0));
  EXPECT_EQ(Live(*again), Live(*board));
}

struct RefusedOutput {
  const char* what;
  std::string output;  // "@" stands for the board directory
  std::string error;
};

TEST(Export, OutputThatIsNoPlainFileOrTheBoardsOwnIsRefused) {
  auto board = Board::Fixture(kTricky);
  const std::string dir = board->Dir().string();
  const std::string before = board->Read("zelto.dat");
  for (const RefusedOutput& c : {
           RefusedOutput{"device", "/dev/null",
                         "/dev/null is not a regular file (leave out --output to write to standard output)"},
           RefusedOutput{"entry file", "@/zelto.dat",
                         "@/zelto.dat: the board's own zelto.dat, never written over by an export"},
           RefusedOutput{"no such directory", "@/missing/list.lst",
                         "@/missing/list.lst: No such file or directory (nothing written over)"},
       }) {
    std::string output = c.output, error = c.error;
    if (output[0] == '@') output = dir + output.substr(1);
    if (error[0] == '@') error = dir + error.substr(1);
    Captured run = RunCommand(*board, {"export", "--output", output});
    EXPECT_EQ(run.status, Exited(1)) << c.what;
    EXPECT_NE(run.err.find("zelto export: " + error), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what;
  }
  EXPECT_EQ(board->Read("zelto.dat"), before);
}

TEST(Import, TheDialingDirectoryFixtureAndWhatWasChangedIsTold) {
  auto board = Board::Fixture({});
  Captured run = RunCommand(*board, {"import", std::string(ZELTO_SOURCE_DIR) + "/tests/sysop/data/mixed.lst"});
  ASSERT_EQ(run.status, Exited(0)) << run.err;
  EXPECT_EQ(run.out,
            "8 added, 0 skipped as duplicates, 1 shortened, 2 left out\n"
            "  1 name cut to the 30 characters SyncTERM shows\n"
            "  1 control character stored as a blank\n"
            "  1 port with a leading 0 read as SyncTERM reads it (023 is port 19)\n"
            "  1 port past 65535 or below 0 wrapped as SyncTERM wraps it (70000 is port 4464)\n"
            "  1 board without a known ConnectionType taken as SSH, as SyncTERM takes it\n"
            "  2 keys before the first section passed over (defaults, no board)\n"
            "  the file was read as CP437\n"
            "  line 25: alpha bbs: left out: the same name as the entry on line 5\n"
            "  line 47: Shell Box: left out: connection type Shell, which the list does not keep (only Telnet, "
            "SSH, RLogin and Modem)\n");
  Strings names, numbers;
  for (const Entry& entry : Live(*board)) {
    names.push_back(entry[kName]);
    numbers.push_back(entry[kNumber]);
  }
  EXPECT_EQ(names, (Strings{"Alpha BBS", "No Type", "Leading Zero", "Quoted", "The Forty Byte Name SyncTERM C",
                            "Pipe | Name", "Caf\x82 Modem", "Wrapped Port"}));
  EXPECT_EQ(numbers,
            (Strings{"alpha.example.com", "ssh://notype.example.com:22", "zero.example.com:19",
                     "quoted.example.com:2323", "forty.example.com:2323", "pipe.example.com", "+1 (555) 010-0199",
                     "wrap.example.com:4464"}));
  // Nothing of the file's passwords reaches the board.
  EXPECT_EQ(board->Read("zelto.dat").find("secret"), std::string::npos);
  EXPECT_EQ(board->Read("zelto.log").find("secret"), std::string::npos);
}

TEST(Import, DuplicatesByAddressAgainstTheListAndWithinTheFile) {
  auto board = Board::Fixture({{"Listed", "", "BBS.Example.com:2323"}, {"Dial", "", "+1 (555) 010-0199"}});
  const std::string csv =
      "name,number\r\n"
      "Same host other case,bbs.EXAMPLE.com:2323\r\n"  // the listed board
      "Same as telnet URL,telnet://bbs.example.com:2323/\r\n"
      "Phone without punctuation,15550100199\r\n"   // the listed phone number
      "Other port,bbs.example.com:2324\r\n"         // new
      "Twice in the file,BBS.example.com:2324\r\n"  // as the line before
      "Free text,ask the sysop\r\n"                 // no address: new
      "Free text,ask the sysop\r\n";                // the same texts: a duplicate
  Captured run = RunCommand(*board, {"import", "-", "--format", "csv"}, csv);
  ASSERT_EQ(run.status, Exited(0)) << run.err;
  EXPECT_EQ(run.out,
            "2 added, 5 skipped as duplicates, 0 shortened\n"
            "  line 2: Same host other case: skipped, the same board as entry 1\n"
            "  line 3: Same as telnet URL: skipped, the same board as entry 1\n"
            "  line 4: Phone without punctuation: skipped, the same board as entry 2\n"
            "  line 6: Twice in the file: skipped, the same board as line 5\n"
            "  line 8: Free text: skipped, the same board as line 7\n");
  EXPECT_EQ(board->Names(), (Strings{"Listed", "Dial", "Other port", "Free text"}));
}

struct BadImport {
  const char* what;
  Strings args;  // after "import"; "@" is a file holding `content`
  std::string content;
  int status;
  std::string error;  // the one line on standard error, after "zelto import: "
};

TEST(Import, DamagedOrRefusedInputChangesNothingAndSaysWhereInOneLine) {
  const std::string deep(100000, '[');
  for (const BadImport& c : {
           BadImport{
               "lst stray line",
               {"@.lst"},
               "[A]\r\nAddress=a.example.com\r\n\r\n[B]\r\nAddress=b\r\nrm -rf /\r\n",
               1,
               "@.lst: line 6: \"rm -rf /\" is neither a [section], a key, a comment nor blank; nothing imported"},
           BadImport{"csv too many columns",
                     {"@.csv"},
                     "name,number\nA,a.example.com\n\"B\",\"b\",c\n",
                     1,
                     "@.csv: line 3: 3 fields where the header names 2 columns; nothing imported"},
           BadImport{"json syntax",
                     {"@.json"},
                     "[{\"name\": \"A\"},\n{\"name\": \"B\",}]",
                     1,
                     "@.json: line 2: not JSON: syntax error while parsing object key - unexpected '}'; expected "
                     "string literal; nothing imported"},
           BadImport{"json nested deep", {"@.json"}, deep, 1, "@.json: line 1: "},
           BadImport{"escape in the name shown as ?",
                     {"/nonexistent/\x1B[2Jboards.lst"},
                     "",
                     1,
                     "/nonexistent/?[2Jboards.lst: No such file or directory"},
           BadImport{"missing file",
                     {"/nonexistent/boards.lst"},
                     "",
                     1,
                     "/nonexistent/boards.lst: No such file or directory"},
           BadImport{"html is not read",
                     {"@.lst", "--format", "html"},
                     "",
                     2,
                     "--format: an HTML page is only exported, never imported"},
           BadImport{"unknown extension",
                     {"@.txt"},
                     "",
                     2,
                     "'@.txt': cannot tell the format from the name (.lst, .csv or .json): give --format"},
           BadImport{"stdin without format",
                     {"-"},
                     "",
                     2,
                     "standard input: give its format with --format syncterm, csv or json"},
           BadImport{"no file", {}, "", 2, "needs a file to import (or - for standard input)"},
       }) {
    auto board = Board::Fixture(TenEntries());
    const std::string before = board->Read("zelto.dat");
    const std::string file = (board->Dir() / "in").string();
    Strings args = {"import"};
    for (std::string arg : c.args) {
      if (arg[0] == '@') {
        arg = file + arg.substr(1);
        board->Write("in" + c.args[0].substr(1), c.content);
      }
      args.push_back(arg);
    }
    Captured run = RunCommand(*board, args);
    std::string error = c.error;
    for (size_t at; (at = error.find('@')) != std::string::npos;) error.replace(at, 1, file);
    EXPECT_EQ(run.status, Exited(c.status)) << c.what << ": " << run.err;
    EXPECT_TRUE(run.err.starts_with("zelto import: " + error)) << c.what << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(board->Read("zelto.dat"), before) << c.what;
    EXPECT_EQ(board->Read("zelto.log"), "") << c.what;
  }
}

TEST(Import, DryRunTellsAndWritesNothing) {
  auto board = Board::Fixture({{"Listed", "", "listed.example.com"}});
  const std::string before = board->Read("zelto.dat");
  const std::string json =
      "[{\"name\": \"Listed again\", \"number\": \"LISTED.example.com\"},\n"
      " {\"name\": \"New \xE6\x97\xA5\", \"number\": \"new.example.com\", \"comment1\": \"" +
      std::string(90, 'x') + "\"}]";
  Captured run = RunCommand(*board, {"import", "-", "--format", "json", "--dry-run"}, json);
  ASSERT_EQ(run.status, Exited(0)) << run.err;
  EXPECT_EQ(run.out,
            "dry run: 1 would be added, 1 skipped as duplicates, 1 shortened; nothing written\n"
            "  1 character CP437 lacks stored as \"?\"\n"
            "  line 1: Listed again: skipped, the same board as entry 1\n");
  EXPECT_EQ(board->Read("zelto.dat"), before);
  EXPECT_FALSE(fs::exists(board->Dir() / "zelto.log"));
}

TEST(Import, AFullListTakesNothingAndSaysHowManyFit) {
  std::vector<Entry> many(32760);
  for (size_t i = 0; i < many.size(); ++i)
    many[i] = {"Board " + std::to_string(i), "", "b" + std::to_string(i) + ".example.com"};
  auto board = Board::Fixture(many);
  const std::string before = board->Read("zelto.dat");
  std::string csv = "name,number\n";
  for (int i = 0; i < 10; ++i) csv += "New " + std::to_string(i) + ",n" + std::to_string(i) + ".example.com\n";
  csv += "Listed,b5.example.com\n";
  Captured run = RunCommand(*board, {"import", "-", "--format", "csv"}, csv);
  EXPECT_EQ(run.status, Exited(1));
  EXPECT_EQ(run.err,
            "zelto import: standard input holds 10 new boards and the list has room for 7 (32760 of 32767 "
            "entries taken): nothing imported\n");
  EXPECT_EQ(board->Read("zelto.dat"), before);
}

TEST(Import, IsOneChangeOfTheJournalThatUndoTakesBack) {
  auto board = Board::Fixture({{"Listed", "", "listed.example.com"}});
  const std::string before = board->Read("zelto.dat");
  const std::string csv = "name,number\nOne,one.example.com\nTwo,two.example.com\n";
  ASSERT_EQ(RunCommand(*board, {"import", "-", "--format", "csv"}, csv).status, Exited(0));
  EXPECT_EQ(board->Names(), (Strings{"Listed", "One", "Two"}));
  const std::vector<Json> journal = JournalOf(*board);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["what"], "import");
  EXPECT_EQ(journal[0]["who"], "sysop");
  EXPECT_EQ(journal[0]["note"], "from standard input");
  ASSERT_EQ(journal[0]["after"].size(), 2u);
  EXPECT_EQ(journal[0]["after"][1]["entry"], 3);
  EXPECT_EQ(journal[0]["after"][1]["number"], "two.example.com");

  Captured undo = RunCommand(*board, {"undo", journal[0]["id"]});
  ASSERT_EQ(undo.status, Exited(0)) << undo.err;
  EXPECT_EQ(Live(*board), (std::vector<Entry>{{"Listed", "", "listed.example.com"}}));
  EXPECT_EQ(board->Records().size(), 3u);  // the file keeps its length: the freed slots blank
  EXPECT_EQ(JournalOf(*board).size(), 2u);
}

}  // namespace
}  // namespace e2e
