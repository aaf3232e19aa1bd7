#include "host/terminal/terminal_kind.h"

#include "board/ascii.h"

namespace zelto::host {
namespace {

// Names matched as the start of the terminal's name ("xterm-256color").
constexpr std::string_view kScrollingFamilies[] = {"xterm", "screen", "tmux", "rxvt", "vte", "gnome", "linux",
                                                   "syncterm", "netrunner"};
constexpr std::string_view kOtherUtf8Families[] = {"vt100", "vt102", "vt220", "vt320", "vt420", "putty",
                                                   "konsole", "alacritty", "foot", "kitty", "st-", "st"};
// Families that erase in the colour in force (terminfo's bce, termcap's ut):
// xterm, rxvt, the Linux console, VTE, SyncTERM. Not screen or tmux, whose
// entries say they erase in their default.
constexpr std::string_view kErasingInColourFamilies[] = {"xterm", "rxvt", "linux", "vte", "gnome", "syncterm"};
// Families that take REP, the character before it repeated.
constexpr std::string_view kRepeatingFamilies[] = {"xterm", "vte", "gnome", "syncterm"};
// BBS terminals among the scrolling families: their board is CP437.
constexpr std::string_view kBbsFamilies[] = {"syncterm", "netrunner"};

bool InFamily(std::string_view name, std::string_view family) {
  if (family == "st") return board::EqualNoCase(name, family);
  return board::StartsWithNoCase(name, family);
}

template <size_t N>
bool InAny(std::string_view name, const std::string_view (&families)[N]) {
  for (std::string_view family : families)
    if (InFamily(name, family)) return true;
  return false;
}

}  // namespace

bool TerminalTakesUtf8(std::string_view name) {
  if (InAny(name, kBbsFamilies)) return false;
  return InAny(name, kScrollingFamilies) || InAny(name, kOtherUtf8Families);
}

bool TerminalScrolls(std::string_view name) { return !name.empty() && InAny(name, kScrollingFamilies); }

bool TerminalErasesInColour(std::string_view name) {
  return !name.empty() && InAny(name, kErasingInColourFamilies);
}

bool TerminalRepeats(std::string_view name) { return !name.empty() && InAny(name, kRepeatingFamilies); }

bool TerminalMayBeCterm(std::string_view name) {
  // ANSI.SYS's own names and those of the BBS terminals that emulate it.
  constexpr std::string_view kAnsiClass[] = {"ansi", "pc-ansi", "pcansi", "ibm-pc", "ibmpc", "qodem"};
  if (name.empty()) return true;
  if (InAny(name, kAnsiClass)) return false;
  return !(InAny(name, kScrollingFamilies) || InAny(name, kOtherUtf8Families));
}

bool HoldsScrollAnswer(std::string_view input) {
  for (size_t at = input.find("\x1b[<"); at != std::string_view::npos; at = input.find("\x1b[<", at + 1)) {
    size_t i = at + 3;
    while (i < input.size() && ((input[i] >= '0' && input[i] <= '9') || input[i] == ';')) ++i;
    if (i < input.size() && input[i] == 'c' && i > at + 3) return true;
  }
  return false;
}

}  // namespace zelto::host
