// The output encoder: cursor, colours, characters, and when bytes leave.
#include "host/terminal/output.h"

#include <gtest/gtest.h>

#include "board/cp437.h"

namespace zelto::host {
using board::Cp437ToUnicode;
using board::UnicodeToCp437;

namespace {

struct Captured {
  std::string sent;
  Output out;
  explicit Captured(bool utf8) : out(utf8, [this](std::string_view b) { sent += b; }) {}
};

TEST(Output, ColoursAsSgr) {
  const struct {
    uint8_t attribute;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1b[0;37;40m"},    // light grey
      {0x01, "\x1b[0;34;40m"},    // PC blue is ANSI 4
      {0x04, "\x1b[0;31;40m"},    // PC red is ANSI 1
      {0x0E, "\x1b[0;1;33;40m"},  // yellow: bright brown
      {0x08, "\x1b[0;1;30;40m"},  // dark grey
      {0x1F, "\x1b[0;1;37;44m"},  // bright white on blue
      {0x9C, "\x1b[0;1;5;31;44m"},  // blinking light red on blue
  };
  for (const auto& c : cases) {
    Captured cap(true);
    cap.out.SetColour(c.attribute);
    EXPECT_EQ(cap.out.pending(), c.sgr) << int(c.attribute);
  }
}

TEST(Output, SameColourTwiceSendsOnceUntilAScreenFileChangesIt) {
  Captured cap(true);
  cap.out.SetColour(7);
  cap.out.SetColour(7);
  EXPECT_EQ(cap.out.pending(), "\x1b[0;37;40m");
  cap.out.ScreenBytes("\x1b[1;31mX");
  cap.out.SetColour(7);
  cap.out.Flush();
  EXPECT_EQ(cap.sent, "\x1b[0;37;40m\x1b[1;31mX\x1b[0;37;40m");
}

TEST(Output, CursorAndClear) {
  Captured cap(true);
  cap.out.GotoXY(5, 7);
  cap.out.GotoXY(0, 0);
  cap.out.GotoXY(-3, 24);
  cap.out.ClearEol();
  cap.out.PutChar(8);
  EXPECT_EQ(cap.out.pending(), "\x1b[7;5H\x1b[1;1H\x1b[24;1H\x1b[K\b");
}

TEST(Output, Characters) {
  Captured utf8(true), raw(false);
  for (Output* out : {&utf8.out, &raw.out}) {
    out->PutChar('A');
    out->PutChar(0xC9);  // ╔
    out->PutChar(0x82);  // é
  }
  EXPECT_EQ(utf8.out.pending(), "A\xe2\x95\x94\xc3\xa9");
  EXPECT_EQ(raw.out.pending(), "A\xc9\x82");
}

TEST(Output, ControlCodesInEntryTextCannotReachTheTerminal) {
  Captured utf8(true), raw(false);
  utf8.out.Untrusted("a\x1b[2Jb");
  raw.out.Untrusted("a\x1b[2J\bb");
  EXPECT_EQ(utf8.out.pending(), "a\xe2\x86\x90[2Jb");  // ← is the PC's glyph for 27
  EXPECT_EQ(raw.out.pending(), "a?[2J?b");
}

TEST(Output, NothingLeavesBeforeAFlush) {
  Captured cap(false);
  cap.out.PutChar('x');
  EXPECT_EQ(cap.sent, "");
  cap.out.Flush();
  EXPECT_EQ(cap.sent, "x");
  EXPECT_EQ(cap.out.pending(), "");
}

TEST(Cp437, GlyphTableRoundTrips) {
  for (int b = 0x80; b < 0x100; ++b) {
    auto back = UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b)));
    ASSERT_TRUE(back.has_value()) << b;
    EXPECT_EQ(*back, b);
  }
  EXPECT_EQ(Cp437ToUnicode(0xB0), U'░');
  EXPECT_EQ(Cp437ToUnicode(0xE1), U'ß');
  EXPECT_EQ(Cp437ToUnicode(0xFE), U'■');
}

}  // namespace
}  // namespace zelto::host
