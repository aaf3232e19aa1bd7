#include "host/door/telnet_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelto::host {
namespace {

using namespace std::string_literals;

// Telnet bytes, named as on the wire.
enum : unsigned char {
  IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
  AYT = 246, NOP = 241, SE = 240,
  BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31, NEW_ENVIRON = 39, COMPRESS2 = 86,
};

std::string B(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A filter that has sent its opening offer; `wire` then holds only what
// the filter sends afterwards.
struct Started {
  std::string wire;
  TelnetFilter filter{[this](const char* d, size_t n) { wire.append(d, n); }};
  Started() {
    filter.Start();
    wire.clear();
  }
  std::string Feed(const std::vector<std::string>& chunks) {
    std::string app;
    for (const auto& c : chunks) EXPECT_TRUE(filter.FromWire(c.data(), c.size(), app));
    return app;
  }
  std::string Send(const std::string& app) {
    wire.clear();
    filter.ToWire(app.data(), app.size());
    return wire;
  }
};

TEST(TelnetFilter, StartOffersEchoAndSuppressGoAheadAndAsksForTheWindowSizeAndTerminalType) {
  std::string wire;
  TelnetFilter filter([&](const char* d, size_t n) { wire.append(d, n); });
  EXPECT_EQ(wire, "");
  filter.Start();
  EXPECT_EQ(wire, B({IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, NAWS, IAC, DO, TTYPE}));
}

struct WireCase {
  const char* name;
  std::vector<std::string> chunks;  // as read from the socket, one per read
  std::string app;                  // what the application sees
  std::string replies;              // what the filter answers on the wire
};

TEST(TelnetFilter, WireInputToKeysAndAnswers) {
  const WireCase cases[] = {
      {"plain text", {"abc"}, "abc", ""},
      {"IAC IAC is one 0xFF", {"a" + B({IAC, IAC}) + "b"}, "a\xff" "b", ""},
      {"commands dropped", {"a" + B({IAC, NOP}) + "b" + B({IAC, AYT})}, "ab", ""},
      {"CR LF is Enter", {"x\r\ny"}, "x\ry", ""},
      {"CR NUL is Enter", {"x\r\0y"s}, "x\ry", ""},
      {"lone CR is Enter", {"x\ry"}, "x\ry", ""},
      {"two Enters", {"\r\n\r\0"s}, "\r\r", ""},
      {"CR CR LF", {"\r\r\n"}, "\r\r", ""},
      {"lone LF passes", {"a\nb"}, "a\nb", ""},
      {"NUL not after CR passes", {"a\0b"s}, "a\0b"s, ""},
      {"CR | LF split", {"x\r", "\ny"}, "x\ry", ""},
      {"CR | NUL split", {"x\r", "\0y"s}, "x\ry", ""},
      {"CR | CR split", {"\r", "\r"}, "\r\r", ""},
      {"CR | command | LF", {"\r", B({IAC, NOP}), "\n"}, "\r", ""},
      {"IAC | IAC split", {"a" + B({IAC}), B({IAC}) + "b"}, "a\xff" "b", ""},
      {"0xFF after CR", {"\r" + B({IAC, IAC})}, "\r\xff", ""},
      {"subnegotiation dropped",
       {"a" + B({IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE}) + "b"}, "ab", ""},
      {"subnegotiation split", {"a" + B({IAC, SB, TTYPE, 0}) + "xte", "rm" + B({IAC, SE}) + "b"},
       "ab", ""},
      {"IAC IAC inside subnegotiation", {B({IAC, SB, NAWS, 0, IAC, IAC, 0, 24, IAC, SE}) + "k"},
       "k", ""},
      // Broken off by another command: the subnegotiation is dropped and the
      // command taken, the same for every option (libtelnet alone would take
      // the byte after a NEW-ENVIRON's as the command instead).
      {"subnegotiation broken off", {"a" + B({IAC, SB, TTYPE, 0, IAC, NOP}) + "bc"}, "abc", ""},
      {"NEW-ENVIRON broken off", {"a" + B({IAC, SB, NEW_ENVIRON, 0, IAC, NOP}) + "bc"}, "abc", ""},
      {"broken off by a negotiation", {B({IAC, SB, NEW_ENVIRON, 0, IAC, DO, ECHO}) + "k"}, "k", ""},
      {"DO ECHO accepts our offer", {B({IAC, DO, ECHO, IAC, DO, SGA})}, "", ""},
      {"negotiation split", {B({IAC, DO}), B({ECHO}) + "k"}, "k", ""},
      {"offer refused, no reply", {B({IAC, DONT, ECHO})}, "", ""},
      {"ECHO accepted then withdrawn", {B({IAC, DO, ECHO}), B({IAC, DONT, ECHO})}, "",
       B({IAC, WONT, ECHO})},
      {"client may not echo", {B({IAC, WILL, ECHO})}, "", B({IAC, DONT, ECHO})},
      {"client SGA accepted", {B({IAC, WILL, SGA})}, "", B({IAC, DO, SGA})},
      {"binary accepted", {B({IAC, DO, BINARY, IAC, WILL, BINARY})}, "",
       B({IAC, WILL, BINARY, IAC, DO, BINARY})},
      {"NAWS accepted", {B({IAC, WILL, NAWS})}, "", ""},
      {"TTYPE refused", {B({IAC, DO, TTYPE})}, "", B({IAC, WONT, TTYPE})},
      {"WONT for an option never on", {B({IAC, WONT, TTYPE})}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Started t;
    EXPECT_EQ(t.Feed(c.chunks), c.app);
    EXPECT_EQ(t.wire, c.replies);
  }
}

TEST(TelnetFilter, OutputDoublesIacAndEndsCarriageReturns) {
  const struct {
    std::string app, wire;
  } cases[] = {
      {"abc", "abc"},
      {"a\xff" "b", "a\xff\xff" "b"},
      {"\xff\xff", "\xff\xff\xff\xff"},
      {"line\r\n", "line\r\n"},
      {"a\rb", "a\r\0b"s},
      {"\r", "\r\0"s},
      {"\r\r\n", "\r\0\r\n"s},
      {"\n", "\n"},
      {"\x1b[1;1H", "\x1b[1;1H"},
  };
  Started t;
  for (const auto& c : cases) EXPECT_EQ(t.Send(c.app), c.wire) << c.app;
}

TEST(TelnetFilter, BinaryOutputSendsCarriageReturnBare) {
  Started t;
  t.Feed({B({IAC, DO, BINARY})});
  EXPECT_EQ(t.Send("a\rb\xff"), "a\rb\xff\xff");
  t.Feed({B({IAC, DONT, BINARY})});
  EXPECT_EQ(t.Send("a\rb"), "a\r\0b"s);
}

TEST(TelnetFilter, TheClientsWindowSize) {
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    bool coming;
    int columns, rows;  // 0: none known
  } cases[] = {
      {"not answered yet", {"k"}, true, 0, 0},
      {"told", {B({IAC, WILL, NAWS, IAC, SB, NAWS, 0, 60, 0, 20, IAC, SE})}, false, 60, 20},
      {"told in pieces", {B({IAC, WILL, NAWS, IAC, SB, NAWS, 0}), B({132, 1}), B({0, IAC, SE})}, false, 132, 256},
      {"a 255 doubled", {B({IAC, SB, NAWS, 0, IAC, IAC, 0, 24, IAC, SE})}, false, 255, 24},
      {"the last told holds", {B({IAC, SB, NAWS, 0, 60, 0, 20, IAC, SE, IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE})},
       false, 80, 25},
      {"refused", {B({IAC, WONT, NAWS})}, false, 0, 0},
      {"unknown to the client", {B({IAC, WILL, NAWS, IAC, SB, NAWS, 0, 0, 0, 0, IAC, SE})}, false, 0, 0},
      {"cut short", {B({IAC, SB, NAWS, 0, 80, IAC, SE})}, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Started t;
    t.Feed(c.chunks);
    EXPECT_EQ(t.filter.WindowSizeComing(), c.coming);
    const auto size = t.filter.window_size();
    ASSERT_EQ(size.has_value(), c.columns != 0);
    if (size) {
      EXPECT_EQ(size->columns, c.columns);
      EXPECT_EQ(size->rows, c.rows);
    }
  }
}

TEST(TelnetFilter, TheTerminalTypeIsAskedOnceTheClientAgreesAndTheFirstNameKept) {
  const std::string is = B({IAC, SB, TTYPE, 0});
  const std::string end = B({IAC, SE});
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    bool coming;
    std::string type;
  } cases[] = {
      {"not answered yet", {"k"}, true, ""},
      {"told", {B({IAC, WILL, TTYPE}), is + "XTERM-256COLOR" + end}, false, "XTERM-256COLOR"},
      {"told in pieces", {B({IAC, WILL, TTYPE, IAC, SB}), B({TTYPE, 0}) + "sync", "term" + end}, false, "syncterm"},
      {"the first of a cycle holds", {is + "ANSI" + end + is + "VT100" + end}, false, "ANSI"},
      {"refused", {B({IAC, WONT, TTYPE})}, false, ""},
      {"empty", {is + end}, false, ""},
      {"a control code in it", {is + "AN\x1b[2JSI" + end}, false, ""},
      {"longer than 40", {is + std::string(41, 'A') + end}, false, ""},
      {"40 is fine", {is + std::string(40, 'A') + end}, false, std::string(40, 'A')},
      {"a SEND from the client is not a name", {B({IAC, SB, TTYPE, 1, IAC, SE})}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Started t;
    t.Feed(c.chunks);
    EXPECT_EQ(t.filter.TerminalTypeComing(), c.coming);
    EXPECT_EQ(t.filter.terminal_type(), c.type);
  }
  // Agreeing is answered with one SEND.
  Started t;
  t.Feed({B({IAC, WILL, TTYPE})});
  EXPECT_EQ(t.wire, B({IAC, SB, TTYPE, 1, IAC, SE}));
}

// Compression is never on: a client that starts a compressed stream unasked
// has its marker dropped, and what follows is taken as plain keys, however
// the bytes are split and whatever framing comes around the marker.
TEST(TelnetFilter, UnaskedCompressionIsNeverOn) {
  const std::string marker = B({IAC, SB, COMPRESS2, IAC, SE});
  const std::vector<std::vector<std::string>> streams = {
      {"a" + marker + "not a zlib stream"},
      {"a" + B({IAC, SB}), B({COMPRESS2, IAC}), B({SE}) + "not a zlib stream"},
      // Ended by another command instead of SE, as libtelnet also accepts.
      {"a" + B({IAC, SB, COMPRESS2, IAC, NOP}) + "not a zlib stream"},
      {"a" + B({IAC, SB, COMPRESS2, IAC, IAC, IAC, SE}) + "not a zlib stream"},
      // After a subnegotiation too long for libtelnet, which it drops.
      {"a" + B({IAC, SB, TTYPE}) + std::string(20000, 'x') + marker + "not a zlib stream"},
  };
  for (const auto& chunks : streams) {
    Started t;
    std::string app;
    for (const auto& c : chunks) ASSERT_TRUE(t.filter.FromWire(c.data(), c.size(), app));
    EXPECT_EQ(app.substr(0, 1), "a");
    EXPECT_EQ(app.substr(app.size() - 17), "not a zlib stream");
  }
}

}  // namespace
}  // namespace zelto::host
