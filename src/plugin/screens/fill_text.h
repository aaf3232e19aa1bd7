// Runs of blanks and of backspaces (code 8) for painting and blanking cells:
// printing n blanks and then n backspaces paints n cells in the colour in
// force and brings the cursor back to the first of them.
#pragma once

#include <cstdint>

inline constexpr int16_t kMaxBlanks = 70;
inline constexpr int16_t kMaxBackspaces = 38;

// A text of n blanks (0 to kMaxBlanks).
const char* Blanks(int16_t n);

// A text of n backspace characters (0 to kMaxBackspaces).
const char* Backspaces(int16_t n);
