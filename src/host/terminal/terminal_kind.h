// What the caller's terminal is known to do, judged from its name (TERM on
// this machine, or the type a telnet client tells) or from its answer to a
// query sent at the start.
//
// Character set: the terminals of Unix and its consoles take UTF-8 (the
// xterm, screen, tmux, rxvt, VTE and Linux console families, vt100 to vt420,
// and other emulators of today that name themselves: PuTTY, Konsole,
// Alacritty, foot, kitty, st); every other name, an unknown one among them,
// is a BBS terminal that takes the board's CP437 bytes as they are (ANSI,
// ANSI-BBS, PC-ANSI, SyncTERM, NetRunner, Qodem, ...), as BBS software has
// always assumed.
//
// Scrolling: only terminals known to scroll a region correctly (a scrolling
// region with insert and delete line inside it) are sent one: the xterm,
// screen, tmux, rxvt, VTE and Linux console families, SyncTERM and NetRunner,
// and a terminal that answers the CTerm device-attributes query (CSI < c:
// SyncTERM and other CTerm-based terminals answer CSI < n ; ... c). Nothing
// else.
//
// Erasing: terminals known to erase in the colour in force (so an erase in
// the board's black shows black on a terminal whose own background is
// light) are told so to the screen model: the xterm, rxvt, Linux console
// and VTE families, SyncTERM, and a terminal that answers the CTerm query.
#pragma once

#include <string_view>

namespace zelto::host {

// The sysop's --scroll: kAuto leaves it to the terminal's name or answer.
enum class ScrollMode { kAuto, kOn, kOff };

// True when a terminal of this name (matched without regard to case) takes
// UTF-8; false for BBS terminals and names not known.
bool TerminalTakesUtf8(std::string_view name);

// True when a terminal of this name is known to scroll a region.
bool TerminalScrolls(std::string_view name);

// True when a terminal of this name is known to erase in the colour in
// force rather than in its default: the xterm, rxvt, Linux console and VTE
// families and SyncTERM.
bool TerminalErasesInColour(std::string_view name);

// True when a terminal of this name is known to take REP (CSI n b): the
// xterm and VTE families and SyncTERM.
bool TerminalRepeats(std::string_view name);

// The query sent at the start when the name does not decide.
inline constexpr std::string_view kScrollQuery = "\x1b[<c";

// True when a terminal of this name may answer kScrollQuery, so that it is
// worth sending: no name (the line tells none), or one not known here that is
// not of the ANSI.SYS class (ANSI, ANSI-BBS, PC-ANSI, ...), whose terminals
// know no such query and would show it as stray characters. A known name
// decides by itself.
bool TerminalMayBeCterm(std::string_view name);

// True when input holds a whole answer to kScrollQuery: ESC [ < then digits
// and semicolons, then c.
bool HoldsScrollAnswer(std::string_view input);

}  // namespace zelto::host
