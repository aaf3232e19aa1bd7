// The output encoder: turns the plug-in's cursor moves, colours and 8-bit
// text into ANSI for the caller's terminal, collected in one buffer that the
// session flushes before every pause, every wait for a key and at exit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zelto::host {

class Output {
 public:
  // Receives the encoded bytes at each flush.
  using Sink = std::function<void(std::string_view)>;

  // utf8: the terminal takes UTF-8, so code page 437 text is converted;
  // otherwise the board's bytes go out as they are.
  Output(bool utf8, Sink sink) : utf8_(utf8), sink_(std::move(sink)) {}

  // CSI row;col H, a column or row below 1 counting as 1.
  void GotoXY(int column, int row);
  // A PC text attribute (foreground bits 0-3, background 4-6, blink 7) as SGR.
  // Nothing is sent when the attribute is already in force.
  void SetColour(uint8_t attribute);
  // CSI K.
  void ClearEol();
  // One character of the board's set; 8 moves the cursor left.
  void PutChar(uint8_t ch);
  // Text from outside the plug-in (an entry's field): a control code in it
  // shows as its PC glyph, so it cannot move the cursor or start a terminal
  // sequence.
  void Untrusted(std::string_view text);
  // A screen file's bytes: escape sequences pass, characters are converted.
  // Afterwards the colour in force is whatever the file left.
  void ScreenBytes(std::string_view bytes);
  // Bytes sent exactly as given (terminal resets).
  void Raw(std::string_view bytes) { buffer_ += bytes; }

  // Hands what is buffered to the sink. Also done on its own once the buffer
  // grows large.
  void Flush();
  // The bytes not flushed yet.
  const std::string& pending() const { return buffer_; }

 private:
  void Character(uint8_t ch);
  void Grown();

  bool utf8_;
  Sink sink_;
  std::string buffer_;
  int colour_ = -1;  // the attribute in force, -1 when unknown
};

}  // namespace zelto::host
