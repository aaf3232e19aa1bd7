#include "sysop/check/banner.h"

#include <gtest/gtest.h>

#include <string>

namespace zelto::sysop {
namespace {

using namespace std::string_literals;

struct BannerCase {
  const char* name;
  Protocol protocol;
  std::string stream;
  std::string banner;
  bool complete;
};
void PrintTo(const BannerCase& c, std::ostream* out) { *out << c.name; }

// Each stream is read whole and a byte at a time: the banner must not depend
// on how the bytes arrive.
const BannerCase kCases[] = {
    {"TelnetNegotiationAndColourRemoved", Protocol::kTelnet,
     "\xff\xfd\x18\xff\xfb\x01\x1b[2J\x1b[1;33mWelcome to \x1b[0mTest BBS\x1b[K\r\n", "Welcome to Test BBS", true},
    {"BlankAndArtOnlyLinesPassedOver", Protocol::kTelnet,
     "\r\n   \r\n\xc9\xcd\xcd\xcd\xbb\r\n\x1b[5C  Hello  \r\nSecond\r\n", "Hello", true},
    {"Cp437LettersBecomeUtf8", Protocol::kTelnet, "Caf\x82 BBS\n", "Caf\u00e9 BBS", true},
    {"Cp437ByteLikeAUtf8LeadAtTheEnd", Protocol::kTelnet, "Menu \xdf\r\n", "Menu \u2580", true},
    {"Utf8KeptAsItIs", Protocol::kTelnet, "Caf\u00e9 BBS\n", "Caf\u00e9 BBS", true},
    {"OscTitleAndCharsetSelectionRemoved", Protocol::kTelnet, "\x1b]0;window title\x07\x1b(BHi there\r\n",
     "Hi there", true},
    {"StringEndedByStRemoved", Protocol::kTelnet, "\x1bPq#0;2;0;0;0\x1b\\Sixel board\r\n", "Sixel board", true},
    {"TabsAndControlCodesBecomeBlanksOrGo", Protocol::kTelnet, "\tName:\tFoo\x07\x08\r\n", "Name: Foo", true},
    {"Utf8C1ControlsGo", Protocol::kTelnet, "\u0090Red\u0085 BBS\u009c\r\n", "Red BBS", true},
    {"TelnetCrNulLineEnd", Protocol::kTelnet, "Line one\r\0Line two\r\0"s, "Line one", true},
    {"EscapedIacIsData", Protocol::kTelnet, "A\xff\xff" "B\r\n", "A\u00a0B", true},
    {"LineCutAt79Bytes", Protocol::kTelnet, std::string(100, 'x') + "\r\n", std::string(79, 'x'), true},
    {"Utf8CharacterCutAt79IsDropped", Protocol::kTelnet, std::string(78, 'x') + "\u00e9\r\n", std::string(78, 'x'),
     true},
    {"CompressionStartedUnaskedIsNotTaken", Protocol::kTelnet,
     "\xff\xfa\x56\xff\xf0" "Compressed BBS\r\n", "Compressed BBS", true},
    {"CompressionStartedInsideASubnegotiation", Protocol::kTelnet,
     "\xff\xfa\x18\x00\xff\xfa\x56\xff\xf0" "Nested BBS\r\n"s, "Nested BBS", true},
    {"CompressionStartedAfterANegotiationOfOption255", Protocol::kTelnet,
     "\xff\xfb\xff\xff\xfa\x56\xff\xf0" "After BBS\r\n", "After BBS", true},
    {"UnendedLineIsIncomplete", Protocol::kTelnet, "\x1b[0mHello", "Hello", false},
    {"SshVersionLineAfterOtherLines", Protocol::kSsh, "Pre-banner notice\r\nSSH-2.0-OpenSSH_9.2p1\r\n",
     "SSH-2.0-OpenSSH_9.2p1", true},
    {"SshWithoutVersionLineYet", Protocol::kSsh, "Only a notice\r\n", "", false},
    {"RloginZeroPassedOver", Protocol::kRlogin, "\0\x1b[0;1mWelcome to RLogin BBS\r\n"s, "Welcome to RLogin BBS", true},
    {"RloginRefusalIsWhatItSaid", Protocol::kRlogin, "\x01Permission denied.\n", "Permission denied.", true},
};

class BannerTest : public ::testing::TestWithParam<BannerCase> {};

TEST_P(BannerTest, FirstPrintableLine) {
  const BannerCase& c = GetParam();
  BannerReader whole(c.protocol);
  whole.Feed(c.stream.data(), c.stream.size());
  EXPECT_EQ(whole.Banner(), c.banner);
  EXPECT_EQ(whole.Complete(), c.complete);

  BannerReader trickled(c.protocol);
  for (char byte : c.stream) trickled.Feed(&byte, 1);
  EXPECT_EQ(trickled.Banner(), c.banner);
  EXPECT_EQ(trickled.Complete(), c.complete);
}

INSTANTIATE_TEST_SUITE_P(Streams, BannerTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Banner, TelnetOptionsAreAllRefused) {
  BannerReader reader(Protocol::kTelnet);
  const std::string offer = "\xff\xfd\x18\xff\xfb\x01\xff\xfb\x03";  // DO TTYPE, WILL ECHO, WILL SGA
  reader.Feed(offer.data(), offer.size());
  EXPECT_EQ(reader.TakeReply(), "\xff\xfc\x18\xff\xfe\x01\xff\xfe\x03");  // WONT TTYPE, DONT ECHO, DONT SGA
  EXPECT_EQ(reader.TakeReply(), "");
}

TEST(Banner, EndlessEscapeSequenceIsGivenUp) {
  // A control sequence that never ends does not swallow the rest of the
  // stream: past 32 bytes it is dropped and text counts again.
  BannerReader reader(Protocol::kTelnet);
  const std::string stream = "\x1b[" + std::string(40, '1') + "\r\nStill here\r\n";
  reader.Feed(stream.data(), stream.size());
  EXPECT_TRUE(reader.Complete());
  EXPECT_EQ(reader.Banner(), std::string(40 - 33, '1'));
}

}  // namespace
}  // namespace zelto::sysop
