// The key decoder: turns the bytes a caller's terminal sends into keypresses.
//
// A keypress is either characters for the plug-in's poll, or a PC key code
// (scan code times 256) for its extended-key hook. The sequences of the
// extended keys that common terminals send (xterm, PuTTY, SyncTERM, the Linux
// console) are in one table; Esc and a letter or digit together are Alt and
// that key; a lone Esc is the character Esc. A key with a modifier held
// (ESC [ 1 ; 5 A) is the key without it. Everything else, the cursor keys'
// ESC [ A to D and sequences nobody knows among them, passes through as the
// characters it is, but still counts as one keypress.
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
  // utf8: typed characters beyond ASCII arrive as UTF-8 and are mapped to the
  // board's code page 437 (a character it lacks is dropped).
  explicit KeyDecoder(bool utf8) : utf8_(utf8) {}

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

 private:
  void Decode(bool at_end_for_good);
  // Decodes one keypress from the front of held_; returns the bytes used, or
  // 0 when more bytes are needed.
  size_t DecodeOne(bool final);
  void Emit(Keypress key);

  bool utf8_;
  bool last_was_cr_ = false;
  std::string held_;
  std::deque<Keypress> keys_;
};

}  // namespace zelto::host
