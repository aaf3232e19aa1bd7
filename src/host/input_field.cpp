#include "host/input_field.h"

#include <cstring>

#include "host/session.h"

namespace zelto::host {
namespace {

bool IsEnter(const Keypress& key) { return key.chars == "\r"; }

bool IsEsc(const Keypress& key) { return key.chars == "\x1b"; }

bool IsErase(const Keypress& key) { return key.chars == "\b" || key.chars == "\x7f" || key.code == kKeyDelete; }

bool IsPrintable(unsigned char ch) { return ch >= 0x20 && ch != 0x7F; }

}  // namespace

LineEditor::LineEditor(int max_length, std::string_view text, Output& out) : LineEditor(max_length) {
  text_ = text.substr(0, static_cast<size_t>(max_length_));
  out.Untrusted(text_);
}

bool LineEditor::Apply(const Keypress& key, Output& out) {
  if (IsEnter(key)) return true;
  if (IsErase(key)) {
    if (!text_.empty()) {
      text_.pop_back();
      out.PutChar('\b');
      out.PutChar(' ');
      out.PutChar('\b');
    }
  } else if (key.chars.size() == 1 && IsPrintable(static_cast<unsigned char>(key.chars[0])) &&
             text_.size() < static_cast<size_t>(max_length_)) {
    text_ += key.chars[0];
    out.PutChar(static_cast<uint8_t>(key.chars[0]));
  }
  return false;
}

int16_t RunInputField(Session& session, char* buffer, int16_t max_length, int16_t mode) {
  const bool esc_gives_up = (mode & kInputEscGivesUp) != 0;
  const size_t room = max_length > 0 ? static_cast<size_t>(max_length) : 0;
  LineEditor editor = (mode & kInputFromBuffer) != 0 && buffer != nullptr
                          ? LineEditor(max_length, std::string_view(buffer, strnlen(buffer, room)), session.out())
                          : LineEditor(max_length);
  for (;;) {
    const Keypress key = session.WaitKeypress();
    if (esc_gives_up && IsEsc(key)) {
      if (buffer != nullptr) buffer[0] = '\0';
      return -1;
    }
    if (editor.Apply(key, session.out())) break;
  }
  if (buffer != nullptr) {
    std::memcpy(buffer, editor.text().data(), editor.text().size());
    buffer[editor.text().size()] = '\0';
  }
  return static_cast<int16_t>(editor.text().size());
}

int16_t RunHostFunction(Session& session, int16_t fn) {
  constexpr int16_t kWaitForEnter = 60;
  if (fn != kWaitForEnter) return -1;
  while (session.WaitKeypress().chars != "\r") {
  }
  return 0;
}

}  // namespace zelto::host
