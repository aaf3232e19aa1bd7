#include "board/address.h"

#include <gtest/gtest.h>

#include <string>

namespace zelto::board {
namespace {

struct Case {
  const char* number;
  const char* written;  // "" when the text is neither an address nor a phone number
  const char* key;
};

// A case shows in the test's name as the number it reads.
void PrintTo(const Case& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.number)); }

class Addresses : public testing::TestWithParam<Case> {};

TEST_P(Addresses, ReadWriteAndKey) {
  const Case& c = GetParam();
  const auto address = ReadAddress(c.number);
  if (*c.written == '\0') {
    EXPECT_EQ(address, std::nullopt) << WriteAddress(*address);
    EXPECT_EQ(AddressKey(std::string_view(c.number)), std::nullopt);
    return;
  }
  ASSERT_NE(address, std::nullopt);
  EXPECT_EQ(WriteAddress(*address), c.written);
  EXPECT_EQ(AddressKey(*address), c.key);
  // The written form reads back as the same address.
  EXPECT_EQ(ReadAddress(WriteAddress(*address)), address);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Addresses,
    testing::Values(
        Case{"bbs.example.com", "bbs.example.com", "bbs.example.com:23"},
        Case{"  BBS.Example.COM  ", "BBS.Example.COM", "bbs.example.com:23"},
        Case{"bbs.example.com:2323", "bbs.example.com:2323", "bbs.example.com:2323"},
        Case{"bbs.example.com:23", "bbs.example.com", "bbs.example.com:23"},
        Case{"telnet://bbs.example.com", "bbs.example.com", "bbs.example.com:23"},
        Case{"TELNET://bbs.example.com:2323/", "bbs.example.com:2323", "bbs.example.com:2323"},
        Case{"ssh://bbs.example.com", "ssh://bbs.example.com:22", "bbs.example.com:22"},
        Case{"ssh://bbs.example.com:2222", "ssh://bbs.example.com:2222", "bbs.example.com:2222"},
        Case{"rlogin://bbs.example.com", "rlogin://bbs.example.com:513", "bbs.example.com:513"},
        Case{"10.0.0.1", "10.0.0.1", "10.0.0.1:23"},
        Case{"10.0.0.1:8023", "10.0.0.1:8023", "10.0.0.1:8023"},
        Case{"[2001:DB8:0:0::1]", "[2001:DB8:0:0::1]", "[2001:db8::1]:23"},
        Case{"[2001:db8::1]:2323", "[2001:db8::1]:2323", "[2001:db8::1]:2323"},
        Case{"ssh://[::1]", "ssh://[::1]:22", "[::1]:22"},
        Case{"localhost:2323", "localhost:2323", "localhost:2323"},
        Case{"my_bbs.example-host.org", "my_bbs.example-host.org", "my_bbs.example-host.org:23"},
        Case{"+1 (555) 010-0199", "+1 (555) 010-0199", "tel:15550100199"},
        Case{"555.010.0199", "555.010.0199", "tel:5550100199"},
        Case{"*70,555-0199", "*70,555-0199", "tel:*705550199"},
        // Neither:
        Case{"", "", ""},
        Case{"none", "", ""},
        Case{"N/A", "", ""},
        Case{"bbs.example.com port 23", "", ""},
        Case{"bbs.example.com:0", "", ""},
        Case{"bbs.example.com:65536", "", ""},
        Case{"bbs.example.com:", "", ""},
        Case{"bbs.example.com:23:23", "", ""},
        Case{"2001:db8::1", "", ""},
        Case{"[2001:db8::1", "", ""},
        Case{"[bbs.example.com]", "", ""},
        Case{"-bbs.example.com", "", ""},
        Case{"bbs..example.com", "", ""},
        Case{"gopher://bbs.example.com", "", ""},
        Case{"telnet://", "", ""},
        Case{"12", "", ""},
        Case{"Caf\x82.example.com", "", ""}),
    [](const auto& info) { return "n" + std::to_string(info.index); });

TEST(Addresses, OneBoardOnTwoProtocolsHasOneKey) {
  EXPECT_EQ(AddressKey(std::string_view("ssh://BBS.example.com:23")), AddressKey(std::string_view("bbs.example.com")));
  EXPECT_EQ(AddressKey(std::string_view("555-0199")), AddressKey(std::string_view("(555) 0199")));
  EXPECT_NE(AddressKey(std::string_view("bbs.example.com")), AddressKey(std::string_view("bbs.example.com:2323")));
}

TEST(Addresses, HostsForADialingDirectory) {
  EXPECT_TRUE(IsHost("2001:db8::1"));  // without brackets, as a directory's Address holds it
  EXPECT_TRUE(IsHost("bbs.example.com"));
  EXPECT_FALSE(IsHost("bbs.example.com:23"));
  EXPECT_FALSE(IsHost("mybbs"));
}

}  // namespace
}  // namespace zelto::board
