#include "board/text.h"

#include <algorithm>

#include "board/cp437.h"

namespace zelto::board {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The next character of text from at: its code point and length, or a
// length with kBroken for the longest start of a sequence that cannot be
// completed (at least one byte), so that each broken sequence is one
// replacement.
constexpr char32_t kBroken = 0xFFFFFFFF;
struct Decoded {
  char32_t cp;
  size_t length;
};

Decoded DecodeUtf8(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  size_t length;
  char32_t cp;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kBroken, 1};
  }
  for (size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return {kBroken, i};
    const unsigned char next = byte(at + i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return {kBroken, i};
    cp = (cp << 6) | (next & 0x3F);
  }
  return {cp, length};
}

}  // namespace

TextCounts& TextCounts::operator+=(const TextCounts& other) {
  shortened += other.shortened;
  replaced += other.replaced;
  controls += other.controls;
  invalid += other.invalid;
  return *this;
}

FieldText FieldFromUtf8(std::string_view utf8, TextCounts& counts, size_t limit) {
  FieldText field;
  limit = std::min(limit, kFieldTextMax);
  size_t at = 0;
  while (at < utf8.size()) {
    if (field.size_ == limit) {
      ++counts.shortened;
      break;
    }
    const Decoded next = DecodeUtf8(utf8, at);
    at += next.length;
    char stored;
    if (next.cp == kBroken) {
      ++counts.invalid;
      stored = '?';
    } else if (next.cp < 0x80) {
      stored = static_cast<char>(next.cp);
      if (IsControl(next.cp)) {
        ++counts.controls;
        stored = ' ';
      }
    } else if (const auto b = UnicodeToCp437(next.cp)) {
      stored = static_cast<char>(*b);
    } else {
      ++counts.replaced;
      stored = '?';
    }
    field.bytes_[field.size_++] = stored;
  }
  return field;
}

FieldText FieldFromCp437(std::string_view cp437, TextCounts& counts, size_t limit) {
  FieldText field;
  limit = std::min(limit, kFieldTextMax);
  if (cp437.size() > limit) {
    ++counts.shortened;
    cp437 = cp437.substr(0, limit);
  }
  for (const char c : cp437) {
    if (IsControl(static_cast<unsigned char>(c))) {
      ++counts.controls;
      field.bytes_[field.size_++] = ' ';
    } else {
      field.bytes_[field.size_++] = c;
    }
  }
  return field;
}

void AppendFieldUtf8(std::string& out, std::string_view cp437) {
  for (const char c : cp437) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F)
      out += c;
    else
      AppendUtf8(out, Cp437ToUnicode(b));
  }
}

std::string FieldToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  AppendFieldUtf8(out, cp437);
  return out;
}

bool IsUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const Decoded next = DecodeUtf8(text, at);
    if (next.cp == kBroken) return false;
    at += next.length;
  }
  return true;
}

}  // namespace zelto::board
