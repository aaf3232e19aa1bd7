// What the caller's screen shows, followed through the ANSI the host means to
// send, and the fewest bytes that bring it there.
//
// CallerScreen reads the output encoder's plain stream (cursor positions,
// colours, characters, erases, whole screen files) and keeps two pictures of
// an 80x24 screen, each cell a character and its colours: what the plain
// stream has made of the caller's screen so far ("wanted", kept by the
// parser, screen_parser.h), and what the bytes really sent have made of it
// ("sent", kept by the writer, screen_writer.h). Sync writes what turns the
// one into the other, so that after a Sync the caller's terminal stands
// exactly where the plain stream would have left it.
//
// What the parser does not follow goes out as it came, after a Sync, and
// what it may have touched counts as unknown until written again; once it
// gives up (a mode set, another character set) the stream goes out exactly
// as it comes. This class is where the two meet: each token the parser reads
// is either left for Sync to bring about or sent as it is (the sent picture
// first brought up to date), and a screen file's bytes go out whole while
// both follow them.
#pragma once

#include <string>
#include <string_view>

#include "host/terminal/screen_parser.h"
#include "host/terminal/screen_writer.h"

namespace zelto::host {

class CallerScreen : private screen::Parser::Events {
 public:
  static constexpr int kColumns = screen::kColumns;
  static constexpr int kRows = screen::kRows;

  // utf8: the stream's characters are UTF-8; otherwise one byte is one
  // character of code page 437.
  explicit CallerScreen(bool utf8) : parser_(utf8), writer_(utf8) {}

  // Reads the plain stream's next bytes. What must go out as it is (after
  // what brings the caller's screen up to date) is appended to wire now;
  // the rest waits for Sync.
  void Feed(std::string_view plain, std::string& wire);
  // Bytes that go out exactly as they are (a screen file): appended to wire
  // whole, and followed like the rest. Before them the caller's screen is
  // brought up to date, unless may_skip and they begin by erasing all of it
  // (what was still to be sent then no longer matters).
  void FeedVerbatim(std::string_view bytes, std::string& wire, bool may_skip = false);
  // Appends to wire what makes the caller's screen, cursor and colour in
  // force what the plain stream has made them.
  void Sync(std::string& wire);
  // Appends to wire what draws the whole screen anew from what the plain
  // stream has made it (after a Sync): the screen erased in the colours it
  // was last erased whole in (so the blanks that erase left come back as
  // the terminal made them, whether or not it is known to erase in the
  // colour in force), then every cell known. Nothing once the stream goes
  // out as it comes.
  void Repaint(std::string& wire);
  // False once the stream goes out as it comes: nothing can be drawn anew.
  bool Followed() const { return !parser_.Lost(); }

  // Whether rows may be moved by a scrolling region where that is shorter
  // than writing them (off at first).
  void SetScrolling(bool on) { writer_.SetScrolling(on); }
  bool scrolling() const { return writer_.scrolling(); }
  // Whether the caller's terminal is known to erase in the colour in force
  // (the background of the colour set, not its own default) as xterm, the
  // Linux console and SyncTERM do: then an erase in any colour but a
  // blinking one is known, and erases and moved rows may be in the colours
  // the screen wants (off at first).
  void SetErasesInColour(bool on) { parser_.SetErasesInColour(on), writer_.SetErasesInColour(on); }
  bool erases_in_colour() const { return parser_.erases_in_colour(); }
  // Whether the caller's terminal takes REP (CSI n b, the character before
  // it repeated n times), as xterm, VTE and SyncTERM do: then a run of one
  // character in one colour is written once and repeated, where that is
  // shorter. Only runs that leave the cursor before the last column are
  // (terminals differ on a repeat that reaches the row's end), and in UTF-8 only
  // characters below U+0100 (xterm repeats no other). So are the runs a
  // screen file prints (in UTF-8, of ASCII characters only). Off at first.
  void SetRepeats(bool on) { writer_.SetRepeats(on); }
  bool repeats() const { return writer_.repeats(); }

 private:
  // The parser's tokens: see screen::Parser::Events.
  void Token(bool pass, const screen::Effect& effect) override;
  void Cut() override;
  void More(char b) override;

  // A screen file's bytes when the terminal takes REP: read, and appended
  // to wire as they are but for runs of one character (see SetRepeats).
  void VerbatimWithRepeats(std::string_view bytes, std::string& wire);

  screen::Parser parser_;
  screen::Writer writer_;
  bool token_sent_ = false;  // the token's bytes went out already (in a screen file, or cut by a Sync)
  bool verbatim_ = false;    // reading a screen file: its bytes are out already
  std::string* wire_ = nullptr;  // where Feed appends
};

}  // namespace zelto::host
