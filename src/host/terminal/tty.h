// Raw mode on a local terminal: every byte reaches the host as typed (no line
// editing, no echo, no signal keys, no flow control), and output goes out as
// sent. Keys typed before the switch are kept for the host to read. The
// terminal's own mode comes back when the object goes away, and also when the
// process dies of a fatal signal; what is left unread then is discarded, so
// keys meant for the door never reach the shell.
#pragma once

#include <memory>

namespace zelto::host {

class RawTerminal {
 public:
  // Puts fd in raw mode; null when fd is not a terminal (nothing changed).
  static std::unique_ptr<RawTerminal> Enter(int fd);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  RawTerminal() = default;
};

}  // namespace zelto::host
