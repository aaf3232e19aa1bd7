// The one-line input field and the host's functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "call_table/host_services.h"
#include "host/terminal/keys.h"
#include "host/terminal/output.h"

namespace zelto::host {

class Session;

// The editor behind the input field: printable characters only (control
// codes never reach the text), at most max_length of them, Backspace (8 or
// 127) and Delete erase the last one, Enter ends. Echoes to out.
class LineEditor {
 public:
  explicit LineEditor(int max_length) : max_length_(max_length < 0 ? 0 : max_length) {}
  // Starts from text (at most max_length bytes of it, kept as they are),
  // shown on out with the cursor after it.
  LineEditor(int max_length, std::string_view text, Output& out);
  // Applies one keypress; true when it was Enter.
  bool Apply(const Keypress& key, Output& out);
  const std::string& text() const { return text_; }

 private:
  int max_length_;
  std::string text_;
};

// Runs the input field at the cursor until Enter; stores the text,
// zero-terminated, in buffer (max_length + 1 bytes). Returns its length.
// mode adds up the call table's kInputEscGivesUp (a lone Esc ends it too,
// storing the empty text, and gives -1) and kInputFromBuffer (it starts
// from the text in buffer).
int16_t RunInputField(Session& session, char* buffer, int16_t max_length, int16_t mode = 0);

// Host function number fn. Function 60 waits until the caller presses Enter
// and prints nothing; it gives 0. Any other number does nothing and gives -1.
int16_t RunHostFunction(Session& session, int16_t fn);

}  // namespace zelto::host
