#include "host/terminal/keys.h"

#include <cstring>
#include <string>
#include <string_view>

#include "board/cp437.h"
#include "board/text.h"

namespace zelto::host {
namespace {

constexpr char kEsc = 0x1B;
// Parameter bytes of the longest key sequence, with room to spare. A
// sequence with more is no key: it is dropped as its bytes come, never held.
constexpr size_t kMostParameters = 16;

// PC key codes (scan code times 256).
enum : int16_t {
  kF1 = 0x3B00, kF2 = 0x3C00, kF3 = 0x3D00, kF4 = 0x3E00, kF5 = 0x3F00, kF6 = 0x4000,
  kF7 = 0x4100, kF8 = 0x4200, kF9 = 0x4300, kF10 = 0x4400,
  kF11 = static_cast<int16_t>(0x8500), kF12 = static_cast<int16_t>(0x8600),
  kHome = 0x4700, kUp = 0x4800, kPgUp = 0x4900, kLeft = 0x4B00, kCentre = 0x4C00,
  kRight = 0x4D00, kEnd = 0x4F00, kDown = 0x5000, kPgDn = 0x5100, kInsert = 0x5200,
  kShiftTab = 0x0F00,
};

// A key's sequence and what it stands for: a PC key code for the hook, or
// characters for the poll (code 0).
struct KeySequence {
  std::string_view bytes;
  int16_t code;
  std::string_view chars = {};
};

// The keys, one line per group. ESC [ A to D are not here: the plug-in
// decodes those itself, so they pass through as characters.
constexpr KeySequence kSequences[] = {
    // Cursor keys in application mode (xterm, PuTTY)
    {"\033OA", kUp}, {"\033OB", kDown}, {"\033OC", kRight}, {"\033OD", kLeft},
    // Cursor keys with Shift (rxvt), with Ctrl (rxvt), and on a VT52
    {"\033[a", kUp}, {"\033[b", kDown}, {"\033[c", kRight}, {"\033[d", kLeft},
    {"\033Oa", kUp}, {"\033Ob", kDown}, {"\033Oc", kRight}, {"\033Od", kLeft},
    {"\033A", kUp}, {"\033B", kDown}, {"\033C", kRight}, {"\033D", kLeft},
    // Home: VT220 and PuTTY, rxvt, xterm and SyncTERM, xterm application mode, VT52
    {"\033[1~", kHome}, {"\033[7~", kHome}, {"\033[H", kHome}, {"\033OH", kHome}, {"\033H", kHome},
    // End: VT220 and PuTTY, rxvt, xterm, xterm application mode, SyncTERM
    {"\033[4~", kEnd}, {"\033[8~", kEnd}, {"\033[F", kEnd}, {"\033OF", kEnd}, {"\033[K", kEnd},
    // PgUp and PgDn: VT220 forms, SyncTERM
    {"\033[5~", kPgUp}, {"\033[V", kPgUp},
    {"\033[6~", kPgDn}, {"\033[U", kPgDn},
    // Home, End, PgUp and PgDn with Shift, Ctrl, or both (rxvt)
    {"\033[7$", kHome}, {"\033[7^", kHome}, {"\033[7@", kHome},
    {"\033[8$", kEnd}, {"\033[8^", kEnd}, {"\033[8@", kEnd},
    {"\033[5$", kPgUp}, {"\033[5^", kPgUp}, {"\033[5@", kPgUp},
    {"\033[6$", kPgDn}, {"\033[6^", kPgDn}, {"\033[6@", kPgDn},
    // Insert and Delete: VT220 forms, SyncTERM's Insert
    {"\033[2~", kInsert}, {"\033[@", kInsert},
    {"\033[3~", kKeyDelete},
    // Keypad centre (5 without Num Lock)
    {"\033[E", kCentre}, {"\033[G", kCentre}, {"\033OE", kCentre},
    // The keypad in application mode (VT100, xterm, rxvt): its characters
    {"\033Op", 0, "0"}, {"\033Oq", 0, "1"}, {"\033Or", 0, "2"}, {"\033Os", 0, "3"}, {"\033Ot", 0, "4"},
    {"\033Ou", 0, "5"}, {"\033Ov", 0, "6"}, {"\033Ow", 0, "7"}, {"\033Ox", 0, "8"}, {"\033Oy", 0, "9"},
    {"\033Oj", 0, "*"}, {"\033Ok", 0, "+"}, {"\033Ol", 0, ","}, {"\033Om", 0, "-"}, {"\033On", 0, "."},
    {"\033Oo", 0, "/"}, {"\033OM", 0, "\r"},
    // Shift-Tab
    {"\033[Z", kShiftTab},
    // F1 to F4: xterm and SyncTERM, PuTTY, rxvt and VT220; F1 with Ctrl (rxvt); F1 on a VT52
    {"\033OP", kF1}, {"\033OQ", kF2}, {"\033OR", kF3}, {"\033OS", kF4},
    {"\033[11~", kF1}, {"\033[12~", kF2}, {"\033[13~", kF3}, {"\033[14~", kF4},
    {"\033[11^", kF1}, {"\033P", kF1},
    // F1 to F5: Linux console
    {"\033[[A", kF1}, {"\033[[B", kF2}, {"\033[[C", kF3}, {"\033[[D", kF4}, {"\033[[E", kF5},
    // F5 to F12: VT220 forms (xterm, PuTTY, Linux console)
    {"\033[15~", kF5}, {"\033[17~", kF6}, {"\033[18~", kF7}, {"\033[19~", kF8},
    {"\033[20~", kF9}, {"\033[21~", kF10}, {"\033[23~", kF11}, {"\033[24~", kF12},
};

// Scan codes of the letter and digit keys, for Alt combinations.
int16_t AltCode(char ch) {
  struct Row {
    std::string_view keys;
    int first;
  };
  static constexpr Row kRows[] = {
      {"qwertyuiop", 0x10}, {"asdfghjkl", 0x1E}, {"zxcvbnm", 0x2C}, {"1234567890", 0x78}};
  char lower = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  for (const Row& row : kRows) {
    size_t at = row.keys.find(lower);
    if (at != std::string_view::npos) return static_cast<int16_t>((row.first + static_cast<int>(at)) << 8);
  }
  return 0;
}

// The bytes of a control sequence (ECMA-48): parameter and intermediate
// bytes, then one final byte.
bool IsParameter(unsigned char b) { return b >= 0x20 && b <= 0x3F; }
bool IsFinal(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

const KeySequence* FindSequence(std::string_view bytes) {
  for (const KeySequence& seq : kSequences)
    if (seq.bytes == bytes) return &seq;
  return nullptr;
}

// For ESC [ n ; m X with n and m decimal and m a modifier (2 to 16), the
// sequence without it: ESC [ X when n is 1 and X a letter (ESC O X for F1 to
// F4), else ESC [ n X.
// Empty for every other sequence.
std::string WithoutModifier(std::string_view csi) {
  const size_t semi = csi.find(';');
  if (semi == std::string_view::npos || csi.size() < 6) return {};
  std::string_view number = csi.substr(2, semi - 2);
  std::string_view modifier = csi.substr(semi + 1, csi.size() - semi - 2);
  const char final_byte = csi.back();
  auto all_digits = [](std::string_view t) {
    return !t.empty() && t.size() <= 3 && t.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!all_digits(number) || !all_digits(modifier)) return {};
  const int m = std::stoi(std::string(modifier));
  if (m < 2 || m > 16) return {};
  if (final_byte != '~' && number == "1") {
    // F1 to F4 are ESC O P to S without a modifier (xterm).
    if (final_byte >= 'P' && final_byte <= 'S') return std::string("\033O") + final_byte;
    return std::string("\033[") + final_byte;
  }
  return std::string("\033[") + std::string(number) + final_byte;
}

Keypress Chars(std::string_view bytes) { return Keypress{std::string(bytes), 0}; }
Keypress Coded(int16_t code) { return Keypress{std::string(), code}; }
Keypress Of(const KeySequence& seq) { return seq.code != 0 ? Coded(seq.code) : Chars(seq.chars); }

// ESC [ A to D: the cursor keys the plug-in reads as characters.
bool IsPlainCursorKey(std::string_view sequence) {
  return sequence.size() == 3 && sequence[1] == '[' && sequence[2] >= 'A' && sequence[2] <= 'D';
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes) {
  held_ += bytes;
  Decode(false);
}

void KeyDecoder::Expire() {
  discarding_ = false;
  Decode(true);
}

bool KeyDecoder::Next(Keypress& key) {
  if (keys_.empty()) return false;
  key = std::move(keys_.front());
  keys_.pop_front();
  return true;
}

void KeyDecoder::Emit(Keypress key) { keys_.push_back(std::move(key)); }

void KeyDecoder::Decode(bool final) {
  std::string_view rest = held_;
  while (!rest.empty()) {
    size_t used = DecodeOne(rest, final);
    if (used == 0) break;
    last_was_cr_ = rest[used - 1] == '\r';
    rest.remove_prefix(used);
  }
  held_.erase(0, held_.size() - rest.size());
}

size_t KeyDecoder::DecodeOne(std::string_view in, bool final) {
  const unsigned char first = static_cast<unsigned char>(in[0]);

  if (discarding_) {  // inside a sequence too long to be a key
    if (IsParameter(first)) return 1;
    discarding_ = false;
    if (IsFinal(first)) return 1;
  }
  if (first == 0) return 1;  // never a key
  if (first == '\n') {  // CR LF is one Enter
    if (!last_was_cr_) Emit(Chars(lone_lf_is_enter_ ? "\r" : "\n"));
    return 1;
  }
  if (first == kEsc) return DecodeEscape(in, final);

  if (first >= 0x80) {
    const board::Utf8Start next = board::Utf8CharAt(in);
    if (next.kind == board::Utf8Start::kBegun && !final) return 0;  // the rest of the character is on its way
    if (next.kind == board::Utf8Start::kWhole) {
      if (auto b = board::UnicodeToCp437(next.cp)) Emit(Chars(std::string(1, static_cast<char>(*b))));
      return next.length;
    }
    // Not UTF-8 after all: the byte is the board's own character.
  }

  Emit(Chars(in.substr(0, 1)));
  return 1;
}

size_t KeyDecoder::DecodeEscape(std::string_view in, bool final) {
  if (in.size() == 1) {  // a lone Esc, or the start of a sequence
    if (!final) return 0;
    Emit(Chars(in));
    return 1;
  }
  bool more_could_come = false;
  for (const KeySequence& seq : kSequences) {
    if (seq.bytes[1] != in[1]) continue;  // most rows, at a glance
    if (in.starts_with(seq.bytes)) {
      Emit(Of(seq));
      return seq.bytes.size();
    }
    if (seq.bytes.starts_with(in)) more_could_come = true;
  }
  if (more_could_come && !final) return 0;

  const char second = in[1];
  if (second == '[' || second == 'O') {
    size_t end = 2;
    while (end < in.size() && IsParameter(static_cast<unsigned char>(in[end]))) ++end;
    if (end - 2 > kMostParameters) {
      discarding_ = true;
      return end;
    }
    if (end == in.size()) {
      if (!final) return 0;  // the rest is on its way
      // Cut short. ESC O alone is Alt-O; anything else is no key.
      if (second == 'O' && end == 2) Emit(Coded(AltCode('O')));
      return end;
    }
    if (!IsFinal(static_cast<unsigned char>(in[end]))) {
      // Broken off by a byte that belongs to no sequence, which is decoded
      // on its own; ESC O before it is Alt-O.
      if (second == 'O' && end == 2) Emit(Coded(AltCode('O')));
      return end;
    }
    const std::string_view sequence = in.substr(0, end + 1);
    if (second == '[') {
      // A key with Shift, Alt or Ctrl held (xterm's ESC [ 1 ; 5 A, ESC [ 5 ; 3 ~)
      // is the same key, so its digits never reach the list screen as keys
      // of their own.
      const std::string plain = IsPlainCursorKey(sequence) ? std::string(sequence) : WithoutModifier(sequence);
      if (IsPlainCursorKey(plain)) Emit(Chars(plain));
      else if (const KeySequence* seq = FindSequence(plain)) Emit(Of(*seq));
    } else if (const KeySequence* seq = FindSequence(std::string("\033O") + sequence.back())) {
      // ESC O with a modifier among its parameters (ESC O 5 P): the key.
      Emit(Of(*seq));
    }
    // Any other complete sequence is dropped whole: its bytes never act as
    // keys of their own.
    return end + 1;
  }
  if (int16_t alt = AltCode(second); alt != 0) {
    Emit(Coded(alt));
    return 2;
  }
  Emit(Chars(in.substr(0, 1)));  // Esc, then whatever followed, on its own
  return 1;
}

}  // namespace zelto::host
