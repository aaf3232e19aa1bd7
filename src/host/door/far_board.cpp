#include "host/door/far_board.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "board/address_ranges.h"

namespace zelto::host {
namespace {

using Clock = std::chrono::steady_clock;

struct Service {
  uint16_t port;
  std::string_view name;
};
constexpr Service kServices[] = {
    {25, "smtp"},          {53, "domain"},     {80, "http"},   {110, "pop3"},        {143, "imap"},
    {443, "https"},        {465, "submissions"}, {587, "submission"}, {993, "imaps"}, {995, "pop3s"},
    {3306, "mysql"},       {5432, "postgresql"}, {6379, "redis"}, {11211, "memcached"},
};

// How long one write to the far board may wait for room.
constexpr std::chrono::milliseconds kFarStall{30000};
constexpr size_t kReadChunk = 4096;
// RLogin: the urgent byte that asks for the window size, and the speed told.
constexpr unsigned char kRloginWindowRequest = 0x80;
constexpr std::string_view kRloginSpeed = "/38400";

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 60000));
}

std::string Numeric(const sockaddr* address, uint16_t port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
  }
  ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(port);
}

// One name lookup through c-ares, driven by poll until it ends or the
// deadline passes.
class Lookup {
 public:
  explicit Lookup(const std::string& name_servers) {
    static const int library = ares_library_init(ARES_LIB_INIT_ALL);
    if (library != ARES_SUCCESS) {
      why_ = ares_strerror(library);
      return;
    }
    ares_options options{};
    options.sock_state_cb = &Lookup::OnSocket;
    options.sock_state_cb_data = this;
    options.timeout = 2500;
    options.tries = 2;
    int status = ares_init_options(&channel_, &options, ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
    if (status == ARES_SUCCESS && !name_servers.empty())
      status = ares_set_servers_ports_csv(channel_, name_servers.c_str());
    if (status != ARES_SUCCESS) why_ = ares_strerror(status);
  }
  ~Lookup() {
    if (channel_ != nullptr) ares_destroy(channel_);  // an open lookup is called back, and ignored
    if (result_ != nullptr) ares_freeaddrinfo(result_);
  }
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;

  // The addresses of host; null with why() when there are none.
  const ares_addrinfo* Run(const std::string& host, Clock::time_point deadline) {
    if (!why_.empty()) return nullptr;
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    unsigned char numeric[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, host.c_str(), numeric) == 1) hints.ai_family = AF_INET;
    else if (::inet_pton(AF_INET6, host.c_str(), numeric) == 1) hints.ai_family = AF_INET6;
    if (hints.ai_family != AF_UNSPEC) hints.ai_flags = ARES_AI_NUMERICHOST;
    ares_getaddrinfo(channel_, host.c_str(), nullptr, &hints, &Lookup::OnDone, this);
    while (!done_) {
      if (Clock::now() >= deadline) {
        why_ = "no answer to the name lookup";
        return nullptr;
      }
      std::vector<pollfd> fds;
      for (const auto& [fd, events] : sockets_) fds.push_back({fd, events, 0});
      timeval most{}, wait{};
      const int left = MsLeft(deadline);
      most.tv_sec = left / 1000;
      most.tv_usec = (left % 1000) * 1000;
      const timeval* until = ares_timeout(channel_, &most, &wait);
      const int ms = static_cast<int>(until->tv_sec * 1000 + (until->tv_usec + 999) / 1000);
      const int ready = ::poll(fds.data(), fds.size(), ms);
      if (ready < 0 && errno != EINTR) {
        why_ = std::strerror(errno);
        return nullptr;
      }
      for (const pollfd& p : fds)
        if (p.revents != 0)
          ares_process_fd(channel_, (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0 ? p.fd : ARES_SOCKET_BAD,
                          (p.revents & POLLOUT) != 0 ? p.fd : ARES_SOCKET_BAD);
      ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // its own timeouts
    }
    if (status_ != ARES_SUCCESS || result_ == nullptr || result_->nodes == nullptr) {
      why_ = status_ == ARES_ETIMEOUT ? "the name servers did not answer" : ares_strerror(status_);
      return nullptr;
    }
    return result_;
  }
  const std::string& why() const { return why_; }

 private:
  static void OnDone(void* self, int status, int /*timeouts*/, ares_addrinfo* result) {
    auto* lookup = static_cast<Lookup*>(self);
    if (lookup->done_ || status == ARES_EDESTRUCTION) {
      if (result != nullptr) ares_freeaddrinfo(result);
      return;
    }
    lookup->done_ = true;
    lookup->status_ = status;
    lookup->result_ = result;
  }
  static void OnSocket(void* self, ares_socket_t fd, int readable, int writable) {
    auto* lookup = static_cast<Lookup*>(self);
    if (!readable && !writable) lookup->sockets_.erase(fd);
    else lookup->sockets_[fd] = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
  }

  ares_channel channel_ = nullptr;
  std::map<ares_socket_t, short> sockets_;
  bool done_ = false;
  int status_ = ARES_SUCCESS;
  ares_addrinfo* result_ = nullptr;
  std::string why_;
};

// Connects to one address before the deadline: the socket, or -1 with errno.
int ConnectTo(const sockaddr_storage& address, socklen_t length, Clock::time_point deadline) {
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
  if (errno != EINPROGRESS) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, MsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    int error = ready == 0 ? ETIMEDOUT : 0;
    if (ready < 0) error = errno;
    socklen_t size = sizeof error;
    if (ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error == 0) return fd;
    ::close(fd);
    errno = error;
    return -1;
  }
}

}  // namespace

std::optional<std::string_view> ServiceOnPort(uint16_t port) {
  for (const Service& service : kServices)
    if (service.port == port) return service.name;
  return std::nullopt;
}

Dialled Dial(const std::string& host, uint16_t port, bool allow_private, std::chrono::milliseconds timeout,
             const std::string& name_servers) {
  const Clock::time_point deadline = Clock::now() + timeout;
  Dialled dialled;
  Lookup lookup(name_servers);
  const ares_addrinfo* addresses = lookup.Run(host, deadline);
  if (addresses == nullptr) {
    dialled.why = lookup.why();
    return dialled;
  }
  bool passed_private = false;
  std::string why = "no address to connect to";
  for (const ares_addrinfo_node* node = addresses->nodes; node != nullptr; node = node->ai_next) {
    if ((node->ai_family != AF_INET && node->ai_family != AF_INET6) || node->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    // The address is judged as it was looked up, and the connect goes to
    // this very address: no second lookup can turn it into another.
    if (!allow_private && board::IsPrivateAddress(node->ai_addr)) {
      passed_private = true;
      continue;
    }
    sockaddr_storage address{};
    std::memcpy(&address, node->ai_addr, node->ai_addrlen);
    if (node->ai_family == AF_INET) reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
    else reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
    const std::string numeric = Numeric(node->ai_addr, port);
    const int fd = ConnectTo(address, static_cast<socklen_t>(node->ai_addrlen), deadline);
    if (fd >= 0) {
      dialled.result = Dialled::Result::kConnected;
      dialled.fd = fd;
      dialled.address = numeric;
      return dialled;
    }
    why = errno == ETIMEDOUT ? "no answer to the connect" : std::strerror(errno);
    dialled.address = numeric;
    if (Clock::now() >= deadline) break;
  }
  if (passed_private && dialled.address.empty()) {
    dialled.result = Dialled::Result::kPrivate;
    dialled.why = "a private address";
    return dialled;
  }
  dialled.why = why;
  return dialled;
}

// ---------------------------------------------------------------------------
// The far board's line
// ---------------------------------------------------------------------------

FarLine::FarLine(int fd, board::Protocol protocol, const std::string& terminal, std::optional<ScreenSize> size)
    : fd_(fd), protocol_(protocol), size_(size) {
  const std::string type = terminal.empty() ? "ansi" : terminal;
  if (protocol_ == board::Protocol::kRlogin) {
    // Empty user names on both sides: the board shows its own login, and
    // learns nothing of the caller but the terminal.
    std::string opening(3, '\0');
    opening += type.substr(0, 40);
    opening += kRloginSpeed;
    opening.push_back('\0');
    Send(opening);
    return;
  }
  telnet_.emplace([this](const char* data, size_t n) { Send({data, n}); }, TelnetFilter::Role::kClient);
  telnet_->SetTerminal(type);
  if (size_) telnet_->SetWindowSize({static_cast<uint16_t>(size_->columns), static_cast<uint16_t>(size_->rows)});
}

FarLine::~FarLine() { ::close(fd_); }

ReadResult FarLine::Read(std::string& to_caller) {
  if (broken_) return ReadResult::kClosed;
  char buffer[kReadChunk];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return ReadResult::kNothing;
  if (n <= 0) return ReadResult::kClosed;
  const size_t before = to_caller.size();
  if (telnet_) {
    if (!telnet_->FromWire(buffer, static_cast<size_t>(n), to_caller)) return ReadResult::kClosed;
  } else {
    size_t start = 0;
    if (!rlogin_started_) {
      rlogin_started_ = true;
      if (buffer[0] == '\0') start = 1;  // the board's zero: the opening was taken
    }
    to_caller.append(buffer + start, static_cast<size_t>(n) - start);
  }
  if (broken_) return ReadResult::kClosed;
  return to_caller.size() > before ? ReadResult::kData : ReadResult::kNothing;
}

void FarLine::ReadUrgent() {
  unsigned char byte = 0;
  if (::recv(fd_, &byte, 1, MSG_OOB | MSG_DONTWAIT) != 1) return;
  if (protocol_ == board::Protocol::kRlogin && (byte & kRloginWindowRequest) != 0) {
    rlogin_sizes_ = true;
    SendRloginSize();
  }
}

bool FarLine::Write(std::string_view bytes) {
  if (telnet_) telnet_->ToWire(bytes.data(), bytes.size());
  else Send(bytes);
  return !broken_;
}

void FarLine::Resized(ScreenSize size) {
  size_ = size;
  if (telnet_) telnet_->SetWindowSize({static_cast<uint16_t>(size.columns), static_cast<uint16_t>(size.rows)});
  else if (rlogin_sizes_) SendRloginSize();
}

void FarLine::SendRloginSize() {
  if (!size_) return;
  // The window-size message: two 0xFF, "ss", then rows, columns and the
  // pixel sizes (unknown: 0), 16 bits each, high byte first.
  const auto put = [](std::string& out, int value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
  };
  std::string message = "\xff\xffss";
  put(message, size_->rows);
  put(message, size_->columns);
  put(message, 0);
  put(message, 0);
  Send(message);
}

bool FarLine::Send(std::string_view bytes) {
  while (!bytes.empty() && !broken_) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(kFarStall.count())) > 0) continue;
    }
    broken_ = true;  // gone, or it took nothing for as long as a caller is given
  }
  return !broken_;
}

}  // namespace zelto::host
