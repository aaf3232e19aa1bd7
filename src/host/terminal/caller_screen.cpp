#include "host/terminal/caller_screen.h"

#include <algorithm>

#include "board/cp437.h"

namespace zelto::host {
namespace {

using Attr = uint16_t;
constexpr Attr kUnknown = 0xFFFF;
constexpr int kDefaultColour = 8;
constexpr Attr kBold = 0x100;
constexpr Attr kBlink = 0x200;
constexpr Attr kDefaultPen = kDefaultColour | (kDefaultColour << 4);

int Fg(Attr a) { return a & 0xF; }
int Bg(Attr a) { return (a >> 4) & 0xF; }

// Long enough for any sequence the plain stream or a sane screen file holds.
constexpr size_t kLongestToken = 64;
constexpr size_t kMostParameters = 16;

// True for the glyphs of the board's set beyond ASCII (the PC's glyphs of
// its control codes among them): the only ones besides ASCII whose width (one
// cell) every terminal agrees on.
bool IsBoardGlyph(char32_t cp) {
  static const auto glyphs = [] {
    std::array<char32_t, 161> table{};
    size_t n = 0;
    for (int b = 1; b < 0x20; ++b) table[n++] = board::Cp437ToUnicode(static_cast<uint8_t>(b));
    for (int b = 0x7F; b < 0x100; ++b) table[n++] = board::Cp437ToUnicode(static_cast<uint8_t>(b));
    std::sort(table.begin(), table.end());
    return table;
  }();
  return std::binary_search(glyphs.begin(), glyphs.end(), cp);
}

void AppendNumber(std::string& out, int n) {
  char digits[8];
  int length = 0;
  do {
    digits[length++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (length > 0) out += digits[--length];
}

size_t NumberLength(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

// CSI n X, with n left out when it is 1.
void AppendCsi(std::string& out, int n, char final) {
  out += "\x1b[";
  if (n != 1) AppendNumber(out, n);
  out += final;
}

size_t CsiLength(int n) { return n == 1 ? 3 : 3 + NumberLength(n); }

// Cursor moves between two known places, as the shortest of: CSI row;col H;
// an up or down move then a left or right one; CR (with LF for the next row,
// an up or down move otherwise) then a right move. Left moves of a few cells
// are backspaces.
struct Moves {
  static size_t Absolute(int col, int row) {
    return col == 1 && row == 1 ? 3 : 4 + NumberLength(row) + NumberLength(col);
  }
  static size_t Vertical(int dr) { return dr == 0 ? 0 : CsiLength(dr < 0 ? -dr : dr); }
  static size_t Horizontal(int dc) {
    if (dc == 0) return 0;
    if (dc < 0) return -dc <= 4 ? static_cast<size_t>(-dc) : CsiLength(-dc);
    return CsiLength(dc);
  }
  static size_t FromStart(int dr, int col) { return 1 + (dr == 1 ? 1 : Vertical(dr)) + Horizontal(col - 1); }

  static void AppendAbsolute(std::string& out, int col, int row) {
    if (col == 1 && row == 1) {
      out += "\x1b[H";
      return;
    }
    out += "\x1b[";
    AppendNumber(out, row);
    out += ';';
    AppendNumber(out, col);
    out += 'H';
  }
  static void AppendVertical(std::string& out, int dr) {
    if (dr != 0) AppendCsi(out, dr < 0 ? -dr : dr, dr < 0 ? 'A' : 'B');
  }
  static void AppendHorizontal(std::string& out, int dc) {
    if (dc > 0) AppendCsi(out, dc, 'C');
    else if (dc < 0 && -dc <= 4) out.append(static_cast<size_t>(-dc), '\b');
    else if (dc < 0) AppendCsi(out, -dc, 'D');
  }
};

// The SGR that changes the colour in force from `from` to `to` (known):
// from a reset when something must be turned off, or when nothing is known.
// Bold, blink and each colour are set only when they change.
void AppendSgr(std::string& out, Attr from, Attr to) {
  if (from == to) return;
  const bool reset = from == kUnknown || ((from & kBold) && !(to & kBold)) ||
                     ((from & kBlink) && !(to & kBlink)) ||
                     (Fg(to) == kDefaultColour && Fg(from) != kDefaultColour) ||
                     (Bg(to) == kDefaultColour && Bg(from) != kDefaultColour);
  out += "\x1b[";
  bool first = true;
  auto param = [&](char a, char b) {
    if (!first) out += ';';
    first = false;
    out += a;
    if (b != 0) out += b;
  };
  if (reset) {
    param('0', 0);
    from = kDefaultPen;
  }
  if ((to & kBold) && !(from & kBold)) param('1', 0);
  if ((to & kBlink) && !(from & kBlink)) param('5', 0);
  if (Fg(to) != Fg(from)) param('3', static_cast<char>('0' + Fg(to)));
  if (Bg(to) != Bg(from)) param('4', static_cast<char>('0' + Bg(to)));
  out += 'm';
}

size_t SgrLength(Attr from, Attr to) {
  if (from == to) return 0;
  std::string sgr;
  AppendSgr(sgr, from, to);
  return sgr.size();
}

}  // namespace

// ---------------------------------------------------------------------------
// The pictures
// ---------------------------------------------------------------------------

void CallerScreen::Picture::LoseScreen() {
  if (!lost) cells.fill(Cell{});
  lost = true;
  LoseCursor();
}

void CallerScreen::Picture::EraseAll(Attr pen) {
  cells.fill(Cell{' ', pen});
  lost = false;
  LoseCursor();
}

CallerScreen::Attr CallerScreen::ErasedBy(Attr pen) const {
  if (pen == kDefaultPen) return kDefaultPen;
  if (!erases_in_colour_ || pen == kUnknown || (pen & kBlink)) return kUnknown;
  return pen;
}

CallerScreen::Attr CallerScreen::BlankPen() const {
  if (!erases_in_colour_) return kDefaultPen;
  // The blank most of the wanted screen's blanks are.
  std::array<int, 0x200> count{};  // colours and bold
  int best = -1;
  for (const Cell& cell : want_.cells) {
    if (cell.ch != ' ' || ErasedBy(cell.attr) != cell.attr || cell.attr > 0x1FF) continue;
    if (++count[cell.attr] > (best < 0 ? 0 : count[static_cast<size_t>(best)])) best = cell.attr;
  }
  return best < 0 ? kDefaultPen : static_cast<Attr>(best);
}

void CallerScreen::Picture::Put(Cell cell) {
  At(col, row) = cell;
  lost = false;
  if (col < kColumns) ++col;
  else wrap = true;
}

// ---------------------------------------------------------------------------
// Reading the plain stream
// ---------------------------------------------------------------------------

void CallerScreen::Feed(std::string_view plain, std::string& wire) {
  wire_ = &wire;
  for (size_t i = 0; i < plain.size(); ++i) {
    if (lost_) {
      wire.append(plain.substr(i));
      return;
    }
    Byte(static_cast<unsigned char>(plain[i]));
  }
}

namespace {

// True when bytes begin by resetting the colours, erasing the whole screen
// and placing the cursor: SGRs whose first parameter is 0 (or left out),
// CSI 2 J, CSI row ; col H. Nothing the screen or the cursor was before
// matters to the rest.
bool ErasesAllFirst(std::string_view bytes) {
  bool reset = false, erased = false;
  while (bytes.starts_with("\x1b[")) {
    size_t end = 2;
    while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) ++end;
    if (end == bytes.size()) return false;
    const std::string_view params = bytes.substr(2, end - 2);
    if (erased) return bytes[end] == 'H' || bytes[end] == 'f';
    if (bytes[end] == 'J' && !(reset && params == "2")) return false;
    erased = bytes[end] == 'J';
    if (bytes[end] != 'm' && !erased) return false;
    if (!erased && !(params.empty() || params == "0" || params.starts_with("0;") || params.starts_with(";")))
      return false;
    reset = true;
    bytes.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

void CallerScreen::FeedVerbatim(std::string_view bytes, std::string& wire, bool may_skip) {
  // A file that resets the colours and erases the whole screen before it
  // draws makes whatever was still to be sent moot (a wipe held back for a
  // busy line): the file goes at once. Otherwise the caller's screen is
  // brought up to date first.
  if (!(may_skip && parse_ == Parse::kGround && !lost_ && ErasesAllFirst(bytes))) Sync(wire);
  if (lost_ || !repeats_) {
    wire += bytes;
    if (lost_) return;
    verbatim_ = true;
    for (unsigned char b : bytes) Byte(b);
  } else {
    verbatim_ = true;
    VerbatimWithRepeats(bytes, wire);
  }
  verbatim_ = false;
  // A sequence the file leaves open went out with it.
  if (parse_ != Parse::kGround) token_sent_ = true;
  sent_ = want_;
  changed_ = false;
}

void CallerScreen::VerbatimWithRepeats(std::string_view bytes, std::string& wire) {
  // The file's bytes as they are, but for a run of one character in one
  // colour printed cell after cell on a row, which goes as its first
  // character and a repeat of it (where that is shorter, and the cursor
  // stays before the last column, as in SettleRow's Repeat).
  Cell run{};
  int run_row = 0, run_col = 0;  // the run's last cell; row 0: no run
  size_t repeats = 0;            // cells of the run not yet sent
  auto end_run = [&] {
    if (repeats > 0) {
      const std::string rep = "\x1b[" + std::to_string(repeats) + "b";
      if (rep.size() < repeats) wire += rep;
      else wire.append(repeats, static_cast<char>(run.ch));
    }
    repeats = 0;
    run_row = 0;
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const bool single = parse_ == Parse::kGround && b >= 0x20 && b != 0x7F && (b < 0x80 || !utf8_);
    const bool free = want_.CursorFree();
    const int col = want_.col, row = want_.row;
    Byte(b);
    if (lost_) {  // from here on everything goes as it is
      end_run();
      wire.append(bytes.substr(i));
      return;
    }
    const bool printed = single && free && want_.row == row && want_.col == col + 1 && !want_.wrap;
    if (!printed) {
      end_run();
      wire += static_cast<char>(b);
      continue;
    }
    const Cell cell = want_.At(col, row);
    if (run_row == row && run_col + 1 == col && cell == run && col + 1 < kColumns) {
      ++repeats;
      run_col = col;
      continue;
    }
    end_run();
    wire += static_cast<char>(b);
    run = cell, run_row = row, run_col = col;
  }
  end_run();
}

void CallerScreen::Sync(std::string& wire) {
  if (lost_) return;
  wire_ = &wire;
  if (parse_ != Parse::kGround && !token_sent_) {
    // A sequence cut short here goes out as far as it came; its end follows.
    Settle(wire);
    wire += token_;
    token_sent_ = true;
  }
  Settle(wire);
}

void CallerScreen::Repaint(std::string& wire) {
  if (lost_ || parse_ != Parse::kGround) return;
  // The screen is erased as it was last erased whole (a screen file's clear
  // in the board's black, say): on a terminal not known to erase in the
  // colour in force the blanks that clear left are not known, and erasing
  // in any other colour could change them. Then every cell known is drawn.
  const Attr pen = screen_erased_in_ == kUnknown ? kDefaultPen : screen_erased_in_;
  AppendSgr(wire, kUnknown, pen);
  wire += "\x1b[2J";
  if (const Attr erased = ErasedBy(pen); erased != kUnknown) sent_.EraseAll(erased);
  else sent_.LoseScreen();
  sent_.pen = pen;
  changed_ = true;
  Settle(wire);
}

void CallerScreen::Extend(unsigned char b) {
  if (token_sent_ && !verbatim_) *wire_ += static_cast<char>(b);
  if (token_.size() < kLongestToken) {
    token_ += static_cast<char>(b);
    return;
  }
  overlong_ = true;
  if (!token_sent_ && !verbatim_) {
    Settle(*wire_);
    *wire_ += token_;
    token_sent_ = true;
  }
}

void CallerScreen::StartString() {
  if (!token_sent_ && !verbatim_) {
    Settle(*wire_);
    *wire_ += token_;
    token_sent_ = true;
  }
  parse_ = Parse::kString;
}

void CallerScreen::Byte(unsigned char b) {
  switch (parse_) {
    case Parse::kGround:
      token_.assign(1, static_cast<char>(b));
      if (b == 0x1B) {
        parse_ = Parse::kEscape;
      } else if (b < 0x20 || b == 0x7F) {
        Control(b);
        EndToken();
      } else if (b < 0x80 || !utf8_) {
        Print(b);
        EndToken();
      } else if (b >= 0xC2 && b <= 0xF4) {
        utf8_left_ = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        code_ = b & (0x7F >> (utf8_left_ + 1));
        parse_ = Parse::kUtf8;
      } else {
        Act(true, [](Picture& p) { p.LoseAll(); });
        EndToken();
      }
      return;
    case Parse::kUtf8:
      if ((b & 0xC0) != 0x80) break;
      Extend(b);
      code_ = (code_ << 6) | (b & 0x3F);
      if (--utf8_left_ == 0) {
        Print(code_);
        EndToken();
      }
      return;
    case Parse::kEscape:
      if (token_.size() == 1 && b == '[') {
        Extend(b);
        parse_ = Parse::kCsi;
        return;
      }
      if (token_.size() == 1 && (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_')) {
        Extend(b);
        StartString();
        return;
      }
      if (b >= 0x20 && b <= 0x2F) {
        Extend(b);
        return;
      }
      if (b >= 0x30 && b <= 0x7E) {
        Extend(b);
        if (token_.size() > 2) GiveUp();  // a character set chosen, or the like
        else if (b == '7') Act(true, [](Picture&) {});  // the terminal keeps the place
        else if (b == '8') Act(true, [](Picture& p) { p.LoseCursor(), p.pen = kUnknown; });
        else Act(true, [](Picture& p) { p.LoseAll(); });
        EndToken();
        return;
      }
      break;
    case Parse::kCsi:
      if (b >= 0x40 && b <= 0x7E) {
        Extend(b);
        Csi(b);
        EndToken();
        return;
      }
      if (b >= 0x20 && b <= 0x3F) {
        Extend(b);
        return;
      }
      break;
    case Parse::kString:
      // A string runs to BEL, CAN or SUB, or to an Esc, which starts the
      // next sequence (ESC \ ends the string).
      if (b == 0x1B) break;
      Extend(b);
      if (b == 0x07 || b == 0x18 || b == 0x1A) {
        Act(true, [](Picture& p) { p.LoseAll(); });
        EndToken();
      }
      return;
  }
  // b cuts the token short: what came of it goes out as it is, and b starts
  // afresh.
  Act(true, [](Picture& p) { p.LoseAll(); });
  EndToken();
  Byte(b);
}

template <typename Effect>
void CallerScreen::Act(bool pass, Effect&& effect) {
  if (verbatim_) {
    effect(want_);  // the sent picture becomes the wanted one after the file
  } else if (token_sent_) {
    effect(want_);
    effect(sent_);
  } else if (pass) {
    Settle(*wire_);
    *wire_ += token_;
    effect(want_);
    effect(sent_);
  } else {
    effect(want_);
    changed_ = true;
  }
}

void CallerScreen::Print(char32_t cp) {
  const bool narrow = (cp >= 0x20 && cp < 0x7F) || (utf8_ ? cp >= 0xA0 && IsBoardGlyph(cp) : cp >= 0x80);
  // A character of doubtful width, at an unknown place, or one that makes
  // the terminal scroll: where it lands, and what moves, is the terminal's.
  if (!narrow || !want_.CursorKnown() || (want_.wrap && want_.row == kRows)) {
    Act(true, [](Picture& p) { p.LoseScreen(); });
    return;
  }
  // After the last column a terminal of 80 columns goes on at the next
  // row's first cell, a wider one on the same row.
  if (want_.wrap) {
    const int next = want_.row + 1;
    Act(true, [next](Picture& p) {
      p.At(1, next) = Cell{};
      p.LoseCursor();
    });
    return;
  }
  const Cell cell{static_cast<uint16_t>(cp), want_.pen};
  Act(want_.pen == kUnknown, [cell](Picture& p) { p.Put(cell); });
}

void CallerScreen::Control(unsigned char b) {
  switch (b) {
    case 0x07:  // the bell changes nothing on the screen
      Act(true, [](Picture&) {});
      return;
    case '\b':
      if (want_.CursorFree() && want_.col > 1) Act(false, [](Picture& p) { --p.col; });
      else Act(true, [](Picture& p) { p.LoseCursor(); });
      return;
    case '\r':
      if (want_.CursorFree()) Act(false, [](Picture& p) { p.col = 1; });
      else Act(true, [](Picture& p) { p.LoseCursor(); });
      return;
    case '\n':
      // Terminals agree on a line feed only at the first column (some
      // return the carriage with it), and off the bottom row.
      if (!want_.CursorFree() || want_.row == kRows) Act(true, [](Picture& p) { p.LoseScreen(); });
      else if (want_.col == 1) Act(false, [](Picture& p) { ++p.row; });
      else Act(true, [](Picture& p) { p.LoseCursor(); });
      return;
    case 0x0E:  // another character set shifted in or out
    case 0x0F:
      GiveUp();
      return;
    default:
      Act(true, [](Picture& p) { p.LoseAll(); });
      return;
  }
}

void CallerScreen::GiveUp() {
  Act(true, [](Picture& p) { p.LoseAll(); });
  lost_ = true;
}

void CallerScreen::Csi(unsigned char final) {
  // Parameters: decimal numbers between semicolons, -1 where left out.
  int params[kMostParameters];
  size_t count = 0;
  bool plain = !overlong_;
  const std::string_view middle = std::string_view(token_).substr(2, token_.size() - 3);
  if (!middle.empty()) {
    int value = -1;
    for (char ch : middle) {
      if (ch >= '0' && ch <= '9') {
        value = std::min((value < 0 ? 0 : value) * 10 + (ch - '0'), 9999);
      } else if (ch == ';' && count + 1 < kMostParameters) {
        params[count++] = value;
        value = -1;
      } else {
        plain = false;
      }
    }
    params[count++] = value;
  }
  auto lose_all = [](Picture& p) { p.LoseAll(); };
  auto lose_cursor = [](Picture& p) { p.LoseCursor(); };
  auto lose_screen = [](Picture& p) { p.LoseScreen(); };
  // A mode set or reset (bar the cursor's visibility), a scrolling region or
  // a sequence with intermediates (a soft reset, say) may change how every
  // later byte acts.
  const bool intermediates = middle.find_first_of(" !\"#$%&'()*+,-./") != std::string_view::npos;
  if (((final == 'h' || final == 'l') && middle != "?25") || final == 'r' || intermediates) return GiveUp();
  if (!plain) return Act(true, lose_all);
  auto at_least_one = [&](size_t i) { return i < count && params[i] > 0 ? params[i] : 1; };
  auto or_zero = [&](size_t i) { return i < count && params[i] > 0 ? params[i] : 0; };
  const int n = at_least_one(0);

  switch (final) {
    case 'H':
    case 'f': {
      if (count > 2) return Act(true, lose_all);
      const int row = at_least_one(0), col = at_least_one(1);
      if (row > kRows || col > kColumns) return Act(true, lose_cursor);  // the terminal's size decides
      return Act(false, [row, col](Picture& p) { p.row = row, p.col = col, p.wrap = false; });
    }
    case 'A':
    case 'B':
    case 'C':
    case 'D': {
      if (count > 1) return Act(true, lose_all);
      const int dr = final == 'A' ? -n : final == 'B' ? n : 0;
      const int dc = final == 'D' ? -n : final == 'C' ? n : 0;
      // Moves stop at the top and left edges; beyond the bottom and right
      // ones the terminal's size decides.
      if (!want_.CursorFree() || want_.row + dr > kRows || want_.col + dc > kColumns)
        return Act(true, lose_cursor);
      return Act(false, [dr, dc](Picture& p) {
        p.row = std::max(1, p.row + dr);
        p.col = std::max(1, p.col + dc);
      });
    }
    case 'J':
      if (count <= 1 && or_zero(0) == 2) screen_erased_in_ = want_.pen;
      // The whole screen, erased in colours the erase is known to leave, is
      // known; where the cursor goes is not (some terminals take it home).
      if (const Attr erased = ErasedBy(want_.pen); count <= 1 && or_zero(0) == 2 && erased != kUnknown) {
        return Act(true, [erased](Picture& p) { p.EraseAll(erased); });
      }
      return Act(true, lose_screen);
    case 'K': {
      const int what = or_zero(0);
      if (count > 1 || !want_.CursorFree()) return Act(true, lose_screen);
      if (what > 2) return Act(true, lose_screen);
      const int from = what == 0 ? want_.col : 1, to = what == 1 ? want_.col : kColumns;
      // An erase the terminal is known to make in these colours is brought
      // about by Sync; another leaves its cells unknown.
      if (const Attr erased = ErasedBy(want_.pen); erased != kUnknown) {
        return Act(false, [from, to, erased](Picture& p) {
          for (int c = from; c <= to; ++c) p.At(c, p.row) = Cell{' ', erased};
          p.lost = false;
        });
      }
      return Act(true, [from, to](Picture& p) {
        for (int c = from; c <= to; ++c) p.At(c, p.row) = Cell{};
      });
    }
    case 'm': {
      Attr pen = want_.pen;
      bool known = true;
      for (size_t i = 0; i < std::max<size_t>(count, 1); ++i) {
        const int code = i < count && params[i] > 0 ? params[i] : 0;
        if (code == 0) pen = kDefaultPen;
        else if (pen == kUnknown) continue;
        else if (code == 1) pen |= kBold;
        else if (code == 5) pen |= kBlink;
        else if (code >= 30 && code <= 37) pen = static_cast<Attr>((pen & ~0x0F) | (code - 30));
        else if (code >= 40 && code <= 47) pen = static_cast<Attr>((pen & ~0xF0) | ((code - 40) << 4));
        else known = false;
      }
      if (!known || pen == kUnknown) return Act(true, [](Picture& p) { p.pen = kUnknown; });
      return Act(false, [pen](Picture& p) { p.pen = pen; });
    }
    case 's':
      // Save the cursor on most terminals, but a terminal that takes left
      // and right margins (libvterm, xterm with DECLRMM) sets them and homes
      // the cursor: what later moves do is not known.
      return Act(true, lose_all);
    case 'u':  // some terminals restore the colours too
      return Act(true, [](Picture& p) { p.LoseCursor(), p.pen = kUnknown; });
    default:
      return Act(true, lose_all);
  }
}

// ---------------------------------------------------------------------------
// Writing the difference
// ---------------------------------------------------------------------------

void CallerScreen::Scroll(std::string& wire) {
  // cost[i][j]: about what writing the wanted row i over sent row j takes,
  // a cell for each that differs, but no more than an erase to its end for
  // a wanted row's blank end; blank[i]: the same over a blank row. Blanks
  // are those rows come in as (BlankPen).
  constexpr int kEraseCost = 6;
  // A move costs some 20 bytes; it must save far more than that.
  constexpr int kMoveCost = 24;
  const Cell kBlank{' ', BlankPen()};
  int cost[kRows + 1][kRows + 1];
  int blank[kRows + 1];
  int tail[kRows + 1];  // where each wanted row's blank end starts
  auto row_cost = [&](int i, int j) {
    int n = 0, end = 0;
    for (int c = 1; c <= kColumns; ++c) {
      const Cell& w = want_.At(c, i);
      const bool differs = w.attr != kUnknown && !(w == sent_.At(c, j));
      (c < tail[i] ? n : end) += differs;
    }
    return n + std::min(end, kEraseCost);
  };
  // A move's gain is what writing its band in place costs less what the
  // moved rows still cost, never below nothing, so it is at most the
  // in-place cost: a flush that changes little in place, as each step of a
  // wipe does, has no move worth looking for.
  int in_place = 0;
  for (int i = 1; i <= kRows; ++i) {
    tail[i] = kColumns + 1;
    while (tail[i] > 1 && want_.At(tail[i] - 1, i) == kBlank) --tail[i];
    cost[i][i] = row_cost(i, i);
    in_place += cost[i][i];
  }
  if (in_place <= kMoveCost) return;
  // A cell the plain stream leaves as the terminal made it (not known) is
  // never written, so a move must leave it as it is too: keeps[i][j], sent
  // row j moved to row i does; keeps_blank[i], a blank row coming in does.
  bool keeps[kRows + 1][kRows + 1];
  bool keeps_blank[kRows + 1];
  for (int i = 1; i <= kRows; ++i) {
    blank[i] = 0;
    keeps_blank[i] = true;
    for (int j = 1; j <= kRows; ++j) keeps[i][j] = true;
    for (int c = 1; c <= kColumns; ++c) {
      const Cell& w = want_.At(c, i);
      if (w.attr != kUnknown) {
        blank[i] += c < tail[i] && !(w == kBlank);
        continue;
      }
      const Cell& here = sent_.At(c, i);
      keeps_blank[i] = keeps_blank[i] && here == kBlank;
      for (int j = 1; j <= kRows; ++j)
        keeps[i][j] = keeps[i][j] && here.attr != kUnknown && sent_.At(c, j) == here;
    }
    for (int j = 1; j <= kRows; ++j)
      if (j != i) cost[i][j] = row_cost(i, j);
  }
  int best_gain = kMoveCost, best_top = 0, best_bottom = 0, best_shift = 0;
  for (int shift = -(kRows - 1); shift <= kRows - 1; ++shift) {
    if (shift == 0) continue;
    const int k = shift < 0 ? -shift : shift;
    for (int top = 1; top + k <= kRows; ++top) {
      // Rows top..bottom: gain of the move against writing them in place,
      // grown a row at a time.
      int gain = 0;
      int changed = 0;  // rows of the band the move would change where it must not
      for (int bottom = top; bottom <= kRows; ++bottom) {
        // shift > 0: the band's rows move up by k, row r shows sent row
        // r + k and the last k rows come in blank; shift < 0: down.
        gain += cost[bottom][bottom];
        if (shift > 0) {
          // Row bottom is blank for now; the row k above it gets its
          // sent row from here.
          gain -= blank[bottom];
          changed += !keeps_blank[bottom];
          if (bottom - k >= top) {
            gain += blank[bottom - k] - cost[bottom - k][bottom];
            changed += !keeps[bottom - k][bottom] - !keeps_blank[bottom - k];
          }
        } else if (bottom - top < k) {
          gain -= blank[bottom];
          changed += !keeps_blank[bottom];
        } else {
          gain -= cost[bottom][bottom - k];
          changed += !keeps[bottom][bottom - k];
        }
        if (bottom - top + 1 > k && changed == 0 && gain > best_gain) {
          best_gain = gain, best_top = top, best_bottom = bottom, best_shift = shift;
        }
      }
    }
  }
  if (best_shift == 0) return;
  const int k = best_shift < 0 ? -best_shift : best_shift;
  SetPen(kBlank.attr, wire);
  wire += "\x1b[";
  AppendNumber(wire, best_top);
  wire += ';';
  AppendNumber(wire, best_bottom);
  wire += 'r';
  sent_.LoseCursor();  // setting the region takes the cursor home on most terminals
  MoveTo(1, best_top, wire);
  AppendCsi(wire, k, best_shift > 0 ? 'M' : 'L');
  wire += "\x1b[r";
  sent_.LoseCursor();
  const int rows = best_bottom - best_top + 1;
  std::array<Cell, kColumns * kRows> moved = sent_.cells;
  for (int r = 0; r < rows; ++r) {
    const int from = best_shift > 0 ? r + k : r - k;  // within the band
    for (int c = 1; c <= kColumns; ++c)
      moved[static_cast<size_t>((best_top + r - 1) * kColumns + (c - 1))] =
          from >= 0 && from < rows ? sent_.At(c, best_top + from) : kBlank;
  }
  sent_.cells = moved;
}

void CallerScreen::Settle(std::string& wire) {
  if (!changed_) return;
  changed_ = false;
  if (scrolling_ && !sent_.lost) Scroll(wire);
  for (int row = 1; row <= kRows; ++row) SettleRow(row, wire);
  if (want_.CursorKnown()) {
    const int row = want_.row;
    if (want_.wrap) {
      // Only writing the last column leaves a terminal waiting to wrap.
      if (!(sent_.wrap && sent_.row == row)) {
        if (want_.At(kColumns, row).attr != kUnknown) {
          MoveTo(kColumns, row, wire);
          WriteCell(kColumns, row, wire);
        } else {
          MoveTo(kColumns, row, wire);
        }
      }
    } else if (!(sent_.CursorFree() && sent_.col == want_.col && sent_.row == row)) {
      MoveTo(want_.col, row, wire);
    }
  }
  if (want_.pen != kUnknown) SetPen(want_.pen, wire);
}

void CallerScreen::SettleRow(int row, std::string& wire) {
  auto dirty = [&](int c) {
    const Cell& wanted = want_.At(c, row);
    return wanted.attr != kUnknown && !(sent_.At(c, row) == wanted);
  };
  for (int col = 1; col <= kColumns; ++col) {
    if (!dirty(col)) continue;

    // When every wanted cell from here on is a blank an erase is known to
    // leave and more than a few must change, erase to the end of the row.
    const Cell blank = want_.At(col, row);
    int changes = 0;
    bool blank_to_end = blank.ch == ' ' && ErasedBy(blank.attr) == blank.attr;
    for (int c = col; c <= kColumns && blank_to_end; ++c) {
      blank_to_end = want_.At(c, row) == blank;
      changes += dirty(c);
    }
    if (blank_to_end && changes > 3) {
      MoveTo(col, row, wire);
      SetPen(blank.attr, wire);
      wire += "\x1b[K";
      for (int c = col; c <= kColumns; ++c) sent_.At(c, row) = blank;
      sent_.lost = false;
      return;
    }

    // Reach the cell: move, or write over the cells in between when they
    // are right already and that is shorter.
    const bool there = sent_.CursorFree() && sent_.row == row && sent_.col == col;
    if (!there) {
      bool over = sent_.CursorFree() && sent_.row == row && sent_.col < col;
      size_t over_length = 0;
      Attr pen = sent_.pen;
      for (int c = sent_.col; over && c < col; ++c) {
        const Cell& cell = want_.At(c, row);
        if (cell.attr == kUnknown) {
          over = false;
          break;
        }
        over_length += SgrLength(pen, cell.attr) + CharLength(cell.ch);
        pen = cell.attr;
      }
      const Attr next = want_.At(col, row).attr;
      if (over) over_length += SgrLength(pen, next);
      if (over && over_length <= MoveLength(col, row) + SgrLength(sent_.pen, next)) {
        for (int c = sent_.col; c < col; ++c) WriteCell(c, row, wire);
      } else {
        MoveTo(col, row, wire);
      }
    }
    WriteCell(col, row, wire);
    col += Repeat(col, row, wire);
  }
}

int CallerScreen::Repeat(int col, int row, std::string& wire) {
  const Cell cell = want_.At(col, row);
  if (!repeats_ || !sent_.CursorFree() || (utf8_ && cell.ch >= 0x100)) return 0;
  int more = 0;
  // The cursor stays off the last column too: some terminals take a repeat
  // that ends beside it as one that filled the row.
  while (col + more + 2 < kColumns && want_.At(col + more + 1, row) == cell) ++more;
  const std::string rep = "\x1b[" + std::to_string(more) + "b";
  if (more == 0 || rep.size() >= static_cast<size_t>(more) * CharLength(cell.ch)) return 0;
  wire += rep;
  for (int i = 0; i < more; ++i) sent_.Put(cell);
  return more;
}

size_t CallerScreen::MoveLength(int col, int row) const {
  size_t best = Moves::Absolute(col, row);
  if (sent_.CursorFree()) {
    const int dr = row - sent_.row, dc = col - sent_.col;
    best = std::min(best, Moves::Vertical(dr) + Moves::Horizontal(dc));
    best = std::min(best, Moves::FromStart(dr, col));
  }
  return best;
}

void CallerScreen::MoveTo(int col, int row, std::string& wire) {
  const size_t best = MoveLength(col, row);
  if (sent_.CursorFree()) {
    const int dr = row - sent_.row, dc = col - sent_.col;
    if (Moves::Vertical(dr) + Moves::Horizontal(dc) == best) {
      Moves::AppendVertical(wire, dr);
      Moves::AppendHorizontal(wire, dc);
    } else if (Moves::FromStart(dr, col) == best) {
      wire += '\r';
      if (dr == 1) wire += '\n';
      else Moves::AppendVertical(wire, dr);
      Moves::AppendHorizontal(wire, col - 1);
    } else {
      Moves::AppendAbsolute(wire, col, row);
    }
  } else {
    Moves::AppendAbsolute(wire, col, row);
  }
  sent_.col = col;
  sent_.row = row;
  sent_.wrap = false;
}

void CallerScreen::SetPen(Attr pen, std::string& wire) {
  AppendSgr(wire, sent_.pen, pen);
  sent_.pen = pen;
}

void CallerScreen::WriteCell(int col, int row, std::string& wire) {
  const Cell cell = want_.At(col, row);
  SetPen(cell.attr, wire);
  AppendChar(cell.ch, wire);
  sent_.Put(cell);
}

size_t CallerScreen::CharLength(uint16_t ch) const {
  if (!utf8_ || ch < 0x80) return 1;
  return ch < 0x800 ? 2 : 3;
}

void CallerScreen::AppendChar(uint16_t ch, std::string& wire) const {
  if (utf8_) board::AppendUtf8(wire, ch);
  else wire += static_cast<char>(ch);
}

}  // namespace zelto::host
