#include "host/door/door_channel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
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

std::optional<ScreenSize> TelnetChannel::Size() const {
  const auto size = filter_.window_size();
  if (!size) return std::nullopt;
  return ScreenSize{size->columns, size->rows};
}

bool TelnetChannel::Write(std::string_view data) {
  filter_.ToWire(data.data(), data.size());
  SendPending();
  return wire_ok_;
}

// ---------------------------------------------------------------------------
// Choosing the line
// ---------------------------------------------------------------------------

namespace {

// Connects fd (non-blocking) to addr within timeout; 0, or the errno.
int ConnectWithin(int fd, const addrinfo& addr, std::chrono::milliseconds timeout) {
  if (::connect(fd, addr.ai_addr, addr.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd wait{fd, POLLOUT, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

}  // namespace

std::variant<int, std::string> ConnectTo(std::string_view address, std::chrono::milliseconds timeout) {
  const std::string shown(address);
  const std::optional<HostPort> target = SplitHostPort(address);
  if (!target) return "'" + shown + "' is not HOST:PORT";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int error = ::getaddrinfo(target->host.c_str(), std::to_string(target->port).c_str(), &hints, &found); error != 0)
    return shown + ": " + ::gai_strerror(error);
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
  int error = EADDRNOTAVAIL;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    error = ConnectWithin(fd, *at, timeout);
    if (error == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    ::close(fd);
  }
  return shown + ": " + std::strerror(error);
}

std::optional<std::string> CheckSocket(int fd) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) return "handle " + std::to_string(fd) + " is not open";
  if (!S_ISSOCK(info.st_mode)) return "handle " + std::to_string(fd) + " is not a socket";
  return std::nullopt;
}

namespace {

// addr:port, an IPv6 address in brackets and an IPv4-mapped one as IPv4.
std::string AddressText(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = "";
  if (peer.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in.sin_port));
  }
  if (peer.ss_family != AF_INET6) return "";
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
  if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
    ::inet_ntop(AF_INET, &in6.sin6_addr.s6_addr[12], text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in6.sin6_port));
  }
  ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6.sin6_port));
}

// The far end of a TCP socket; empty for anything else.
std::string PeerOf(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "";
  return AddressText(peer);
}

// The client of SSH_CONNECTION, if the text starts with an address and a port.
std::string SshClient(const char* ssh_connection) {
  if (ssh_connection == nullptr) return "";
  std::istringstream words(ssh_connection);
  std::string address, port;
  words >> address >> port;
  sockaddr_storage client{};
  auto& in = reinterpret_cast<sockaddr_in&>(client);
  auto& in6 = reinterpret_cast<sockaddr_in6&>(client);
  const std::optional<HostPort> number = SplitHostPort("x:" + port);
  if (!number) return "";
  if (::inet_pton(AF_INET, address.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    in.sin_port = htons(number->port);
  } else if (::inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr) == 1) {
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(number->port);
  } else {
    return "";
  }
  return AddressText(client);
}

}  // namespace

std::string CallerAddress(const CallerLine& line, const char* ssh_connection, int in_fd) {
  switch (line.kind) {
    case LineKind::kSocket:
    case LineKind::kRawSocket:
      return PeerOf(line.socket_fd);
    case LineKind::kConnect:
      return "";
    case LineKind::kStdio:
    case LineKind::kStdioTelnet:
      break;
  }
  const std::string peer = PeerOf(in_fd);
  return peer.empty() ? SshClient(ssh_connection) : peer;
}

std::unique_ptr<Channel> OpenCallerLine(const CallerLine& line) {
  switch (line.kind) {
    case LineKind::kSocket:
      return std::make_unique<TelnetChannel>(std::make_unique<SocketChannel>(line.socket_fd));
    case LineKind::kRawSocket:
      return std::make_unique<SocketChannel>(line.socket_fd);
    case LineKind::kConnect:  // connected by now: see ConnectTo
      break;
    case LineKind::kStdioTelnet:
      SendAtOnce(STDOUT_FILENO);  // a socket under inetd or systemd
      return std::make_unique<TelnetChannel>(std::make_unique<StdioChannel>());
    case LineKind::kStdio:
      break;
  }
  return std::make_unique<StdioChannel>();
}

}  // namespace zelto::host
