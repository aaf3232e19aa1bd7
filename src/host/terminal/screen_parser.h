// The screen model's reader: the plain stream's bytes (cursor positions,
// colours, characters, erases, whole screen files) into the picture of the
// caller's screen they want, a token (a character, a control code, a
// sequence) at a time, and for each token whether its bytes must go out as
// they came.
//
// Only what behaves the same on every ANSI-BBS terminal is followed. Anything
// else goes out as it came, and what it may have touched counts as unknown
// until written again: a sequence this does not know, a line feed or a wrap
// at the bottom row (the terminal may scroll), a control code or a character
// after the last column was written (terminals differ on where the cursor
// stands then, and a wider one goes on on the same row), an erase in a colour
// other than the terminal's default (some erase in the colour in force, some
// in their default; known where the terminal is, see SetErasesInColour), a
// character whose width is in doubt, CSI s (a saved cursor on most
// terminals, left and right margins and the cursor homed on others). A mode
// set or reset (bar the cursor's visibility), a scrolling region or another
// character set changes how the terminal takes everything after it: from
// there on the stream goes out exactly as it comes (Lost). At the start
// nothing is known.
//
// Its cases, a row each, are in tests/host/screen_parser_cases.txt.
#pragma once

#include <string>
#include <string_view>

#include "host/terminal/screen_picture.h"

namespace zelto::host::screen {

class Parser {
 public:
  // What the reader tells of each token: the writer's side.
  class Events {
   public:
    // A token was read. pass: its bytes (token()) go out as they are, and
    // effect is what they do to the caller's screen as they reach it;
    // otherwise effect is for the writer to bring about. Told before the
    // wanted picture takes the effect, so it still shows what came before.
    virtual void Token(bool pass, const Effect& effect) = 0;
    // The token being read must go out now as far as it came (a control
    // string, a sequence too long to keep); its later bytes follow by More.
    virtual void Cut() = 0;
    // The next byte of the token being read.
    virtual void More(char b) = 0;

   protected:
    ~Events() = default;
  };

  // utf8: the stream's characters are UTF-8; otherwise one byte is one
  // character of code page 437.
  explicit Parser(bool utf8) : utf8_(utf8) {}

  // Reads one byte of the stream (not once Lost).
  void Byte(unsigned char b, Events& events);

  // The picture the stream so far wants.
  const Picture& picture() const { return want_; }
  // True once the stream goes out as it comes: nothing more is followed.
  bool Lost() const { return lost_; }
  // True while a token is part read; token() holds its bytes so far.
  bool InToken() const { return parse_ != State::kGround; }
  const std::string& token() const { return token_; }
  // The colour in force at the last erase of the whole screen (kUnknown
  // before any).
  Attr screen_erased_in() const { return screen_erased_in_; }

  bool utf8() const { return utf8_; }
  // Whether the caller's terminal is known to erase in the colour in force:
  // then an erase in any colour but a blinking one leaves known blanks.
  void SetErasesInColour(bool on) { erases_in_colour_ = on; }
  bool erases_in_colour() const { return erases_in_colour_; }

 private:
  enum class State : uint8_t { kGround, kEscape, kCsi, kString, kUtf8 };

  // Adds b to the token being read.
  void Extend(unsigned char b, Events& events);
  // A control string (OSC, DCS, ...): it goes out as it comes.
  void StartString(Events& events);
  void Print(char32_t cp, Events& events);
  void Control(unsigned char b, Events& events);
  void Csi(unsigned char final, Events& events);
  // From here on the stream goes out exactly as it comes: something in it
  // (a mode set, another character set) may change how the terminal takes
  // every later byte.
  void GiveUp(Events& events);
  // The token read: told, then applied to the wanted picture.
  void Act(bool pass, const Effect& effect, Events& events);
  void EndToken() { parse_ = State::kGround, token_.clear(), overlong_ = false; }
  Attr ErasedBy(Attr pen) const { return screen::ErasedBy(pen, erases_in_colour_); }

  bool utf8_;
  bool erases_in_colour_ = false;
  Picture want_;
  Attr screen_erased_in_ = kUnknown;
  bool lost_ = false;
  State parse_ = State::kGround;
  std::string token_;      // the bytes of the sequence or character being read
  bool overlong_ = false;  // the token ran beyond the longest kept
  int utf8_left_ = 0;      // continuation bytes still to come
  char32_t code_ = 0;
};

}  // namespace zelto::host::screen
