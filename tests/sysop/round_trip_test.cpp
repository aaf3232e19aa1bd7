#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records.h"

namespace zelto::sysop::formats {
namespace {

using testing::HasSubstr;
using testing::Not;

// Fields that trip writers: CP437 letters and box lines, a field of the full
// 79 bytes, a quote, a comma, a "<", an "&", a semicolon, leading blanks.
const std::string k79 = "\x82t\x82 " + std::string(71, 'w') + " \xC9\xCD\xBB";
// Later tests quote these texts and pair check results with them by position, so a change of
// wording or order here means changing their expected strings. k79 is 4 + 71 + 4 = 79 bytes and
// must be defined above, since objects at namespace scope are built in the order they stand in the
// file.
const std::vector<board::Record> kFull = {
    Entry({"Caf\x82 \"Quoted\", <b>", "Ann & Bob", "bbs.example.com:2323", "2 GB", "4", "33600",
           k79, "second; \"line\", <i>"}),
    Entry({"  Blank start", "", "+1 (555) 010-0199", "", "", "", "", "only the second"}),
    Entry({"Private", "", "ask, the \"sysop\"", "", "", "", "", ""}),
    Entry({std::string(79, 'N'), std::string(79, '\xB0'), "ssh://[2001:db8::1]:22", "x", "y", "z", "", ""}),
};

class BothWays : public testing::TestWithParam<Format> {};

TEST_P(BothWays, ExportThenImportGivesTheSameEntries) {
  ImportReport report;
  const std::string bytes = Export(GetParam(), kFull, ExportInfo{"Board", "2025-01-31"});
  EXPECT_EQ(Describe(ImportAll(GetParam(), bytes, report)), Describe(kFull));
  EXPECT_EQ(report.text, board::TextCounts{});
  EXPECT_TRUE(report.left_out.empty());
}

// HTML is missing because it cannot be imported, SyncTERM because its list holds fewer fields than
// kFull fills.
INSTANTIATE_TEST_SUITE_P(Formats, BothWays, testing::Values(Format::kCsv, Format::kJson),
                         [](const auto& info) { return std::string(FormatName(info.param)); });

// A field starting with =, +, - or @ gets one apostrophe in front, put on before the CSV quoting.
// A field that already has apostrophes before such a character gets one more, so that the import
// can take exactly one off: '=already goes out as ''=already and comes back whole. 'plain needs
// none, as no such character follows its apostrophe.
TEST(Csv, FieldsASpreadsheetWouldRunGoOutAsTextAndComeBackExactly) {
  const std::vector<board::Record> records = {
      Entry({"=HYPERLINK(\"http://x.example/\",\"Hi\")", "-=Dark Lord=-", "bbs.example.com", "+SUM(1,2)", "@cmd",
             "'=already", "''-twice", "'plain"}),
  };
  const std::string bytes = Export(Format::kCsv, records, ExportInfo{"Board", "2025-01-31"});
  EXPECT_EQ(bytes.substr(bytes.find("\r\n") + 2),
            "\"'=HYPERLINK(\"\"http://x.example/\"\",\"\"Hi\"\")\",'-=Dark Lord=-,bbs.example.com,\"'+SUM(1,2)\",'@cmd,"
            "''=already,'''-twice,'plain\r\n");
  ImportReport report;
  EXPECT_EQ(Describe(ImportAll(Format::kCsv, bytes, report)), Describe(records));
  // A field a sysop wrote by hand in that form reads as the spreadsheet shows it.
  EXPECT_EQ(Describe(ImportAll(Format::kCsv, "name,sysop\n'@home,'\n", report)),
            std::vector<std::string>{"name=@home sysop='"});
}

// The export joins both comments with a blank into one Comment line, and the import splits that
// line at a blank. The first record comes back the same because k79 fills the first comment to its
// 79 bytes, which puts the split at the joining blank.
TEST(BothWays, SynctermKeepsWhatADialingDirectoryHolds) {
  // A dialing directory holds a name of 30 bytes, an address and a comment:
  // entries within that come back the same; one with no address comes back
  // as a comment saying why.
  const std::vector<board::Record> fit = {
      Entry({"Caf\x82 \"Quoted\", <b>; x", "", "bbs.example.com:2323", "", "", "", k79, "second; \"line\", <i>"}),
      Entry({"Dial-up \xC9\xCD\xBB", "", "+1 (555) 010-0199", "", "", "", "a, \"b\" <c>"}),
      Entry({"IPv6", "", "rlogin://[2001:db8::1]:513"}),
  };
  std::vector<board::Record> with_private = fit;
  with_private.push_back(Entry({"Private", "", "ask the sysop"}));
  const std::string bytes = Export(Format::kSyncterm, with_private, ExportInfo{"Board", "2025-01-31"});
  EXPECT_THAT(bytes, HasSubstr("; left out: Private"));
  ImportReport report;
  EXPECT_EQ(Describe(ImportAll(Format::kSyncterm, bytes, report)), Describe(fit));
  EXPECT_TRUE(report.cp437);
  EXPECT_EQ(report.text, board::TextCounts{});
  EXPECT_EQ(report.names_cut, 0u);
}

// Times are Unix seconds, and nullopt stands for never: 1738324800 is noon UTC on 2025-01-31,
// 1738411200 noon a day later. The tries run from oldest to newest.
EntryStatus Status(std::optional<int64_t> answered, std::optional<int64_t> tried,
                   std::optional<int64_t> failing_since = std::nullopt, std::vector<bool> tries = {}) {
  EntryStatus status;
  status.last_answered = answered;
  status.last_tried = tried;
  status.failing_since = failing_since;
  status.tries = std::move(tries);
  return status;
}

TEST(Html, OneSelfContainedPageWithEveryFieldEscapedAndOnlyBoardAddressesLinked) {
  std::vector<EntryStatus> statuses(kFull.size());
  statuses[0] = Status(1738324800, 1738411200);
  const std::string page = Export(Format::kHtml, kFull, ExportInfo{"Caf\xC3\xA9 <Central>", "2025-01-31", true}, statuses);
  EXPECT_THAT(page, HasSubstr("<meta charset=\"utf-8\">"));
  EXPECT_THAT(page, HasSubstr("<title>Caf\xC3\xA9 &lt;Central&gt;</title>"));
  EXPECT_THAT(page, HasSubstr("<td>Caf\xC3\xA9 &quot;Quoted&quot;, &lt;b&gt;<td>Ann &amp; Bob"
                              "<td><a href=\"telnet://bbs.example.com:2323\">bbs.example.com:2323</a><td>"));
  EXPECT_THAT(page, HasSubstr(" \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 second; &quot;line&quot;, &lt;i&gt;<td"));
  EXPECT_THAT(page, HasSubstr("<td>ask, the &quot;sysop&quot;<td>"));  // no link for free text
  EXPECT_THAT(page, HasSubstr("<td><a href=\"ssh://[2001:db8::1]:22\">ssh://<wbr>[2001:db8::1]:22</a><td>"));
  EXPECT_THAT(page, HasSubstr("<td>+1 (555) 010-0199<td>"));
  // Nothing from elsewhere, and the one script is the page's own.
  for (const char* outside : {"src=", "<link", "http:", "https:", "@import", "url(", "<iframe", "<object"})
    EXPECT_THAT(page, Not(HasSubstr(outside)));
  EXPECT_EQ(page.find("<script"), page.rfind("<script"));
  EXPECT_THAT(page, HasSubstr("</script>\n</body>\n</html>\n"));
}

TEST(Html, EachCheckedBoardStandsWithItsShareAndAMarkPerCheck) {
  const std::vector<board::Record> boards(5, kFull[0]);
  std::vector<bool> sixty_five(65, true);
  sixty_five[64] = false;  // the newest failed; the five oldest are past the strip
  // One status per board, in the order of the rows below. The share counts only the checks on the
  // strip: two of four give 50%, and the second board's last 60 hold 59 answers, which gives 98%.
  // Neighbouring checks with the same result are drawn as one line, so those 59 answers are a
  // single stroke of 59 * 3 = 177 units.
  const std::vector<EntryStatus> statuses = {
      Status(1738324800, 1738324800, std::nullopt, {true, false, false, true}),
      Status(1738324800, 1738411200, 1738400000, sixty_five),
      Status(std::nullopt, 1738411200, 1738411200, {false}),
      Status(std::nullopt, std::nullopt),
      Status(1738324800, 1738324800),  // from before the history was kept
  };
  const std::string page = Export(Format::kHtml, boards, ExportInfo{"Board", "2025-01-31", true}, statuses);
  struct Row {
    const char* standing;
    const char* strip;
  };
  // Places of 3 units, 60 of them, right-aligned: the first board's four
  // checks stand at places 56 to 59 (x 168 to 177).
  const Row rows[] = {
      {"<td class=up data-v=1738324800>answered 2025-01-31<td>50% of 4",
       "<path class=\"n\" d=\"M0 11.5h168\"/><path class=\"a\" d=\"M168 6h3m6 0h3\"/>"
       "<path class=\"f\" d=\"M171 10.5h6\"/></svg>"},
      {"<td class=down data-v=1738324800>failed since 2025-02-01, answered 2025-01-31<td>98% of 60",
       "<svg viewBox=\"0 0 180 12\" aria-hidden=\"true\"><path class=\"a\" d=\"M0 6h177\"/>"
       "<path class=\"f\" d=\"M177 10.5h3\"/></svg>"},
      {"<td class=down data-v=-1>never answered<td>0% of 1", "<path class=\"f\" d=\"M177 10.5h3\"/></svg>"},
      {"<td data-v=-2>not checked<td></tr>\n", ""},
      {"answered 2025-01-31<td></tr>\n", ""},
  };
  size_t at = page.find("<tbody>");
  for (const Row& row : rows) {
    at = page.find("<tr>", at);
    ASSERT_NE(at, std::string::npos);
    // Each board's row is one line of the page. The line break is kept in the piece because some
    // expected strings end with it.
    const std::string line = page.substr(at, page.find('\n', at) + 1 - at);
    EXPECT_THAT(line, HasSubstr(row.standing));
    EXPECT_THAT(line, HasSubstr(row.strip));
    ++at;
  }
  EXPECT_THAT(page, HasSubstr("<th scope=\"col\" data-key=\"share\" data-type=\"share\">Answered</th>"));
  EXPECT_THAT(page, HasSubstr("class=\"legend\""));
  // Without a check, neither the columns nor the legend.
  const std::string unchecked = Export(Format::kHtml, boards, ExportInfo{"Board", "2025-01-31", false});
  EXPECT_THAT(unchecked, Not(HasSubstr("Last answered")));
  EXPECT_THAT(unchecked, Not(HasSubstr("class=\"legend\"")));
}

TEST(Html, ColumnsNoEntryFillsAreLeftOutAndBlankFieldsAreEmptyCells) {
  // Nodes, Speed and Disk empty on every entry (or only blanks): no such
  // columns, and the rules for the cells' places follow the columns left.
  const std::vector<board::Record> bare = {Entry({"Alpha", "Ann", "alpha.example", "", "  ", "", "hi"}),
                                           Entry({"Bravo", " ", "bravo.example", " ", "", "", ""})};
  const std::string page = Export(Format::kHtml, bare, ExportInfo{"Board", "2025-01-31", true},
                                  std::vector<EntryStatus>(2));
  for (const char* gone : {">Nodes</th>", ">Speed</th>", ">Disk</th>", "content:\"Nodes \""})
    EXPECT_THAT(page, Not(HasSubstr(gone)));
  EXPECT_THAT(page, HasSubstr("data-search>Address</th><th scope=\"col\" data-search>Comment</th><th"));
  EXPECT_THAT(page, HasSubstr("<tr><td>Alpha<td>Ann<td><a href=\"telnet://alpha.example:23\">alpha.example</a>"
                              "<td>hi<td data-v=-2>not checked<td></tr>"));
  EXPECT_THAT(page, HasSubstr("<tr><td>Bravo<td><td>"));  // a Sysop of blanks: empty, so no label on a card
  EXPECT_THAT(page, HasSubstr("td:nth-child(5){min-width:11ch}\ntd:nth-child(6){white-space:nowrap}"));
  EXPECT_THAT(page, HasSubstr("td:nth-child(6)::before{content:\"Answered \";color:#5ff}"));
  // No comment anywhere either: that column goes too.
  const std::string bare_names = Export(Format::kHtml, std::vector<board::Record>{Entry({"Alpha", "Ann", "a.example"})},
                                        ExportInfo{"Board", "2025-01-31"});
  EXPECT_THAT(bare_names, Not(HasSubstr(">Comment</th>")));
  EXPECT_THAT(bare_names, HasSubstr("a.example</a></tr>"));
}

// Version 2 names each entry's origin and version and the removals of the
// last 90 days; a reader gets them beside the records, and a version 1
// list (none of it) reads as before.
TEST(Json, CarriesOriginsAndRemovals) {
  const std::vector<board::Record> records = {kFull[0], kFull[1]};
  std::vector<EntryStatus> statuses(2);
  statuses[0].origin = "RWQkey";
  statuses[0].version = 1798000000;
  ExportInfo info;
  info.removed = {ImportReport::Removal{"gone.example.org", "RWQkey", 1798000001},
                  ImportReport::Removal{"plain.example.org", "", 7}};
  const std::string json = Export(Format::kJson, records, info, statuses);
  EXPECT_THAT(json, HasSubstr("\"version\":2"));
  EXPECT_THAT(json, HasSubstr("\"origin\":\"RWQkey\",\"version\":1798000000}"));
  ImportReport report;
  std::vector<std::pair<std::string, uint64_t>> origins;
  Import(Format::kJson, json, [&](const board::Record&, size_t) {
    origins.emplace_back(report.entry_origin, report.entry_version);
  }, report);
  EXPECT_THAT(origins, ::testing::ElementsAre(std::pair<std::string, uint64_t>{"RWQkey", 1798000000},
                                   std::pair<std::string, uint64_t>{"", 0}));
  ASSERT_EQ(report.removed.size(), 2u);
  EXPECT_EQ(report.removed[0].number, "gone.example.org");
  EXPECT_EQ(report.removed[0].origin, "RWQkey");
  EXPECT_EQ(report.removed[0].version, 1798000001u);
  EXPECT_EQ(report.removed[1].origin, "");

  // A "removed" that is no list, and one before the entries, read alike.
  ImportReport other;
  const auto read = ImportAll(Format::kJson,
                              "{\"removed\": 3, \"entries\": [{\"name\": \"A\", \"origin\": {\"x\": 1}}]}", other);
  EXPECT_EQ(read.size(), 1u);
  ImportReport first;
  ImportAll(Format::kJson, "{\"removed\": [{\"number\": \"r.example.org\"}], \"entries\": []}", first);
  ASSERT_EQ(first.removed.size(), 1u);
  EXPECT_EQ(first.removed[0].number, "r.example.org");
}

TEST(Json, CarriesWhatACheckFoundAndReadsPastIt) {
  const std::vector<board::Record> records = {kFull[0], kFull[1]};
  const std::vector<EntryStatus> statuses = {Status(1738324800, 1738411200), Status(std::nullopt, 1738411200)};
  const std::string json = Export(Format::kJson, records, ExportInfo{}, statuses);
  EXPECT_THAT(json, HasSubstr("\"comment2\":\"second; \\\"line\\\", <i>\",\"last_answered\":\"2025-01-31T12:00:00Z\","
                              "\"last_tried\":\"2025-02-01T12:00:00Z\"}"));
  EXPECT_THAT(json, HasSubstr("\"comment2\":\"only the second\",\"last_tried\":\"2025-02-01T12:00:00Z\"}"));
  // Times before the year 1000 keep four digits, as every other zelto time.
  const std::vector<EntryStatus> early = {Status(-46388678400, 1738411200)};
  EXPECT_THAT(Export(Format::kJson, std::vector<board::Record>{kFull[0]}, ExportInfo{}, early),
              HasSubstr("\"last_answered\":\"0500-01-01T00:00:00Z\""));
  ImportReport report;
  EXPECT_EQ(Describe(ImportAll(Format::kJson, json, report)), Describe(records));
  EXPECT_EQ(Export(Format::kJson, {}, ExportInfo{}),
            "{\"format\":\"zelto-list\",\"version\":2,\"board\":\"\",\"generated\":\"\",\"entries\":[]}\n");
}

TEST(Writers, TakingTheOutputInPiecesGivesTheSameBytes) {
  for (const Format format : {Format::kSyncterm, Format::kCsv, Format::kJson, Format::kHtml}) {
    const ExportInfo info{"Board", "2025-01-31"};
    const auto writer = MakeWriter(format, info);
    std::string taken;
    for (const auto& record : kFull) {
      writer->Add(record);
      // The caller may empty the buffer between entries, so a writer must not judge from its
      // contents whether, say, a separator is due.
      taken += writer->out();
      writer->out().clear();
    }
    writer->Finish();
    taken += writer->out();
    EXPECT_EQ(taken, Export(format, kFull, info)) << FormatName(format);
  }
}

}  // namespace
}  // namespace zelto::sysop::formats
