#include "host/door/door_channel.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>


namespace zelto::host {

namespace {

// Turns off Nagle's delay on a TCP socket; anything else is left as it is.
void SendAtOnce(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

// ---------------------------------------------------------------------------
// Socket
// ---------------------------------------------------------------------------

SocketChannel::SocketChannel(int fd) : FdChannel(fd, fd) { SendAtOnce(fd); }

ReadResult SocketChannel::Read(std::string& out) {
  const ReadResult result = FdChannel::Read(out);
  // The kernel leaves quick acknowledgement on its own after a while.
  int on = 1;
  ::setsockopt(InputFd(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  return result;
}

// ---------------------------------------------------------------------------
// Telnet
// ---------------------------------------------------------------------------

TelnetChannel::TelnetChannel(std::unique_ptr<Channel> wire)
    : wire_(std::move(wire)), filter_([this](const char* data, size_t n) { pending_.append(data, n); }) {
  filter_.Start();
  SendPending();
}

void TelnetChannel::SendPending() {
  if (pending_.empty()) return;
  if (wire_ok_ && !wire_->Write(pending_)) wire_ok_ = false;
  pending_.clear();
}

ReadResult TelnetChannel::Read(std::string& out) {
  if (!wire_ok_) return ReadResult::kClosed;
  from_wire_.clear();
  ReadResult result = wire_->Read(from_wire_);
  if (result != ReadResult::kData) return result;
  const size_t before = out.size();
  const bool intact = filter_.FromWire(from_wire_.data(), from_wire_.size(), out);
  SendPending();  // answers to the client's negotiation
  if (!intact || !wire_ok_) return ReadResult::kClosed;
  return out.size() > before ? ReadResult::kData : ReadResult::kNothing;
}

bool TelnetChannel::Write(std::string_view data) {
  filter_.ToWire(data.data(), data.size());
  SendPending();
  return wire_ok_;
}

// ---------------------------------------------------------------------------
// Choosing the line
// ---------------------------------------------------------------------------

std::optional<std::string> CheckSocket(int fd) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) return "handle " + std::to_string(fd) + " is not open";
  if (!S_ISSOCK(info.st_mode)) return "handle " + std::to_string(fd) + " is not a socket";
  return std::nullopt;
}

std::unique_ptr<Channel> OpenCallerLine(const CallerLine& line) {
  switch (line.kind) {
    case LineKind::kSocket:
      return std::make_unique<TelnetChannel>(std::make_unique<SocketChannel>(line.socket_fd));
    case LineKind::kStdioTelnet:
      SendAtOnce(STDOUT_FILENO);  // a socket under inetd or systemd
      return std::make_unique<TelnetChannel>(std::make_unique<StdioChannel>());
    case LineKind::kStdio:
      break;
  }
  return std::make_unique<StdioChannel>();
}

}  // namespace zelto::host
