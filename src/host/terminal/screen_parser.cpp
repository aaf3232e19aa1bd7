#include "host/terminal/screen_parser.h"

#include <algorithm>

#include "board/cp437.h"

namespace zelto::host::screen {
namespace {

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

using Kind = Effect::Kind;

}  // namespace

void Parser::Act(bool pass, const Effect& effect, Events& events) {
  events.Token(pass, effect);
  effect.ApplyTo(want_);
}

void Parser::Extend(unsigned char b, Events& events) {
  if (token_.size() < kLongestToken) {
    events.More(static_cast<char>(b));
    token_ += static_cast<char>(b);
    return;
  }
  // Too long to keep: what was kept goes out, and this byte after it, so
  // the sequence reaches the terminal whole.
  overlong_ = true;
  events.Cut();
  events.More(static_cast<char>(b));
}

void Parser::StartString(Events& events) {
  events.Cut();
  parse_ = State::kString;
}

void Parser::Byte(unsigned char b, Events& events) {
  switch (parse_) {
    case State::kGround:
      token_.assign(1, static_cast<char>(b));
      if (b == 0x1B) {
        parse_ = State::kEscape;
      } else if (b < 0x20 || b == 0x7F) {
        Control(b, events);
        EndToken();
      } else if (b < 0x80 || !utf8_) {
        Print(b, events);
        EndToken();
      } else if (b >= 0xC2 && b <= 0xF4) {
        utf8_left_ = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        code_ = b & (0x7F >> (utf8_left_ + 1));
        parse_ = State::kUtf8;
      } else {
        Act(true, Effect::Of(Kind::kLoseAll), events);
        EndToken();
      }
      return;
    case State::kUtf8:
      if ((b & 0xC0) != 0x80) break;
      Extend(b, events);
      code_ = (code_ << 6) | (b & 0x3F);
      if (--utf8_left_ == 0) {
        Print(code_, events);
        EndToken();
      }
      return;
    case State::kEscape:
      if (token_.size() == 1 && b == '[') {
        Extend(b, events);
        parse_ = State::kCsi;
        return;
      }
      if (token_.size() == 1 && (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_')) {
        Extend(b, events);
        StartString(events);
        return;
      }
      if (b >= 0x20 && b <= 0x2F) {
        Extend(b, events);
        return;
      }
      if (b >= 0x30 && b <= 0x7E) {
        Extend(b, events);
        if (token_.size() > 2) GiveUp(events);  // a character set chosen, or the like
        else if (b == '7') Act(true, Effect::Of(Kind::kNothing), events);  // the terminal keeps the place
        else if (b == '8') Act(true, Effect::Of(Kind::kLoseCursorAndPen), events);
        else Act(true, Effect::Of(Kind::kLoseAll), events);
        EndToken();
        return;
      }
      break;
    case State::kCsi:
      if (b >= 0x40 && b <= 0x7E) {
        Extend(b, events);
        Csi(b, events);
        EndToken();
        return;
      }
      if (b >= 0x20 && b <= 0x3F) {
        Extend(b, events);
        return;
      }
      break;
    case State::kString:
      // A string runs to BEL, CAN or SUB, or to an Esc, which starts the
      // next sequence (ESC \ ends the string).
      if (b == 0x1B) break;
      Extend(b, events);
      if (b == 0x07 || b == 0x18 || b == 0x1A) {
        Act(true, Effect::Of(Kind::kLoseAll), events);
        EndToken();
      }
      return;
  }
  // b cuts the token short: what came of it goes out as it is, and b starts
  // afresh.
  Act(true, Effect::Of(Kind::kLoseAll), events);
  EndToken();
  Byte(b, events);
}

void Parser::Print(char32_t cp, Events& events) {
  const bool narrow = (cp >= 0x20 && cp < 0x7F) || (utf8_ ? cp >= 0xA0 && IsBoardGlyph(cp) : cp >= 0x80);
  // A character of doubtful width, at an unknown place, or one that makes
  // the terminal scroll: where it lands, and what moves, is the terminal's.
  if (!narrow || !want_.CursorKnown() || (want_.wrap && want_.row == kRows)) {
    return Act(true, Effect::Of(Kind::kLoseScreen), events);
  }
  // After the last column a terminal of 80 columns goes on at the next
  // row's first cell, a wider one on the same row.
  if (want_.wrap) return Act(true, Effect::PastTheEnd(want_.row + 1), events);
  Act(want_.pen == kUnknown, Effect::Put(Cell{static_cast<uint16_t>(cp), want_.pen}), events);
}

void Parser::Control(unsigned char b, Events& events) {
  switch (b) {
    case 0x07:  // the bell changes nothing on the screen
      return Act(true, Effect::Of(Kind::kNothing), events);
    case '\b':
      if (want_.CursorFree() && want_.col > 1) return Act(false, Effect::Of(Kind::kBackspace), events);
      return Act(true, Effect::Of(Kind::kLoseCursor), events);
    case '\r':
      if (want_.CursorFree()) return Act(false, Effect::Of(Kind::kReturn), events);
      return Act(true, Effect::Of(Kind::kLoseCursor), events);
    case '\n':
      // Terminals agree on a line feed only at the first column (some
      // return the carriage with it), and off the bottom row.
      if (!want_.CursorFree() || want_.row == kRows) return Act(true, Effect::Of(Kind::kLoseScreen), events);
      if (want_.col == 1) return Act(false, Effect::Of(Kind::kLineFeed), events);
      return Act(true, Effect::Of(Kind::kLoseCursor), events);
    case 0x0E:  // another character set shifted in or out
    case 0x0F:
      return GiveUp(events);
    default:
      return Act(true, Effect::Of(Kind::kLoseAll), events);
  }
}

void Parser::GiveUp(Events& events) {
  Act(true, Effect::Of(Kind::kLoseAll), events);
  lost_ = true;
}

void Parser::Csi(unsigned char final, Events& events) {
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
  const Effect lose_all = Effect::Of(Kind::kLoseAll);
  const Effect lose_cursor = Effect::Of(Kind::kLoseCursor);
  const Effect lose_screen = Effect::Of(Kind::kLoseScreen);
  // A mode set or reset (bar the cursor's visibility), a scrolling region or
  // a sequence with intermediates (a soft reset, say) may change how every
  // later byte acts.
  const bool intermediates = middle.find_first_of(" !\"#$%&'()*+,-./") != std::string_view::npos;
  if (((final == 'h' || final == 'l') && middle != "?25") || final == 'r' || intermediates) return GiveUp(events);
  if (!plain) return Act(true, lose_all, events);
  auto at_least_one = [&](size_t i) { return i < count && params[i] > 0 ? params[i] : 1; };
  auto or_zero = [&](size_t i) { return i < count && params[i] > 0 ? params[i] : 0; };
  const int n = at_least_one(0);

  switch (final) {
    case 'H':
    case 'f': {
      if (count > 2) return Act(true, lose_all, events);
      const int row = at_least_one(0), col = at_least_one(1);
      if (row > kRows || col > kColumns) return Act(true, lose_cursor, events);  // the terminal's size decides
      return Act(false, Effect::CursorTo(col, row), events);
    }
    case 'A':
    case 'B':
    case 'C':
    case 'D': {
      if (count > 1) return Act(true, lose_all, events);
      const int dr = final == 'A' ? -n : final == 'B' ? n : 0;
      const int dc = final == 'D' ? -n : final == 'C' ? n : 0;
      // Moves stop at the top and left edges; beyond the bottom and right
      // ones the terminal's size decides.
      if (!want_.CursorFree() || want_.row + dr > kRows || want_.col + dc > kColumns)
        return Act(true, lose_cursor, events);
      return Act(false, Effect::CursorBy(dc, dr), events);
    }
    case 'J':
      if (count <= 1 && or_zero(0) == 2) screen_erased_in_ = want_.pen;
      // The whole screen, erased in colours the erase is known to leave, is
      // known; where the cursor goes is not (some terminals take it home).
      if (const Attr erased = ErasedBy(want_.pen); count <= 1 && or_zero(0) == 2 && erased != kUnknown) {
        return Act(true, Effect::EraseAll(erased), events);
      }
      return Act(true, lose_screen, events);
    case 'K': {
      const int what = or_zero(0);
      if (count > 1 || !want_.CursorFree()) return Act(true, lose_screen, events);
      if (what > 2) return Act(true, lose_screen, events);
      const int from = what == 0 ? want_.col : 1, to = what == 1 ? want_.col : kColumns;
      // An erase the terminal is known to make in these colours is brought
      // about by the writer; another leaves its cells unknown.
      if (const Attr erased = ErasedBy(want_.pen); erased != kUnknown) {
        return Act(false, Effect::EraseInRow(from, to, Cell{' ', erased}), events);
      }
      return Act(true, Effect::EraseInRow(from, to, Cell{}), events);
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
      if (!known || pen == kUnknown) return Act(true, Effect::Pen(kUnknown), events);
      return Act(false, Effect::Pen(pen), events);
    }
    case 's':
      // Save the cursor on most terminals, but a terminal that takes left
      // and right margins (libvterm, xterm with DECLRMM) sets them and homes
      // the cursor: what later moves do is not known.
      return Act(true, lose_all, events);
    case 'u':  // some terminals restore the colours too
      return Act(true, Effect::Of(Kind::kLoseCursorAndPen), events);
    default:
      return Act(true, lose_all, events);
  }
}

}  // namespace zelto::host::screen
