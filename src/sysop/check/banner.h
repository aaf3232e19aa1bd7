// What a board says when it answers: the first printable line of the bytes it
// sends, taken from the stream as it arrives, with no socket of its own so
// that it is tested byte by byte.
//
//   telnet  commands and option negotiation are parsed out by libtelnet and
//           every option is refused (the answers are handed back as bytes to
//           send), so a board that waits for its negotiation to settle goes
//           on to its banner;
//   ssh     the board's "SSH-" version line is its banner; lines before it
//           (allowed by the protocol) are passed over;
//   rlogin  the zero byte that accepts the connection is passed over.
//
// Then, for all three: terminal escape sequences (ESC [ ... final, ESC ] ...
// BEL or ST, ESC and one byte) and control codes are removed, CR and LF end
// a line, and the first line with anything but blanks in it, trimmed, is the
// banner. A line is cut at 79 bytes. The banner is returned as UTF-8: kept as
// it is when it is valid UTF-8, else read as CP437, the character set of most
// boards.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "board/address.h"

struct telnet_t;
union telnet_event_t;

namespace zelto::sysop {

using board::Protocol;

// The longest banner kept, in bytes as the board sent them.
inline constexpr size_t kBannerMax = 79;

class BannerReader {
 public:
  // protocol is kTelnet, kSsh or kRlogin (a modem's is read as plain text).
  explicit BannerReader(Protocol protocol);
  ~BannerReader();
  BannerReader(const BannerReader&) = delete;
  BannerReader& operator=(const BannerReader&) = delete;

  // Reads n bytes from the board. Once the banner is complete the rest is
  // ignored (a telnet stream is still parsed, so negotiation is answered).
  void Feed(const char* data, size_t n);

  // True once a whole printable line has arrived (or one cut at 79 bytes).
  bool Complete() const { return complete_; }

  // The banner as UTF-8: the complete line, or, before that, the printable
  // part of the line so far (what a board that never ends its line said).
  std::string Banner() const;

  // Bytes to send back to the board (telnet refusals), taken and cleared.
  std::string TakeReply();

 private:
  static void OnTelnetEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Text(const char* data, size_t n);
  void TextByte(unsigned char c);
  void EndLine();

  enum class Escape { kNone, kEsc, kCsi, kString, kStringEsc };

  Protocol protocol_;
  telnet_t* telnet_ = nullptr;
  // Where the bytes stand in telnet's commands, across reads (see Feed).
  enum class Command { kData, kIac, kOption, kSb, kSbData, kSbIac } command_ = Command::kData;
  unsigned char verb_ = 0;  // kOption: WILL, WONT, DO or DONT
  void CommandByte(unsigned char c, std::string& out);
  std::string reply_;
  bool zero_seen_ = false;  // rlogin: the accepting zero byte has come
  Escape escape_ = Escape::kNone;
  size_t escape_length_ = 0;
  std::string line_;     // the printable bytes of the line so far
  std::string raw_line_;  // ssh: the line as sent, to find "SSH-"
  bool cut_ = false;  // the line reached 79 bytes and was ended there
  bool complete_ = false;
};

}  // namespace zelto::sysop
