// The board's 8-bit character set (code page 437, the PC's) and Unicode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelto::board {

// The Unicode code point of the glyph a PC shows for byte b, including the
// pictures of the control codes 1 to 31 and 127 (0 is a blank).
char32_t Cp437ToUnicode(uint8_t b);

// Appends code point cp to out as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

// The byte of code page 437 whose glyph is cp, for cp from 128 up (what a
// caller types beyond ASCII); nothing when the board's character set has no
// such character.
std::optional<uint8_t> UnicodeToCp437(char32_t cp);

}  // namespace zelto::board
