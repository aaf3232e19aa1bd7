// What the caller's screen shows, followed through the ANSI the host means to
// send, and the fewest bytes that bring it there.
//
// CallerScreen reads the output encoder's plain stream (cursor positions,
// colours, characters, erases, whole screen files) and keeps two pictures of
// an 80x24 screen, each cell a character and its colours: what the plain
// stream has made of the caller's screen so far ("wanted"), and what the
// bytes really sent have made of it ("sent"). Sync writes what turns the one
// into the other: only the cells that differ, reached by the shortest cursor
// moves every ANSI-BBS terminal knows (CSI row;col H, CSI n A/B/C/D, CR, CR LF,
// BS) or by writing over cells that are already right when that is shorter,
// and the fewest colour changes; then the cursor and the colour in force, so
// that after a Sync the caller's terminal stands exactly where the plain
// stream would have left it.
//
// Only what behaves the same on every such terminal is followed. Anything
// else goes out as it came, after a Sync, and what it may have touched
// counts as unknown until written again: a sequence this does not know, a
// line feed or a wrap at the bottom row (the terminal may scroll), a control
// code or a character after the last column was written (terminals differ
// on where the cursor stands then, and a wider one goes on on the same row),
// an erase in a colour other than the terminal's
// default (some erase in the colour in force, some in their default; known
// where the terminal is, see SetErasesInColour), a
// character whose width is in doubt, CSI s (a saved cursor on most
// terminals, left and right margins and the cursor homed on others). A mode
// set or reset (bar the cursor's visibility), a scrolling region or another
// character set changes how the terminal takes everything after it: from
// there on the stream goes out exactly as it comes. At the start nothing is
// known.
//
// With scrolling on (for terminals known to scroll a region correctly), a
// Sync whose wanted rows are mostly sent rows moved up or down (the list's
// window after Down or Up) first moves them: a scrolling region around the
// band, delete or insert line at its top, the region reset, in the default
// colours so the rows that come in are blank on every such terminal (in the
// colours of the screen's blanks where the terminal erases in the colour in
// force). A band is moved only where no cell the plain stream leaves as the
// terminal made it would change. Only the cells that then still differ are
// written.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelto::host {

class CallerScreen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 24;

  // utf8: the stream's characters are UTF-8; otherwise one byte is one
  // character of code page 437.
  explicit CallerScreen(bool utf8) : utf8_(utf8) {}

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
  bool Followed() const { return !lost_; }

  // Whether rows may be moved by a scrolling region where that is shorter
  // than writing them (off at first).
  void SetScrolling(bool on) { scrolling_ = on; }
  bool scrolling() const { return scrolling_; }
  // Whether the caller's terminal is known to erase in the colour in force
  // (the background of the colour set, not its own default) as xterm, the
  // Linux console and SyncTERM do: then an erase in any colour but a
  // blinking one is known, and erases and moved rows may be in the colours
  // the screen wants (off at first).
  void SetErasesInColour(bool on) { erases_in_colour_ = on; }
  bool erases_in_colour() const { return erases_in_colour_; }
  // Whether the caller's terminal takes REP (CSI n b, the character before
  // it repeated n times), as xterm, VTE and SyncTERM do: then a run of one
  // character in one colour is written once and repeated, where that is
  // shorter. Only runs that leave the cursor before the last column are
  // (terminals differ on a repeat that reaches the row's end), and in UTF-8 only
  // characters below U+0100 (xterm repeats no other). So are the runs a
  // screen file prints (in UTF-8, of ASCII characters only). Off at first.
  void SetRepeats(bool on) { repeats_ = on; }
  bool repeats() const { return repeats_; }

 private:
  // A cell's colours as SGR sets them: foreground in bits 0-3 and background
  // in bits 4-7 (ANSI colour numbers 0-7, or 8 for the terminal's default),
  // bold, blink. kUnknown: not known.
  using Attr = uint16_t;
  struct Cell {
    uint16_t ch = 0;  // the character (a code point, or the CP437 byte)
    Attr attr = 0xFFFF;
    bool operator==(const Cell&) const = default;
  };
  // One picture of the terminal.
  struct Picture {
    std::array<Cell, kColumns * kRows> cells;
    int col = 0, row = 0;  // 1-based; row 0: the cursor is not known
    bool wrap = false;     // the last column was just written: where the next character goes is the terminal's
    Attr pen = 0xFFFF;     // the colour in force
    bool lost = true;      // every cell is unknown

    Cell& At(int c, int r) { return cells[static_cast<size_t>((r - 1) * kColumns + (c - 1))]; }
    const Cell& At(int c, int r) const { return cells[static_cast<size_t>((r - 1) * kColumns + (c - 1))]; }
    bool CursorKnown() const { return row != 0; }
    bool CursorFree() const { return row != 0 && !wrap; }  // known, and moves as every terminal moves it
    void LoseCursor() { col = row = 0, wrap = false; }
    void LoseScreen();  // every cell and the cursor
    // The whole screen erased, every cell a blank in pen (see ErasedBy);
    // the cursor not known (some terminals take it home, some leave it).
    void EraseAll(Attr pen);
    void LoseAll() { LoseScreen(), pen = 0xFFFF; }
    // Writes cell at the cursor (known, and not waiting to wrap) and moves on.
    void Put(Cell cell);
  };

  enum class Parse : uint8_t { kGround, kEscape, kCsi, kString, kUtf8 };

  void Byte(unsigned char b);
  // Adds b to the token being read (and sends it on when the token's start
  // went out already).
  void Extend(unsigned char b);
  // A control string (OSC, DCS, ...): it goes out as it comes.
  void StartString();
  void Print(char32_t cp);
  void Control(unsigned char b);
  void Csi(unsigned char final);
  // From here on the stream goes out exactly as it comes: something in it
  // (a mode set, another character set) may change how the terminal takes
  // every later byte.
  void GiveUp();
  void EndToken() { parse_ = Parse::kGround, token_.clear(), token_sent_ = false, overlong_ = false; }

  // Applies a finished token's effect. pass: the token goes out as it is
  // (after a Settle), and effect is applied to both pictures; otherwise only
  // to the wanted one, for Sync to bring about.
  template <typename Effect>
  void Act(bool pass, Effect&& effect);
  // Brings the sent picture to the wanted one.
  void Settle(std::string& wire);
  // Before a Settle, with scrolling on: moves a band of the sent picture's
  // rows up or down where that leaves fewer cells to write, by far.
  void Scroll(std::string& wire);
  void SettleRow(int row, std::string& wire);
  // A screen file's bytes when the terminal takes REP: read, and appended
  // to wire as they are but for runs of one character (see SetRepeats).
  void VerbatimWithRepeats(std::string_view bytes, std::string& wire);
  // After the cell at col was written: repeats it over the cells after it
  // that want the same (see SetRepeats), where that is shorter; how many.
  int Repeat(int col, int row, std::string& wire);

  // The colours an erase in pen leaves its blanks in: the default colours'
  // on every terminal; another's only on a terminal that erases in the
  // colour in force, and never a blinking one's (some show blink as a
  // bright background). kUnknown: not known.
  Attr ErasedBy(Attr pen) const;
  // The colours rows moved by a scrolling region come in blank in: those of
  // most of the wanted blanks where the terminal erases in the colour in
  // force, else the default.
  Attr BlankPen() const;

  // Output, each keeping the sent picture in step.
  size_t MoveLength(int col, int row) const;
  void MoveTo(int col, int row, std::string& wire);
  void SetPen(Attr pen, std::string& wire);
  void WriteCell(int col, int row, std::string& wire);
  size_t CharLength(uint16_t ch) const;
  void AppendChar(uint16_t ch, std::string& wire) const;

  bool utf8_;
  bool scrolling_ = false;
  bool erases_in_colour_ = false;
  bool repeats_ = false;
  Picture want_, sent_;
  bool changed_ = false;  // the wanted picture changed since the last Settle
  Attr screen_erased_in_ = 0xFFFF;  // the colour in force at the last erase of the whole screen
  Parse parse_ = Parse::kGround;
  std::string token_;        // the bytes of the sequence or character being read
  bool token_sent_ = false;  // those bytes went out already (in a screen file, or cut by a Sync)
  bool overlong_ = false;    // the token ran beyond kLongestToken
  bool lost_ = false;         // given up: every byte goes out as it is
  bool verbatim_ = false;    // reading a screen file: its bytes are out already
  int utf8_left_ = 0;        // continuation bytes still to come
  char32_t code_ = 0;
  std::string* wire_ = nullptr;  // where Feed appends
};

}  // namespace zelto::host
