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
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

// As a far board's client: it may echo and suppress go-ahead; we tell our
// terminal type and window size.
const telnet_telopt_t kClientOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

// Telnet's command bytes and the longest subnegotiation followed (beyond it,
// the byte is dropped and the stream read as plain data, as libtelnet does).
enum : unsigned char { kIac = 255, kSb = 250, kSe = 240, kWill = 251, kWont = 252, kDo = 253, kDont = 254 };
constexpr size_t kLongestSubnegotiation = 16384;
constexpr size_t kLongestTerminalType = 40;

bool TerminalTypeByte(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
         b == '.' || b == '/' || b == '+';
}

}  // namespace

TelnetFilter::TelnetFilter(Sink to_wire, Role role)
    : role_(role),
      to_wire_(std::move(to_wire)),
      telnet_(telnet_init(role == Role::kClient ? kClientOptions : kOptions, &TelnetFilter::OnEvent, 0, this),
              &telnet_free) {
  if (!telnet_) throw std::bad_alloc();
}

TelnetFilter::~TelnetFilter() = default;

void TelnetFilter::Start() {
  telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_NAWS);
  telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_TTYPE);
}

void TelnetFilter::SetTerminal(const std::string& type) {
  if (type.empty() || type.size() > kLongestTerminalType) return;
  for (char c : type)
    if (!TerminalTypeByte(static_cast<unsigned char>(c))) return;
  our_terminal_ = type;
}

void TelnetFilter::SetWindowSize(WindowSize size) {
  if (size.columns == 0 || size.rows == 0) return;
  const bool changed = size.columns != our_size_.columns || size.rows != our_size_.rows;
  our_size_ = size;
  if (changed && sizes_wanted_) SendWindowSize();
}

void TelnetFilter::SendWindowSize() {
  if (our_size_.columns == 0 || our_size_.rows == 0) return;
  const char size[4] = {static_cast<char>(our_size_.columns >> 8), static_cast<char>(our_size_.columns & 0xFF),
                        static_cast<char>(our_size_.rows >> 8), static_cast<char>(our_size_.rows & 0xFF)};
  telnet_subnegotiation(telnet_.get(), TELNET_TELOPT_NAWS, size, sizeof size);
}

bool TelnetFilter::FromWire(const char* data, size_t n, std::string& app_out) {
  if (broken_) return false;
  app_out_ = &app_out;
  scratch_.clear();
  for (size_t i = 0; i < n; ++i) Frame(static_cast<unsigned char>(data[i]));
  if (!scratch_.empty()) telnet_recv(telnet_.get(), scratch_.data(), scratch_.size());
  app_out_ = nullptr;
  return !broken_;
}

void TelnetFilter::Frame(unsigned char byte) {
  switch (framing_) {
    case Framing::kData:
      // An IAC is held until its command byte shows whether it opens a
      // subnegotiation, which libtelnet never sees.
      if (byte == kIac) framing_ = Framing::kCommand;
      else scratch_.push_back(static_cast<char>(byte));
      return;
    case Framing::kCommand:
      if (byte == kSb) {
        framing_ = Framing::kSubOption;
        return;
      }
      scratch_.push_back(static_cast<char>(kIac));
      scratch_.push_back(static_cast<char>(byte));
      if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
        framing_ = Framing::kNegotiation;
        negotiation_ = byte;
      } else {
        framing_ = Framing::kData;  // IAC IAC, or a command of its own
      }
      return;
    case Framing::kNegotiation:
      scratch_.push_back(static_cast<char>(byte));
      framing_ = Framing::kData;
      // libtelnet reports no event when the client refuses what we asked.
      if (negotiation_ == kWont && byte == TELNET_TELOPT_NAWS && !window_size_) window_size_refused_ = true;
      if (negotiation_ == kWont && byte == TELNET_TELOPT_TTYPE) terminal_type_told_ = true;
      return;
    case Framing::kSubOption:
      framing_ = Framing::kSubData;
      sub_option_ = byte;
      sub_bytes_ = 0;
      return;
    case Framing::kSubData:
      if (byte == kIac) framing_ = Framing::kSubCommand;
      else SubByte(byte);
      return;
    case Framing::kSubCommand:
      if (byte == kSe) {
        framing_ = Framing::kData;
        EndSubnegotiation();
      } else if (byte == kIac) {
        framing_ = Framing::kSubData;
        SubByte(byte);
      } else {
        // A subnegotiation broken off by another command: what it held is
        // dropped and the byte is taken as that command.
        framing_ = Framing::kCommand;
        Frame(byte);
      }
      return;
  }
}

void TelnetFilter::SubByte(unsigned char byte) {
  if (sub_bytes_ == kLongestSubnegotiation) {
    // Beyond any sane length the subnegotiation is given up and the stream
    // read as data again, so a client cannot keep the line deaf.
    framing_ = Framing::kData;
    return;
  }
  if (sub_bytes_ < sizeof sub_data_) sub_data_[sub_bytes_] = byte;
  ++sub_bytes_;
}

void TelnetFilter::EndSubnegotiation() {
  if (role_ == Role::kClient) {
    // TERMINAL-TYPE SEND: the far side asks our terminal's name.
    if (sub_option_ == TELNET_TELOPT_TTYPE && sub_bytes_ >= 1 && sub_data_[0] == TELNET_TTYPE_SEND)
      telnet_ttype_is(telnet_.get(), our_terminal_.c_str());
    return;
  }
  // TERMINAL-TYPE IS name: the first one given is kept.
  if (sub_option_ == TELNET_TELOPT_TTYPE && sub_bytes_ >= 1 && sub_data_[0] == TELNET_TTYPE_IS) {
    if (terminal_type_told_) return;
    terminal_type_told_ = true;
    const size_t length = sub_bytes_ - 1;
    if (length == 0 || length > kLongestTerminalType) return;
    for (size_t i = 1; i <= length; ++i)
      if (!TerminalTypeByte(sub_data_[i])) return;
    terminal_type_.assign(reinterpret_cast<const char*>(sub_data_ + 1), length);
    return;
  }
  // NAWS: columns and rows, 16 bits each, high byte first. Every other
  // subnegotiation carries nothing for the application.
  if (sub_option_ != TELNET_TELOPT_NAWS || sub_bytes_ != 4) return;
  const WindowSize size{static_cast<uint16_t>(sub_data_[0] << 8 | sub_data_[1]),
                        static_cast<uint16_t>(sub_data_[2] << 8 | sub_data_[3])};
  if (size.columns != 0 && size.rows != 0) window_size_ = size;
  else window_size_refused_ = true;  // the client does not know it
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
      // A far board's lines keep their LF: only the caller's Enter is one key.
      if ((c == '\n' && role_ == Role::kServer) || c == '\0') continue;
    }
    if (c == '\r') after_cr_ = true;
    app_out_->push_back(c);
  }
}

void TelnetFilter::OnEvent(telnet_t* telnet, telnet_event_t* event, void* self_ptr) {
  auto* self = static_cast<TelnetFilter*>(self_ptr);
  switch (event->type) {
    case TELNET_EV_DATA:
      self->AppendKeys(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      self->to_wire_(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_WILL:
      // The client agrees to tell its terminal type: ask for it.
      if (event->neg.telopt == TELNET_TELOPT_TTYPE && self->role_ == Role::kServer) telnet_ttype_send(telnet);
      break;
    case TELNET_EV_DO:
    case TELNET_EV_DONT:
      // libtelnet reports these when our side of an option changes state.
      if (event->neg.telopt == TELNET_TELOPT_BINARY)
        self->binary_out_ = event->type == TELNET_EV_DO;
      // The far side asks for our window size: told now and at each change.
      if (event->neg.telopt == TELNET_TELOPT_NAWS && self->role_ == Role::kClient) {
        self->sizes_wanted_ = event->type == TELNET_EV_DO;
        if (self->sizes_wanted_) self->SendWindowSize();
      }
      break;
    case TELNET_EV_COMPRESS:
      // Never negotiated, and no subnegotiation reaches libtelnet (see
      // Frame): should it begin inflating anyway, the stream is not one to
      // trust.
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
