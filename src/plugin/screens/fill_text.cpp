#include "plugin/screens/fill_text.h"

namespace {
constexpr char kBlankRun[] =
    "                                                                      ";
constexpr char kBackspaceRun[] =
    "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";
static_assert(sizeof kBlankRun == kMaxBlanks + 1);
static_assert(sizeof kBackspaceRun == kMaxBackspaces + 1);

// The last n characters of a run of max characters.
const char* Tail(const char* run, int16_t max, int16_t n) {
  if (n < 0) n = 0;
  if (n > max) n = max;
  return run + (max - n);
}
}  // namespace

const char* Blanks(int16_t n) { return Tail(kBlankRun, kMaxBlanks, n); }

const char* Backspaces(int16_t n) { return Tail(kBackspaceRun, kMaxBackspaces, n); }
