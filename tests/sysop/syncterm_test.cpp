/*
 * Checks that SyncTERM lists are read by SyncTERM's own rules and written so that those rules
 * bring the entries back. The import tests go from a whole fixture file, through a table of single
 * sections with odd ports, types and addresses, to the rules for "!eof", character sets and long
 * texts. Each compares the records with what is expected, and most also look at the ImportReport,
 * which tells what was defaulted, changed or left out. The export test compares the complete
 * output and then imports it again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records.h"

namespace zelto::sysop::formats {
namespace {

using testing::ElementsAre;

TEST(SynctermImport, TheFixtureGivesTheEntriesSyncTermShows) {
  ImportReport report;
  // ReadTestFile does not report a file it cannot open but returns no bytes, so a missing fixture
  // shows up below as missing records.
  const auto records = ImportAll(Format::kSyncterm, ReadTestFile("mixed.lst"), report);
  // Octal 023 is 2 * 8 + 3 = 19, and 70000 keeps its low 16 bits, 70000 - 65536 = 4464. The
  // forty-byte name is cut to its first 30 bytes. Telnet addresses go without a scheme, while SSH
  // and RLogin ones carry theirs and the port.
  EXPECT_THAT(Describe(records),
              ElementsAre("name=Alpha BBS number=alpha.example.com comment1=The first board",
                          "name=No Type number=ssh://notype.example.com:22",      // no type: SSH, its port
                          "name=Leading Zero number=zero.example.com:19",         // 023 is octal
                          "name=Quoted number=quoted.example.com:2323 comment1=Say \"hi\" please",
                          "name=The Forty Byte Name SyncTERM C number=forty.example.com:2323",
                          "name=Pipe | Name number=pipe.example.com comment1=Ends here",  // ends at 0xFF
                          "name=Caf\x82 Modem number=+1 (555) 010-0199",
                          "name=Wrapped Port number=wrap.example.com:4464"));  // 70000, keys end at !EOF
  // Names are compared without regard to case, and the entry that comes first in the file is the
  // one kept.
  EXPECT_THAT(report.left_out, ElementsAre(LeftOut{25, "alpha bbs", "the same name as the entry on line 5"},
                                           LeftOut{47, "Shell Box",
                                                   "connection type Shell, which the list does not keep "
                                                   "(only Telnet, SSH, RLogin and Modem)"}));
  EXPECT_TRUE(report.cp437);  // the 0xFF byte is no UTF-8
  // Keys that stand before the first section; they are counted and give no entry.
  EXPECT_EQ(report.default_keys, 2u);
  EXPECT_EQ(report.types_defaulted, 1u);
  EXPECT_EQ(report.ports_defaulted, 2u);  // No Type, Pipe
  EXPECT_EQ(report.octal_or_hex_ports, 1u);
  EXPECT_EQ(report.wrapped_ports, 1u);
  EXPECT_EQ(report.names_cut, 1u);
  EXPECT_EQ(report.text.controls, 1u);  // the \t in the quoted comment
  EXPECT_EQ(report.text.shortened, 0u);
}

// One section, read alone: the Number it gives, or why it is left out.
struct SectionCase {
  const char* what;
  std::string keys;  // the lines after "[Board]\n"
  std::string number;
  // Also picks the branch of the test: when set, no record may come of the section and number is
  // not looked at.
  std::string left_out;  // the reason, when no record comes of it
};

void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.what; }

class SynctermSection : public testing::TestWithParam<SectionCase> {};

TEST_P(SynctermSection, ReadsAsSyncTermReadsIt) {
  const SectionCase& c = GetParam();
  ImportReport report;
  const auto records = ImportAll(Format::kSyncterm, "[Board]\n" + c.keys, report);
  if (!c.left_out.empty()) {
    EXPECT_TRUE(records.empty());
    // Must be an ASSERT, which ends the test here, because the next line reads the first element.
    ASSERT_EQ(report.left_out.size(), 1u);
    EXPECT_EQ(report.left_out[0].reason, c.left_out);
    return;
  }
  // When the section was left out after all, the reason given for it is printed with the failure.
  ASSERT_EQ(records.size(), 1u) << (report.left_out.empty() ? "" : report.left_out[0].reason);
  EXPECT_EQ(records[0].Text(board::Field::kNumber), c.number);
}

// Ports follow C number rules: 0x17 is 23, which Telnet's number leaves out; 08 stops at the 8,
// which is no octal digit, and gives the refused port 0; -1 wraps to 65535. A blank port means the
// default of the connection type, such as 513 for RLogin. After "=" quotes are part of the value,
// while after ":" a quoted address is unquoted and its escapes are read, \x61 in hex and \97 in
// decimal both giving "a". A type may be a word, the start of one, or a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, SynctermSection,
    testing::Values(
        SectionCase{"hex_port", "ConnectionType=Telnet\nAddress=a.example.com\nPort=0x17\n", "a.example.com", ""},
        SectionCase{"octal_stops_at_8", "ConnectionType=Telnet\nAddress=a.example.com\nPort=08\n", "", "port 0"},
        SectionCase{"port_wraps_at_16_bits", "ConnectionType=Telnet\nAddress=a.example.com\nPort=70000\n",
                    "a.example.com:4464", ""},
        SectionCase{"negative_port", "ConnectionType=Telnet\nAddress=a.example.com\nPort=-1\n", "a.example.com:65535",
                    ""},
        SectionCase{"port_yes_is_1", "ConnectionType=Telnet\nAddress=a.example.com\nPort=yes\n", "a.example.com:1",
                    ""},
        SectionCase{"port_with_trailing_text", "ConnectionType=Telnet\nAddress=a.example.com\nPort=2323 ; telnet\n",
                    "a.example.com:2323", ""},
        SectionCase{"blank_port_is_default", "ConnectionType=RLogin\nAddress=a.example.com\nPort=\n",
                    "rlogin://a.example.com:513", ""},
        SectionCase{"quoted_port_is_not_a_number", "ConnectionType=Telnet\nAddress=a.example.com\nPort: \"2323\"\n", "",
                    "port 0"},
        SectionCase{"keys_without_case", "connectiontype=telnet\nADDRESS=a.example.com\nport=2323\n",
                    "a.example.com:2323", ""},
        SectionCase{"first_occurrence_wins", "Address=a.example.com\nAddress=b.example.com\nConnectionType=Telnet\n",
                    "a.example.com", ""},
        SectionCase{"type_by_its_start", "ConnectionType=tel\nAddress=a.example.com\n", "a.example.com", ""},
        SectionCase{"type_by_number", "ConnectionType=1\nAddress=a.example.com\n", "rlogin://a.example.com:513", ""},
        SectionCase{"type_word_then_comment", "ConnectionType=Telnet ; the usual\nAddress=a.example.com\n",
                    "a.example.com", ""},
        SectionCase{"reversed_rlogin_is_rlogin", "ConnectionType=RLoginReversed\nAddress=a.example.com\n",
                    "rlogin://a.example.com:513", ""},
        SectionCase{"ssh_without_auth_is_ssh", "ConnectionType=SSHNA\nAddress=a.example.com\nPort=2222\n",
                    "ssh://a.example.com:2222", ""},
        SectionCase{"unknown_type_is_ssh", "ConnectionType=Gopher\nAddress=a.example.com\n", "ssh://a.example.com:22",
                    ""},
        SectionCase{"type_number_past_the_end", "ConnectionType=99\nAddress=a.example.com\n", "",
                    "connection type MQTT, which the list does not keep (only Telnet, SSH, RLogin and Modem)"},
        SectionCase{"be_dumb_is_raw", "ConnectionType=Telnet\nBeDumb=true\nAddress=a.example.com\n", "",
                    "connection type Raw, which the list does not keep (only Telnet, SSH, RLogin and Modem)"},
        SectionCase{"telnets", "ConnectionType=TelnetS\nAddress=a.example.com\n", "",
                    "connection type TelnetS, which the list does not keep (only Telnet, SSH, RLogin and Modem)"},
        SectionCase{"literal_keeps_inner_blanks", "ConnectionType=Telnet\nAddress:   a.example.com  \n",
                    "a.example.com", ""},
        SectionCase{"literal_escapes", "ConnectionType=Telnet\nAddress: \"\\x61.ex\\97mple.com\"\n", "a.example.com",
                    ""},
        SectionCase{"escaped_zero_ends_the_text", "ConnectionType=Telnet\nAddress: \"a.example.com\\0junk\"\n",
                    "a.example.com", ""},
        SectionCase{"equals_keeps_quotes", "ConnectionType=Telnet\nAddress=\"a.example.com\"\n", "",
                    "\"\"a.example.com\"\" is not a host name or address"},
        SectionCase{"ipv6_bare", "ConnectionType=Telnet\nAddress=2001:db8::1\nPort=2323\n", "[2001:db8::1]:2323", ""},
        SectionCase{"ipv6_in_brackets", "ConnectionType=SSH\nAddress=[2001:db8::1]\n", "ssh://[2001:db8::1]:22", ""},
        SectionCase{"no_address", "ConnectionType=Telnet\nPort=23\n", "", "no address"},
        SectionCase{"address_with_port", "ConnectionType=Telnet\nAddress=a.example.com:23\n", "",
                    "\"a.example.com:23\" is not a host name or address"},
        SectionCase{"modem_needs_a_phone_number", "ConnectionType=Modem\nAddress=1-800-FLOWERS\n", "",
                    "\"1-800-FLOWERS\" is not a phone number"},
        SectionCase{"modem_dotted_quad_is_no_phone_number", "ConnectionType=Modem\nAddress=10.0.0.1\n", "",
                    "\"10.0.0.1\" is not a phone number"},
        SectionCase{"unknown_keys_pass", "Font=Codepage 437 English\nConnectionType=Telnet\nScreenMode=80x25\n"
                                         "Address=a.example.com\nTotalCalls=3\n",
                    "a.example.com", ""},
        SectionCase{"blank_lines_and_comments_inside", "\n; note\nConnectionType=Telnet\n   \nAddress=a.example.com\n",
                    "a.example.com", "" }),
    [](const auto& info) { return std::string(info.param.what); });

TEST(SynctermImport, EofEndsTheKeysOfItsSectionOnly) {
  // Keys after "!eof" are not read, nor is anything else up to the next
  // section, which is read again; before the first section it ends the
  // defaults.
  ImportReport report;
  // "stray words" and "not read" would stop the import with an error if they were read, so this
  // also shows that the skipped lines are not checked. "!Eof" counts in any case and with blanks
  // around it, but "!eofx=1" is an ordinary key: B's address comes after it and is still found.
  const auto records = ImportAll(Format::kSyncterm,
                                 "Font=x\n!eof\nstray words\nScreenMode=y\n"
                                 "[A]\nConnectionType=Telnet\nAddress=a.example.com\n  !Eof\t\nPort=2323\nnot read\n"
                                 "[B]\nConnectionType=Telnet\n!eofx=1\nAddress=b.example.com\n",
                                 report);
  // A has no port in its number because Port=2323 stands after the "!Eof", which leaves Telnet's
  // default.
  EXPECT_THAT(Describe(records), ElementsAre("name=A number=a.example.com", "name=B number=b.example.com"));
  // Only Font counts; ScreenMode comes after the "!eof".
  EXPECT_EQ(report.default_keys, 1u);
  EXPECT_TRUE(report.left_out.empty());
}

TEST(SynctermImport, Utf8FileAndLongTexts) {
  // A file that is UTF-8 throughout is read as UTF-8; a comment splits over
  // the two fields at a blank, a longer address is cut to 64 bytes.
  const std::string comment = std::string(70, 'a') + " " + std::string(70, 'b') + " " + std::string(30, 'c');
  // 60 + 12 = 72 bytes, 8 more than the address may have.
  const std::string host = std::string(60, 'h') + ".example.com";
  ImportReport report;
  const auto records = ImportAll(Format::kSyncterm,
                                 "[Caf\xC3\xA9 \xE2\x95\x94]\nConnectionType=Telnet\nAddress=" + host +
                                     "\nComment=" + comment + "\n",
                                 report);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(report.cp437);
  EXPECT_EQ(records[0].Text(board::Field::kName), "Caf\x82 \xC9");
  EXPECT_EQ(records[0].Text(board::Field::kNumber), host.substr(0, 64));
  // The 79 bytes of a field would end among the b's, so the split goes back to the blank after the
  // a's.
  EXPECT_EQ(records[0].Text(board::Field::kComment1), std::string(70, 'a'));
  // What is left is 70 + 1 + 30 = 101 bytes; the second field takes 79 of them, which leaves room
  // for 8 of the c's.
  EXPECT_EQ(records[0].Text(board::Field::kComment2), std::string(70, 'b') + " " + std::string(8, 'c'));
  // The comment counts once, although it fills two fields.
  EXPECT_EQ(report.text.shortened, 2u);  // the address and the comment
}

// The section's bytes are the same in each case; only the lines before them differ. With no
// character set named, bytes that are valid UTF-8 are read as UTF-8. With cp437 or ibm437 named,
// in any case and with other text around it, the two bytes stay two characters.
TEST(SynctermImport, ACommentOnTheFirstLinesNamesTheCharacterSet) {
  // "\xC3\xA9" is UTF-8 for an e with an acute, or two CP437 box pieces.
  for (const auto& [head, name] : std::vector<std::pair<std::string, std::string>>{
           {"", "Caf\x82"},
           {"; coding: cp437\n", "Caf\xC3\xA9"},
           {"; list\n;   -*- Coding: IBM437 -*-\n", "Caf\xC3\xA9"},
           {"; coding: utf-8\n", "Caf\x82"},
           {"; list\n\n; coding: cp437\n", "Caf\x82"},  // the third line is too late
       }) {
    ImportReport report;
    const auto records =
        ImportAll(Format::kSyncterm, head + "[Caf\xC3\xA9]\nConnectionType=Telnet\nAddress=a.example.com\n", report);
    ASSERT_EQ(records.size(), 1u) << head;
    EXPECT_EQ(records[0].Text(board::Field::kName), name) << head;
  }
}

TEST(SynctermExport, OneSectionPerEntryWithNamesSyncTermCanTellApart) {
  const std::vector<board::Record> records = {
      Entry({"Alpha [Main] | Node", "Ann", "alpha.example.com", "", "", "", "First line", "second line"}),
      Entry({"ALPHA [MAIN] | NODE", "", "ssh://alpha.example.com:2222"}),
      Entry({std::string(45, 'L'), "", "rlogin://long.example.com:513"}),
      Entry({std::string(45, 'l'), "", "+1 555 0100"}),
      Entry({"Private", "", "ask the sysop"}),
      Entry({"Caf\x82", "", "[2001:db8::1]:2323"}),
  };
  // The board's name is given in UTF-8 but the records are in CP437; the list comes out in CP437
  // throughout, so the é of the heading becomes the byte 82.
  const auto writer = MakeWriter(Format::kSyncterm, ExportInfo{"Caf\xC3\xA9 Central", "2025-01-31"});
  // The order matters: of two names that clash, the one added later gets the number.
  for (const auto& record : records) writer->Add(record);
  writer->Finish();
  EXPECT_EQ(writer->left_out(), 1u);
  // Names must differ without regard to case within 30 bytes. The 45 l's would be cut to the same
  // name as the L's, so they keep 26 bytes to make room for the 4 of " (2)". A "|" is written as
  // "/". The port is written even when it is Telnet's 23, a modem entry has none, and an IPv6
  // address loses its brackets, since its port has a line of its own. The sysop, Ann, is not
  // written, and an entry whose number cannot be dialed becomes a comment with the reason.
  EXPECT_EQ(writer->out(),
            "; BBS list of Caf\x82 Central, 2025-01-31\n; coding: cp437\n\n"
            "[Alpha [Main] / Node]\n\tConnectionType=Telnet\n\tAddress=alpha.example.com\n\tPort=23\n"
            "\tComment=First line second line\n\n"
            "[ALPHA [MAIN] / NODE (2)]\n\tConnectionType=SSH\n\tAddress=alpha.example.com\n\tPort=2222\n\n"
            "[" + std::string(30, 'L') + "]\n\tConnectionType=RLogin\n\tAddress=long.example.com\n\tPort=513\n\n"
            "[" + std::string(26, 'l') + " (2)]\n\tConnectionType=Modem\n\tAddress=+1 555 0100\n\n"
            "; left out: Private (its number \"ask the sysop\" is neither an address nor a phone number)\n\n"
            "[Caf\x82]\n\tConnectionType=Telnet\n\tAddress=2001:db8::1\n\tPort=2323\n\n");
  // And SyncTERM's way of reading brings each entry back under its new name.
  ImportReport report;
  const auto back = ImportAll(Format::kSyncterm, writer->out(), report);
  // Five of the six: Private went out as a comment, which the import passes over without listing
  // it as left out.
  ASSERT_EQ(back.size(), 5u);
  // The name runs to the last "]" of its line, so the brackets inside it survive.
  EXPECT_EQ(back[0].Text(board::Field::kName), "Alpha [Main] / Node");
  EXPECT_TRUE(report.left_out.empty());
}

}  // namespace
}  // namespace zelto::sysop::formats
