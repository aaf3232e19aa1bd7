// The key decoder: turns the bytes a caller's terminal sends into keypresses.
//
// A keypress is either characters for the plug-in's poll, or a PC key code
// (scan code times 256) for its extended-key hook. The sequences of the
// extended keys that common terminals send (xterm, PuTTY, SyncTERM, rxvt, the
// Linux console, VT52) are in one table; Esc and a letter or digit together
// are Alt and that key; a lone Esc is the character Esc. A key with a
// modifier held (ESC [ 1 ; 5 A) is the key without it. The cursor keys'
// ESC [ A to D pass through as the characters they are, as one keypress,
// since the plug-in decodes them itself. Any other complete control sequence
// is dropped whole, so none of its bytes can act as a key; one longer than
// any key's is dropped as its bytes come, never held.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>

namespace zelto::host {

struct Keypress {
  std::string chars;  // characters for the poll, in order; empty for a coded key
  int16_t code = 0;   // PC key code for the hook; 0 for characters

  bool operator==(const Keypress&) const = default;
};

// PC key codes the host produces.
inline constexpr int16_t kKeyDelete = 0x5300;

class KeyDecoder {
 public:
  // Typed characters beyond ASCII that arrive as UTF-8 (from a UTF-8
  // terminal, in either output mode: behind a BBS that converts the door's
  // CP437 output, the caller's terminal is still UTF-8) are mapped to the
  // board's code page 437, and a character it lacks is dropped. Bytes that
  // do not form UTF-8 are the board's own characters, as a CP437 terminal
  // sends them.
  //
  // CR, and CR LF as one, are Enter on every line. A lone LF is Enter only
  // where lines end in it (lone_lf_is_enter: a pipe or a file); from a
  // terminal or a caller's line it is Ctrl-J, a key of its own.
  explicit KeyDecoder(bool lone_lf_is_enter = true) : lone_lf_is_enter_(lone_lf_is_enter) {}

  // Decodes bytes that arrived together. A sequence cut off at the end, a
  // lone Esc among them, is held until more bytes come or Expire is called,
  // so the keys do not depend on how the bytes were split across reads.
  void Feed(std::string_view bytes);

  // True while the start of a sequence is held.
  bool Holding() const { return !held_.empty(); }

  // No more bytes came in time: decodes what is held as it stands.
  void Expire();

  // The next decoded keypress, if any.
  bool Next(Keypress& key);
  bool HasKey() const { return !keys_.empty(); }
  size_t KeyCount() const { return keys_.size(); }
  // Drops the newest keys beyond the first `most`.
  void KeepAtMost(size_t most) {
    if (keys_.size() > most) keys_.resize(most);
  }

 private:
  void Decode(bool at_end_for_good);
  // Decode one keypress from the front of in, the bytes held (DecodeEscape:
  // one that starts with Esc); return the bytes used, or 0 when more bytes
  // are needed.
  size_t DecodeOne(std::string_view in, bool final);
  size_t DecodeEscape(std::string_view in, bool final);
  void Emit(Keypress key);

  bool lone_lf_is_enter_;
  bool last_was_cr_ = false;  // the last byte used was CR
  bool discarding_ = false;   // inside a sequence too long for a key
  std::string held_;
  std::deque<Keypress> keys_;
};

}  // namespace zelto::host
