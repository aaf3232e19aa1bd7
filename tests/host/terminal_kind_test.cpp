#include "host/terminal/terminal_kind.h"

#include <gtest/gtest.h>

#include "host/door/door.h"

namespace zelto::host {
namespace {

// A terminal's name: the character set it takes, whether it scrolls,
// whether it erases in the colour in force and whether it takes REP.
TEST(TerminalKind, NamesToCharacterSetScrollingAndErasing) {
  const struct {
    const char* name;
    bool utf8, scrolls, erases_in_colour;
    bool repeats = false;
  } cases[] = {
      {"xterm", true, true, true, true},          {"XTERM-256COLOR", true, true, true, true},
      {"screen.xterm-256color", true, true, false}, {"tmux-256color", true, true, false},
      {"rxvt-unicode", true, true, true},   {"linux", true, true, true},
      {"vte-256color", true, true, true, true},   {"gnome-256color", true, true, true, true},
      {"vt220", true, false, false},        {"vt100", true, false, false},
      {"putty", true, false, false},        {"st-256color", true, false, false},
      {"SYNCTERM", false, true, true, true},      {"syncterm", false, true, true, true},
      {"NetRunner", false, true, false},    {"ANSI", false, false, false},
      {"ANSI-BBS", false, false, false},    {"PC-ANSI", false, false, false},
      {"QODEM", false, false, false},       {"dumb", false, false, false},
      {"", false, false, false},            {"WHATEVER", false, false, false},
      {"stx", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TerminalTakesUtf8(c.name), c.utf8);
    EXPECT_EQ(TerminalScrolls(c.name), c.scrolls);
    EXPECT_EQ(TerminalErasesInColour(c.name), c.erases_in_colour);
    EXPECT_EQ(TerminalRepeats(c.name), c.repeats);
  }
}

// What counts as an answer to the scroll query: only a CTerm
// device-attributes reply.
TEST(TerminalKind, OnlyACtermAttributesReplyAnswersTheQuery) {
  const struct {
    const char* input;
    bool answer;
  } cases[] = {
      {"\x1b[<0;1;3;4;6;7c", true}, {"ab\x1b[<0c", true},  {"\x1b[<1;2c\x1b[A", true},
      {"", false},                  {"\x1b[?1;2c", false},  {"\x1b[<c", false},
      {"\x1b[<0;1", false},         {"\x1b[<0;xc", false},  {"\x1b[0c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HoldsScrollAnswer(c.input), c.answer) << c.input + 1;
}

// Before the run: --scroll as given; with auto, a local caller by TERM and
// everyone else by what the line tells (nothing decided yet).
TEST(TerminalKind, ScrollIsDecidedByTheOptionOrTermOrLeftToTheLine) {
  const CallerLine stdio{LineKind::kStdio, -1}, telnet{LineKind::kStdioTelnet, -1}, socket{LineKind::kSocket, 5};
  const struct {
    ScrollMode mode;
    CallerLine line;
    bool remote;
    const char* term;
    std::optional<bool> scroll;
  } cases[] = {
      {ScrollMode::kOn, stdio, false, "dumb", true},     {ScrollMode::kOff, stdio, false, "xterm", false},
      {ScrollMode::kOn, telnet, true, nullptr, true},    {ScrollMode::kOff, socket, true, nullptr, false},
      {ScrollMode::kAuto, stdio, false, "xterm", true},  {ScrollMode::kAuto, stdio, false, "tmux-256color", true},
      {ScrollMode::kAuto, stdio, false, "vt220", false}, {ScrollMode::kAuto, stdio, false, nullptr, false},
      {ScrollMode::kAuto, stdio, true, "xterm", std::nullopt},  // a BBS's standard I/O: TERM is the BBS's
      {ScrollMode::kAuto, telnet, true, "xterm", std::nullopt}, {ScrollMode::kAuto, socket, true, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term ? c.term : "no TERM");
    EXPECT_EQ(ScrollFor(c.mode, c.line, c.remote, c.term), c.scroll);
  }
  // Erasing in the colour in force is decided by the same rule, by its own
  // families: tmux scrolls but erases in its default.
  EXPECT_EQ(LocalTerminalIs(TerminalErasesInColour, stdio, false, "tmux-256color"), false);
  EXPECT_EQ(LocalTerminalIs(TerminalErasesInColour, stdio, false, "xterm"), true);
  EXPECT_EQ(LocalTerminalIs(TerminalErasesInColour, telnet, true, "xterm"), std::nullopt);
}

}  // namespace
}  // namespace zelto::host
