/*
 * Feeds small hand-written inputs to ImportAll and checks what comes of them. The damaged inputs
 * in the table must end in a FormatError whose text is known in full, line number included. The
 * other imports must run to the end: their records are compared as the strings Describe makes of
 * them, and the ImportReport filled on the way is checked for entries left out and characters
 * changed. The last test covers finding a format by path or by name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records.h"

namespace zelto::sysop::formats {
namespace {

using testing::ElementsAre;

// A damaged input: the one-line error it stops with.
struct BadCase {
  // Becomes the test's name through the lambda under the table, so it must be unique there and
  // hold only letters, digits and underscores.
  const char* what;
  Format format;
  std::string input;
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadCase;
// without it a failure would print the struct's raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.what; }

class BadInput : public testing::TestWithParam<BadCase> {};

TEST_P(BadInput, StopsWithItsLineNumber) {
  const BadCase& c = GetParam();
  ImportReport report;
  try {
    ImportAll(c.format, c.input, report);
    // Reached only when ImportAll returns; an exception of another type than FormatError leaves
    // the test body and fails the test as well.
    ADD_FAILURE() << "no error";
  } catch (const FormatError& error) {
    EXPECT_EQ(error.what(), c.error);
    EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    testing::Values(
        BadCase{"lst_stray_text", Format::kSyncterm, "[A]\r\nAddress=a.example.com\r\nsome stray words\r\n",
                "line 3: \"some stray words\" is neither a [section], a key, a comment nor blank"},
        BadCase{"lst_unclosed_section", Format::kSyncterm, "; list\n\n[Alpha BBS\nAddress=a.example.com\n",
                "line 3: \"[Alpha BBS\" opens a section without closing it with \"]\""},
        BadCase{"lst_include", Format::kSyncterm, "!include /etc/passwd\n",
                "line 1: \"!include /etc/passwd\" is neither a [section], a key, a comment nor blank"},
        BadCase{"lst_escape_bytes_not_shown", Format::kSyncterm, "[A]\n\x1B[2J\x1B]0;x\x07\n",
                "line 2: \" [2J ]0;x \" is neither a [section], a key, a comment nor blank"},
        BadCase{"csv_too_many_columns", Format::kCsv, "name,number\r\nA,a.example.com\r\nB,b.example.com,extra\r\n",
                "line 3: 3 fields where the header names 2 columns"},
        BadCase{"csv_too_many_after_a_quoted_break", Format::kCsv, "name,comment1\n\"A\",\"two\nlines\"\nB,x,y\n",
                "line 4: 3 fields where the header names 2 columns"},
        BadCase{"csv_lone_cr_is_no_line_break", Format::kCsv, "name,number\r\nA,a\rb\nB,b,c\n",
                "line 3: 3 fields where the header names 2 columns"},
        BadCase{"csv_unclosed_quote", Format::kCsv, "name,comment1\nA,\"never closed\nB,x\n",
                "line 2: a quoted field is never closed"},
        BadCase{"csv_text_after_quote", Format::kCsv, "name\n\"A\"x\n",
                "line 2: text after a quoted field's closing quote"},
        BadCase{"csv_no_name_column", Format::kCsv, "Alpha BBS,a.example.com\n",
                "line 1: the header row names no \"name\" column (the columns are "
                "name,sysop,number,disk,nodes,speed,comment1,comment2)"},
        BadCase{"csv_column_twice", Format::kCsv, "name,Name\n", "line 1: the header names \"name\" twice"},
        BadCase{"json_syntax", Format::kJson, "[\n  {\"name\": \"A\"},\n  {\"name\": \"B\",}\n]\n",
                "line 3: not JSON: syntax error while parsing object key - unexpected '}'; expected string literal"},
        BadCase{"json_empty", Format::kJson, "", "line 1: not JSON: syntax error while parsing value - "
                                               "unexpected end of input; expected '[', '{', or a literal"},
        BadCase{"json_not_utf8", Format::kJson, "[{\"name\": \"Caf\xE9\"}]",
                "line 1: not JSON: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; "
                "last read: '\"Caf?\"'"},
        BadCase{"json_object_not_list", Format::kJson, "{\"name\": \"A\"}",
                "line 1: an object without \"entries\" is no list of boards"},
        BadCase{"json_entries_not_list", Format::kJson, "{\"format\": \"zelto-list\",\n \"entries\": {\"name\": \"A\"}}",
                "line 2: \"entries\" must be a list of objects"},
        BadCase{"json_array_of_texts", Format::kJson, "[\n\"A\"]",
                "line 2: the list must be an array of objects, not hold a single value"},
        BadCase{"json_field_not_text", Format::kJson, "[\n{\"name\": \"A\",\n \"nodes\": [1, 2]}]",
                "line 3: \"nodes\" must be text, not a list"},
        BadCase{"json_field_boolean", Format::kJson, "[{\"name\": true}]",
                "line 1: \"name\" must be text, not true or false"},
        BadCase{"json_trailing_text", Format::kJson, "[]\n[]",
                "line 2: not JSON: syntax error while parsing value - unexpected '['; expected end of input"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(CsvImport, HeaderInAnyOrderAndQuotedFields) {
  ImportReport report;
  // The literal is split after \x9C because a hex escape takes in the hex digits that follow, and
  // the C of "Curly" is one. The input opens with a UTF-8 byte order mark, which must not become
  // part of the first column's name.
  const auto records = ImportAll(Format::kCsv,
                                 "\xEF\xBB\xBF" "Number, NAME ,Extra,comment1\r\n"
                                 "a.example.com,Alpha,ignored,\"one, \"\"two\"\"\r\nthree\"\r\n"
                                 "\r\n"
                                 "b.example.com,\"Caf\xC3\xA9\"\r\n"
                                 ",,,no name here\r\n"
                                 "c.example.com,\"\xE2\x80\x9C" "Curly\xE2\x80\x9D\",x,5\" floppy",
                                 report);
  // The quoted CR and LF turn into two blanks, a row shorter than the header leaves its last
  // fields empty, and a quote inside an unquoted field is plain text.
  EXPECT_THAT(Describe(records), ElementsAre("name=Alpha number=a.example.com comment1=one, \"two\"  three",
                                             "name=Caf\x82 number=b.example.com",
                                             "name=?Curly? number=c.example.com comment1=5\" floppy"));
  EXPECT_THAT(report.left_out, ElementsAre(LeftOut{6, "", "no name"}));
  EXPECT_EQ(report.text, (board::TextCounts{0, 2, 2, 0}));  // the curly quotes; CR and LF in the quoted field
}

TEST(JsonImport, KeysInAnyCaseNumbersAsTextOthersPassedOver) {
  ImportReport report;
  const auto records = ImportAll(Format::kJson,
                                 "[\n"
                                 "  {\"entry\": 1, \"Name\": \"Alpha\", \"nodes\": 4, \"speed\": 33.6,\n"
                                 "   \"extra\": {\"deep\": [1, {\"name\": \"not this\"}]}, \"disk\": null},\n"
                                 "  {\"number\": \"no name\"},\n"
                                 "  {\"name\": \"Tab\\there \\u00e9 \\ud83d\\ude00\", \"name\": \"Later wins\"}\n"
                                 "]\n",
                                 report);
  EXPECT_THAT(Describe(records), ElementsAre("name=Alpha nodes=4 speed=33.6", "name=Later wins"));
  EXPECT_THAT(report.left_out, ElementsAre(LeftOut{4, "", "no name"}));
  // Both counts come from the first "name" of the last entry, its tab and its emoji, although the
  // second "name" replaced it: texts are counted as they are read, not as they end up. The
  // surrogate pair counts as one character.
  EXPECT_EQ(report.text, (board::TextCounts{0, 1, 1, 0}));
}

TEST(JsonImport, TheExportsEnvelopeAroundTheEntries) {
  ImportReport report;
  // Only a top-level "entries" key, in any case, holds the list; the one inside "extra" is passed
  // over like the other members around it.
  const auto records = ImportAll(Format::kJson,
                                 "{\"format\": \"zelto-list\", \"version\": 1, \"board\": \"Caf\u00e9\",\n"
                                 " \"extra\": {\"entries\": [{\"name\": \"not this\"}]}, \"more\": [[{}]],\n"
                                 " \"Entries\": [{\"name\": \"Alpha\", \"number\": \"a.example.com\"},\n"
                                 "             {\"name\": \"Beta\"}],\n"
                                 " \"generated\": \"2026-12-26T04:00:00Z\"}\n",
                                 report);
  EXPECT_THAT(Describe(records), ElementsAre("name=Alpha number=a.example.com", "name=Beta"));
  EXPECT_TRUE(report.left_out.empty());
}

TEST(Formats, NamesAndExtensions) {
  EXPECT_EQ(FormatOfPath("/tmp/SyncTERM.LST"), Format::kSyncterm);
  EXPECT_EQ(FormatOfPath("list.csv"), Format::kCsv);
  EXPECT_EQ(FormatOfPath("list.json"), Format::kJson);
  EXPECT_EQ(FormatOfPath("index.htm"), Format::kHtml);
  EXPECT_EQ(FormatOfPath("list.txt"), std::nullopt);
  EXPECT_EQ(FormatOfPath("-"), std::nullopt);
  for (const Format format : {Format::kSyncterm, Format::kCsv, Format::kJson, Format::kHtml})
    EXPECT_EQ(FormatNamed(FormatName(format)), format);
  // HTML has a name and an extension because it can be written, but it cannot be read back.
  EXPECT_FALSE(CanImport(Format::kHtml));
}

}  // namespace
}  // namespace zelto::sysop::formats
