#include "plugin/screens/colour_text.h"

#include <cstdint>

#include "call_table/host_services.h"

namespace {
constexpr uint8_t kCodeMark = '@';
}  // namespace

void ColourText(const char* text) {
  // The length is asked afresh at every pass.
  for (uint16_t i = 0; i < HostTextLength(text); ++i) {
    const uint8_t ch = static_cast<uint8_t>(text[i]);
    if (ch != kCodeMark) {
      HostPutChar(ch);
      continue;
    }
    ++i;
    const uint8_t code = static_cast<uint8_t>(text[i]);
    if (code == kCodeMark) {
      HostPutChar(kCodeMark);
      continue;
    }
    const int16_t colour = HostIsDigit(code) != 0 ? code - 48 : code - 55;
    HostSetColour(static_cast<uint8_t>(colour));
  }
}
