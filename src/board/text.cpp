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

// Converts text into out, at most limit bytes; returns the bytes written.
// Each character gives one byte, so out needs min(limit, text.size()).
size_t Convert(std::string_view text, bool utf8, char* out, size_t limit, TextCounts& counts) {
  size_t size = 0, at = 0;
  while (at < text.size()) {
    if (size == limit) {
      ++counts.shortened;
      break;
    }
    char stored;
    if (!utf8) {
      stored = text[at++];
    } else {
      const Decoded next = DecodeUtf8(text, at);
      at += next.length;
      if (next.cp == kBroken) {
        ++counts.invalid;
        stored = '?';
      } else if (next.cp < 0x80) {
        stored = static_cast<char>(next.cp);
      } else if (const auto b = UnicodeToCp437(next.cp)) {
        stored = static_cast<char>(*b);
      } else {
        ++counts.replaced;
        stored = '?';
      }
    }
    if (IsControl(static_cast<unsigned char>(stored))) {
      ++counts.controls;
      stored = ' ';
    }
    out[size++] = stored;
  }
  return size;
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
  field.size_ = Convert(utf8, true, field.bytes_.data(), std::min(limit, kFieldTextMax), counts);
  return field;
}

FieldText FieldFromCp437(std::string_view cp437, TextCounts& counts, size_t limit) {
  FieldText field;
  field.size_ = Convert(cp437, false, field.bytes_.data(), std::min(limit, kFieldTextMax), counts);
  return field;
}

void AppendBoardText(std::string& out, std::string_view text, bool utf8, TextCounts& counts, size_t limit) {
  const size_t start = out.size();
  out.resize(start + std::min(limit, text.size()));
  out.resize(start + Convert(text, utf8, out.data() + start, limit, counts));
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

Utf8Start Utf8CharAt(std::string_view bytes) {
  if (bytes.empty()) return {Utf8Start::kBegun};
  const Decoded next = DecodeUtf8(bytes, 0);
  if (next.cp != kBroken) return {Utf8Start::kWhole, next.cp, next.length};
  // A lead byte whose every following byte fits, up to the end of the bytes.
  const unsigned char lead = static_cast<unsigned char>(bytes[0]);
  if (lead >= 0xC2 && lead <= 0xF4 && next.length == bytes.size()) return {Utf8Start::kBegun};
  return {Utf8Start::kNone};
}

bool IsUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const Decoded next = DecodeUtf8(text, at);
    if (next.cp == kBroken) return false;
    at += next.length;
  }
  return true;
}

std::string WithoutControls(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    const Decoded next = DecodeUtf8(utf8, at);
    if (next.cp == kBroken)
      out += '?';
    else if (!(next.cp < 0x20 || (next.cp >= 0x7F && next.cp <= 0x9F)))
      out.append(utf8.substr(at, next.length));
    at += next.length;
  }
  return out;
}

}  // namespace zelto::board
