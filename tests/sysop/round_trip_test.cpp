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

INSTANTIATE_TEST_SUITE_P(Formats, BothWays, testing::Values(Format::kCsv, Format::kJson),
                         [](const auto& info) { return std::string(FormatName(info.param)); });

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

TEST(Html, OneSelfContainedPageWithEveryFieldEscaped) {
  std::vector<EntryStatus> statuses(kFull.size());
  statuses[0] = EntryStatus{1738324800, 1738411200};
  const std::string page = Export(Format::kHtml, kFull, ExportInfo{"Caf\xC3\xA9 <Central>", "2025-01-31", true}, statuses);
  EXPECT_THAT(page, HasSubstr("<meta charset=\"utf-8\">"));
  EXPECT_THAT(page, HasSubstr("<title>Caf\xC3\xA9 &lt;Central&gt;</title>"));
  EXPECT_THAT(page, HasSubstr("<td>Caf\xC3\xA9 &quot;Quoted&quot;, &lt;b&gt;</td><td>Ann &amp; Bob</td>"
                              "<td><a href=\"telnet://bbs.example.com:2323\">bbs.example.com:2323</a></td>"));
  EXPECT_THAT(page, HasSubstr(" \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 second; &quot;line&quot;, &lt;i&gt;</td>"
                              "<td>2025-01-31T12:00:00Z</td><td>2025-02-01T12:00:00Z</td></tr>"));
  EXPECT_THAT(page, HasSubstr("<td>ask, the &quot;sysop&quot;</td>"));  // no link for free text
  EXPECT_THAT(page, HasSubstr("<td>ssh://[2001:db8::1]:22</td>"));      // only telnet is a link
  for (const char* outside : {"<script", "src=", "<link", "http:", "https:", "@import", "url("})
    EXPECT_THAT(page, Not(HasSubstr(outside)));
  EXPECT_THAT(page, HasSubstr("</table>\n</body>\n</html>\n"));
}

TEST(Json, CarriesWhatACheckFoundAndReadsPastIt) {
  const std::vector<board::Record> records = {kFull[0], kFull[1]};
  const std::vector<EntryStatus> statuses = {EntryStatus{1738324800, 1738411200}, EntryStatus{std::nullopt, 1738411200}};
  const std::string json = Export(Format::kJson, records, ExportInfo{}, statuses);
  EXPECT_THAT(json, HasSubstr("\"comment2\":\"second; \\\"line\\\", <i>\",\"last_answered\":\"2025-01-31T12:00:00Z\","
                              "\"last_tried\":\"2025-02-01T12:00:00Z\"}"));
  EXPECT_THAT(json, HasSubstr("\"comment2\":\"only the second\",\"last_tried\":\"2025-02-01T12:00:00Z\"}"));
  ImportReport report;
  EXPECT_EQ(Describe(ImportAll(Format::kJson, json, report)), Describe(records));
  EXPECT_EQ(Export(Format::kJson, {}, ExportInfo{}),
            "{\"format\":\"zelto-list\",\"version\":1,\"board\":\"\",\"generated\":\"\",\"entries\":[]}\n");
}

TEST(Writers, TakingTheOutputInPiecesGivesTheSameBytes) {
  for (const Format format : {Format::kSyncterm, Format::kCsv, Format::kJson, Format::kHtml}) {
    const ExportInfo info{"Board", "2025-01-31"};
    const auto writer = MakeWriter(format, info);
    std::string taken;
    for (const auto& record : kFull) {
      writer->Add(record);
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
