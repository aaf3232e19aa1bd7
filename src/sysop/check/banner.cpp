#include "sysop/check/banner.h"

#include <libtelnet.h>

#include <new>

#include "board/text.h"

namespace zelto::sysop {
namespace {

// Every option is refused: the check wants the board's first words, nothing
// a session would need.
const telnet_telopt_t kNoOptions[] = {{-1, 0, 0}};

// An escape sequence that runs on past these lengths is given up, so a board
// cannot hide the rest of its stream inside one.
constexpr size_t kControlSequenceMax = 32;
constexpr size_t kStringSequenceMax = 256;

bool HasLetterOrDigit(const std::string& text) {
  for (unsigned char c : text)
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return false;
}

std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The line as UTF-8: as it is when it is UTF-8, also when the 79-byte cut
// fell inside its last character (which is then dropped); else read as
// CP437.
std::string ToUtf8(std::string_view line, bool cut) {
  if (board::IsUtf8(line)) return std::string(line);
  for (size_t drop = 1; cut && drop <= 3 && drop < line.size(); ++drop) {
    const auto lead = static_cast<unsigned char>(line[line.size() - drop]);
    if (lead < 0xC2 || lead > 0xF4) continue;
    const std::string_view whole = line.substr(0, line.size() - drop);
    if (board::IsUtf8(whole)) return TrimBlanks(std::string(whole));
    break;
  }
  return board::FieldToUtf8(line);
}

}  // namespace

BannerReader::BannerReader(Protocol protocol) : protocol_(protocol) {
  if (protocol_ == Protocol::kTelnet) {
    telnet_ = telnet_init(kNoOptions, &BannerReader::OnTelnetEvent, 0, this);
    if (telnet_ == nullptr) throw std::bad_alloc();
  }
}

BannerReader::~BannerReader() {
  if (telnet_ != nullptr) telnet_free(telnet_);
}

void BannerReader::OnTelnetEvent(telnet_t*, telnet_event_t* event, void* self) {
  auto* reader = static_cast<BannerReader*>(self);
  switch (event->type) {
    case TELNET_EV_DATA: reader->Text(event->data.buffer, event->data.size); break;
    case TELNET_EV_SEND: reader->reply_.append(event->data.buffer, event->data.size); break;
    default: break;  // negotiation is answered by libtelnet; the rest is no text
  }
}

void BannerReader::Feed(const char* data, size_t n) {
  if (telnet_ != nullptr) {
    // The telnet library is handed only text and whole negotiations. A
    // board's subnegotiations (and broken ones) never reach it: the check
    // needs none, and the library's handling of them depends on how the
    // bytes were split into reads (it inflates what follows a COMPRESS2
    // that no one asked for, dropping the rest of a read at the first
    // error), which would make the banner depend on the split.
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) CommandByte(static_cast<unsigned char>(data[i]), out);
    if (!out.empty()) telnet_recv(telnet_, out.data(), out.size());
    return;
  }
  if (protocol_ == Protocol::kRlogin && !zero_seen_ && n > 0) {
    zero_seen_ = true;
    if (data[0] == '\0') {
      ++data;
      --n;
    }
  }
  Text(data, n);
}

void BannerReader::CommandByte(unsigned char c, std::string& out) {
  constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;
  switch (command_) {
    case Command::kData:
      if (c == kIac) command_ = Command::kIac;
      else out += static_cast<char>(c);
      return;
    case Command::kIac:
      if (c == kIac) {
        out += "\xff\xff";  // a data byte 255
        command_ = Command::kData;
      } else if (c >= kWill && c <= kDont) {
        verb_ = c;
        command_ = Command::kOption;
      } else {
        command_ = c == kSb ? Command::kSb : Command::kData;  // other commands say nothing
      }
      return;
    case Command::kOption:
      out += static_cast<char>(kIac);
      out += static_cast<char>(verb_);
      out += static_cast<char>(c);
      command_ = Command::kData;
      return;
    case Command::kSb: command_ = Command::kSbData; return;  // the option's number
    case Command::kSbData:
      if (c == kIac) command_ = Command::kSbIac;
      return;
    case Command::kSbIac:
      if (c == kSe) {
        command_ = Command::kData;
      } else if (c == kIac) {
        command_ = Command::kSbData;  // a data byte 255 of the subnegotiation
      } else {
        // No end to the subnegotiation: the byte is a command of its own.
        command_ = Command::kIac;
        CommandByte(c, out);
      }
      return;
  }
}

std::string BannerReader::TakeReply() {
  std::string reply;
  reply.swap(reply_);
  return reply;
}

void BannerReader::Text(const char* data, size_t n) {
  for (size_t i = 0; i < n && !complete_; ++i) TextByte(static_cast<unsigned char>(data[i]));
}

void BannerReader::TextByte(unsigned char c) {
  if (protocol_ == Protocol::kSsh) {
    // The version line carries no escape sequences; only its line end counts.
    if (c == '\r' || c == '\n') {
      EndLine();
    } else if (raw_line_.size() < kBannerMax) {
      raw_line_ += static_cast<char>(c);
      if (c >= 0x20 && c != 0x7F) line_ += static_cast<char>(c);
      if (raw_line_.size() == kBannerMax) {
        cut_ = true;
        EndLine();
      }
    }
    return;
  }
  switch (escape_) {
    case Escape::kNone: break;
    case Escape::kEsc:
      if (c == '[') {
        escape_ = Escape::kCsi;
      } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
        escape_ = Escape::kString;
      } else if (c >= 0x20 && c <= 0x2F) {
        return;  // an intermediate byte: the sequence goes on (ESC ( B)
      } else {
        escape_ = Escape::kNone;
      }
      escape_length_ = 0;
      return;
    case Escape::kCsi:
      if (c >= 0x20 && c <= 0x7E) {
        if (c >= 0x40 || ++escape_length_ > kControlSequenceMax) escape_ = Escape::kNone;
        return;
      }
      escape_ = Escape::kNone;  // a control code breaks the sequence off
      break;
    case Escape::kString:
    case Escape::kStringEsc:
      if (c == 0x07 || (escape_ == Escape::kStringEsc && c == '\\') || ++escape_length_ > kStringSequenceMax)
        escape_ = Escape::kNone;
      else
        escape_ = c == 0x1B ? Escape::kStringEsc : Escape::kString;
      return;
  }
  if (c == 0x1B) {
    escape_ = Escape::kEsc;
  } else if (c == '\r' || c == '\n') {
    EndLine();
  } else if (c == '\t' || c >= 0x20) {
    if (c == 0x7F || (line_.empty() && (c == ' ' || c == '\t'))) return;
    line_ += c == '\t' ? ' ' : static_cast<char>(c);
    if (line_.size() == kBannerMax) {
      cut_ = true;
      EndLine();
    }
  }
}

void BannerReader::EndLine() {
  const bool wanted = protocol_ == Protocol::kSsh ? raw_line_.starts_with("SSH-") : HasLetterOrDigit(line_);
  if (wanted) {
    line_ = TrimBlanks(line_);
    complete_ = true;
    return;
  }
  line_.clear();
  raw_line_.clear();
  cut_ = false;
}

// A UTF-8 line may still carry C1 controls (U+009B is a CSI of its own to
// some terminals): they go too.
std::string BannerReader::Banner() const {
  return TrimBlanks(board::WithoutControls(ToUtf8(TrimBlanks(line_), cut_)));
}

}  // namespace zelto::sysop
