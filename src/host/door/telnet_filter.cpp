#include "host/door/telnet_filter.h"

#include <libtelnet.h>

#include <new>

namespace zelto::host {

namespace {

// What we do ourselves (us) and what we let the client do (him). Anything
// missing here is refused by libtelnet with WONT or DONT.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// Telnet's command bytes and libtelnet's limit on a subnegotiation's length
// (beyond it, libtelnet drops the byte and goes back to plain data).
enum : unsigned char { kIac = 255, kSb = 250, kSe = 240, kWill = 251, kWont = 252, kDo = 253, kDont = 254 };
constexpr size_t kLongestSubnegotiation = 16384;
// An option number nobody has been given: the COMPRESS2 subnegotiation is
// handed to libtelnet as this, and dropped.
constexpr unsigned char kUnusedOption = 254;

}  // namespace

TelnetFilter::TelnetFilter(Sink to_wire)
    : to_wire_(std::move(to_wire)),
      telnet_(telnet_init(kOptions, &TelnetFilter::OnEvent, 0, this), &telnet_free) {
  if (!telnet_) throw std::bad_alloc();
}

TelnetFilter::~TelnetFilter() = default;

void TelnetFilter::Start() {
  telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_SGA);
}

bool TelnetFilter::FromWire(const char* data, size_t n, std::string& app_out) {
  if (broken_) return false;
  app_out_ = &app_out;
  scratch_.resize(n);
  for (size_t i = 0; i < n; ++i) scratch_[i] = static_cast<char>(Frame(static_cast<unsigned char>(data[i])));
  telnet_recv(telnet_.get(), scratch_.data(), n);
  app_out_ = nullptr;
  return !broken_;
}

unsigned char TelnetFilter::Frame(unsigned char byte) {
  switch (framing_) {
    case Framing::kData:
      if (byte == kIac) framing_ = Framing::kCommand;
      return byte;
    case Framing::kCommand:
      if (byte == kSb) framing_ = Framing::kSubOption;
      else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) framing_ = Framing::kNegotiation;
      else framing_ = Framing::kData;  // IAC IAC, or a command of its own
      return byte;
    case Framing::kNegotiation:
      framing_ = Framing::kData;
      return byte;
    case Framing::kSubOption:
      framing_ = Framing::kSubData;
      sub_bytes_ = 0;
      return byte == TELNET_TELOPT_COMPRESS2 ? kUnusedOption : byte;
    case Framing::kSubData:
      if (byte == kIac) {
        framing_ = Framing::kSubCommand;
      } else if (sub_bytes_ == kLongestSubnegotiation) {
        framing_ = Framing::kData;
      } else {
        ++sub_bytes_;
      }
      return byte;
    case Framing::kSubCommand:
      if (byte == kSe) {
        framing_ = Framing::kData;
      } else if (byte == kIac) {
        framing_ = sub_bytes_ == kLongestSubnegotiation ? Framing::kData : Framing::kSubData;
        ++sub_bytes_;
      } else {
        // libtelnet ends the subnegotiation there and takes the byte as a
        // command.
        framing_ = Framing::kCommand;
        return Frame(byte);
      }
      return byte;
  }
  return byte;
}

void TelnetFilter::ToWire(const char* data, size_t n) {
  if (binary_out_) {
    telnet_send(telnet_.get(), data, n);
    return;
  }
  // Send runs up to and including each CR; a CR without its LF gets a NUL.
  static const char kNul = '\0';
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (data[i] != '\r' || (i + 1 < n && data[i + 1] == '\n')) continue;
    telnet_send(telnet_.get(), data + start, i + 1 - start);
    telnet_send(telnet_.get(), &kNul, 1);
    start = i + 1;
  }
  if (start < n) telnet_send(telnet_.get(), data + start, n - start);
}

void TelnetFilter::AppendKeys(const char* data, size_t n) {
  if (app_out_ == nullptr || broken_) return;
  for (size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n' || c == '\0') continue;
    }
    if (c == '\r') after_cr_ = true;
    app_out_->push_back(c);
  }
}

void TelnetFilter::OnEvent(telnet_t*, telnet_event_t* event, void* self_ptr) {
  auto* self = static_cast<TelnetFilter*>(self_ptr);
  switch (event->type) {
    case TELNET_EV_DATA:
      self->AppendKeys(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      self->to_wire_(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_DO:
    case TELNET_EV_DONT:
      // libtelnet reports these when our side of an option changes state.
      if (event->neg.telopt == TELNET_TELOPT_BINARY)
        self->binary_out_ = event->type == TELNET_EV_DO;
      break;
    case TELNET_EV_COMPRESS:
      // Never negotiated, and kept from libtelnet (see Frame): should it
      // begin inflating anyway, the stream is not one to trust.
      if (event->compress.state != 0) self->broken_ = true;
      break;
    case TELNET_EV_ERROR:
      self->broken_ = true;
      break;
    default:
      // Other commands, the client's side of options, subnegotiations and
      // recoverable warnings carry nothing for the application.
      break;
  }
}

}  // namespace zelto::host
