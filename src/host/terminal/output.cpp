#include "host/terminal/output.h"

#include <cstdio>

#include "board/cp437.h"

namespace zelto::host {
namespace {

// PC colour numbers (blue in bit 0, red in bit 2) to ANSI's (red in bit 0).
constexpr char kAnsiColour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

constexpr size_t kFlushAt = 16 * 1024;

}  // namespace

void Output::GotoXY(int column, int row) {
  char sequence[32];
  int n = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row < 1 ? 1 : row, column < 1 ? 1 : column);
  buffer_.append(sequence, static_cast<size_t>(n));
  Grown();
}

void Output::SetColour(uint8_t attribute) {
  if (colour_ == attribute) return;
  colour_ = attribute;
  // Always from a reset, so bold and blink of the previous colour go.
  buffer_ += "\x1b[0";
  if (attribute & 0x08) buffer_ += ";1";
  if (attribute & 0x80) buffer_ += ";5";
  buffer_ += ";3";
  buffer_ += kAnsiColour[attribute & 0x07];
  buffer_ += ";4";
  buffer_ += kAnsiColour[(attribute >> 4) & 0x07];
  buffer_ += 'm';
  Grown();
}

void Output::ClearEol() {
  buffer_ += "\x1b[K";
  Grown();
}

void Output::Character(uint8_t ch) {
  if (utf8_ && ch >= 0x80)
    board::AppendUtf8(buffer_, board::Cp437ToUnicode(ch));
  else
    buffer_ += static_cast<char>(ch);
}

void Output::PutChar(uint8_t ch) {
  Character(ch);
  Grown();
}

void Output::Untrusted(std::string_view text) {
  for (unsigned char ch : text) {
    if (ch < 0x20 || ch == 0x7F) {
      if (utf8_)
        board::AppendUtf8(buffer_, board::Cp437ToUnicode(ch));
      else
        buffer_ += '?';
    } else {
      Character(ch);
    }
  }
  Grown();
}

void Output::ScreenBytes(std::string_view bytes) {
  for (unsigned char ch : bytes) {
    Character(ch);
    if (buffer_.size() >= kFlushAt) Flush();
  }
  colour_ = -1;
}

void Output::Grown() {
  if (buffer_.size() >= kFlushAt) Flush();
}

void Output::Flush() {
  if (buffer_.empty()) return;
  sink_(buffer_);
  buffer_.clear();
}

}  // namespace zelto::host
