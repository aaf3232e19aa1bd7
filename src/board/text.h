// One field's text on its way into the board (CP437, at most 79 bytes, no
// control characters) and out of it (UTF-8). Every format converts its
// fields here and nowhere else.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "board/record.h"

namespace zelto::board {

// What the conversions into the board changed, added up over a whole import.
struct TextCounts {
  size_t shortened = 0;  // fields cut to fit (79 bytes, or the limit given)
  size_t replaced = 0;   // characters CP437 lacks, stored as "?"
  size_t controls = 0;   // control characters (below 0x20, and 0x7F), stored as blanks
  size_t invalid = 0;    // broken UTF-8 sequences, stored as one "?" each

  TextCounts& operator+=(const TextCounts& other);
  bool operator==(const TextCounts&) const = default;
};

// A field's text in the board's character set, held without allocating.
class FieldText {
 public:
  std::string_view view() const { return {bytes_.data(), size_}; }
  size_t size() const { return size_; }

 private:
  friend FieldText FieldFromUtf8(std::string_view, TextCounts&, size_t);
  friend FieldText FieldFromCp437(std::string_view, TextCounts&, size_t);
  std::array<char, kFieldTextMax> bytes_{};
  size_t size_ = 0;
};

// utf8 as the board stores it: each character as its CP437 byte ("?" when
// CP437 has none, or for bytes that are not UTF-8), control characters as
// blanks, cut after limit bytes (at most 79). Never splits a character.
FieldText FieldFromUtf8(std::string_view utf8, TextCounts& counts, size_t limit = kFieldTextMax);

// The same for text that already is CP437 (a dialing directory written in
// the PC's character set): only the control characters and the length change.
FieldText FieldFromCp437(std::string_view cp437, TextCounts& counts, size_t limit = kFieldTextMax);

// The conversion of the two above for a text of any length: appends text
// (UTF-8 when utf8, else CP437) to out as the board stores it, at most limit
// bytes, counting a cut as one shortened field.
void AppendBoardText(std::string& out, std::string_view text, bool utf8, TextCounts& counts, size_t limit);

// Appends a field's CP437 text to out as UTF-8, each byte as the glyph a PC
// shows for it (a control byte a damaged file holds as its picture).
void AppendFieldUtf8(std::string& out, std::string_view cp437);
std::string FieldToUtf8(std::string_view cp437);

// The UTF-8 character at the start of bytes: whole (its code point and
// length), only begun (bytes end where more could make it whole), or none
// (the first byte starts no well-formed character: an overlong form, a
// surrogate, a code point above U+10FFFF or a stray byte).
struct Utf8Start {
  enum Kind { kWhole, kBegun, kNone } kind;
  char32_t cp = 0;    // kWhole only
  size_t length = 0;  // kWhole only
};
Utf8Start Utf8CharAt(std::string_view bytes);

// True when text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsUtf8(std::string_view text);

// One line of UTF-8 from outside the board (what a checked board said, a
// text read back from zelto.chk) as it may reach a terminal: without
// control codes (C0, DEL and the C1 controls U+0080 to U+009F), each broken
// UTF-8 sequence as one "?".
std::string WithoutControls(std::string_view utf8);

}  // namespace zelto::board
