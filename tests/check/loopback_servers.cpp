#include "check/loopback_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

namespace zelto::sysop::testing {
namespace {

using Clock = std::chrono::steady_clock;

int ListenOnLoopback(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 512) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("listen on loopback");
  port = ntohs(address.sin_port);
  return fd;
}

struct Connection {
  int fd;
  size_t listener;
  size_t step = 0;
  size_t received = 0;
  Clock::time_point resume{};  // a pause runs until then
};

}  // namespace

std::vector<Step> Trickle(const std::string& text, int pause) {
  std::vector<Step> steps;
  for (char c : text) {
    steps.push_back(Send(std::string(1, c)));
    steps.push_back(Pause(pause));
  }
  return steps;
}

LoopbackServers::LoopbackServers(std::vector<Script> scripts) : listeners_(scripts.size()) {
  for (size_t i = 0; i < scripts.size(); ++i) {
    listeners_[i].fd = ListenOnLoopback(listeners_[i].port);
    listeners_[i].script = std::move(scripts[i]);
  }
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
  thread_ = std::thread([this] { Loop(); });
}

LoopbackServers::~LoopbackServers() {
  (void)::write(wake_[1], "x", 1);
  thread_.join();
  for (Listener& listener : listeners_) ::close(listener.fd);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string LoopbackServers::received(size_t listener) const {
  std::lock_guard lock(mutex_);
  return listeners_[listener].received;
}

size_t LoopbackServers::peak_open() const {
  std::lock_guard lock(mutex_);
  return peak_open_;
}

size_t LoopbackServers::accepted(size_t listener) const {
  std::lock_guard lock(mutex_);
  return listeners_[listener].accepted;
}

void LoopbackServers::Loop() {
  std::vector<Connection> connections;
  for (;;) {
    // Play each connection's script as far as it goes without waiting.
    const auto now = Clock::now();
    int wait_ms = 1000;
    for (Connection& c : connections) {
      const Script& script = listeners_[c.listener].script;
      while (c.fd >= 0 && c.step < script.size()) {
        const Step& step = script[c.step];
        if (step.kind == Step::kPause) {
          if (c.resume == Clock::time_point{}) c.resume = now + std::chrono::milliseconds(step.count);
          if (now < c.resume) {
            wait_ms = std::min<int>(wait_ms, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                  c.resume - now).count()) + 1);
            break;
          }
          c.resume = {};
        } else if (step.kind == Step::kExpect) {
          if (c.received < static_cast<size_t>(step.count)) break;
        } else if (step.kind == Step::kSend) {
          (void)::send(c.fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
        } else {
          if (step.kind == Step::kReset) {
            linger abort{1, 0};
            ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
          }
          ::close(c.fd);
          c.fd = -1;
          break;
        }
        ++c.step;
      }
    }
    std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });

    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    for (const Listener& listener : listeners_) fds.push_back({listener.fd, POLLIN, 0});
    for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), wait_ms) < 0) continue;
    if (fds[0].revents != 0) break;
    // Hang-ups first, so that a client's next connection never counts
    // alongside the one it has just closed.
    for (size_t k = 0; k + 1 + listeners_.size() < fds.size(); ++k) {
      const pollfd& p = fds[1 + listeners_.size() + k];
      if (p.revents == 0) continue;
      Connection& c = connections[k];
      char buffer[4096];
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        if (n < 0 && errno == EAGAIN) continue;
        ::close(c.fd);
        c.fd = -1;
        continue;
      }
      c.received += static_cast<size_t>(n);
      std::lock_guard lock(mutex_);
      listeners_[c.listener].received.append(buffer, static_cast<size_t>(n));
    }
    std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
    for (size_t i = 0; i < listeners_.size(); ++i) {
      if (fds[1 + i].revents == 0) continue;
      for (;;) {
        const int fd = ::accept4(listeners_[i].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        connections.push_back({fd, i});
        std::lock_guard lock(mutex_);
        ++listeners_[i].accepted;
        peak_open_ = std::max(peak_open_, connections.size());
      }
    }
  }
  for (Connection& c : connections) ::close(c.fd);
}

uint16_t ClosedPort() {
  uint16_t port = 0;
  const int fd = ListenOnLoopback(port);
  ::close(fd);
  return port;
}

FakeNameServer::FakeNameServer(std::map<std::string, std::string> addresses) : addresses_(std::move(addresses)) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("name server on loopback");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Loop(); });
}

FakeNameServer::~FakeNameServer() {
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  ::close(fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string FakeNameServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> FakeNameServer::asked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return asked_;
}

void FakeNameServer::Loop() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
    unsigned char query[512];
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    const ssize_t n = ::recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 12) continue;
    // The question: labels up to the root, then its type and class.
    std::string name;
    size_t at = 12;
    while (at < static_cast<size_t>(n) && query[at] != 0 && at + 1 + query[at] <= static_cast<size_t>(n)) {
      if (!name.empty()) name += '.';
      for (size_t i = 1; i <= query[at]; ++i) name += static_cast<char>(std::tolower(query[at + i]));
      at += 1 + query[at];
    }
    const size_t question_end = at + 5;
    if (question_end > static_cast<size_t>(n)) continue;
    const int type = query[at + 1] << 8 | query[at + 2];
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(name);
    }
    std::string reply(reinterpret_cast<const char*>(query), question_end);
    reply[2] = static_cast<char>(0x80 | (query[2] & 0x01));  // a response; recursion as asked
    reply[4] = 0, reply[5] = 1;                               // the one question
    for (size_t i = 6; i < 12; ++i) reply[i] = 0;
    const auto known = addresses_.find(name);
    reply[3] = static_cast<char>(0x80 | (known == addresses_.end() ? 3 : 0));  // NXDOMAIN or not
    in_addr ip{};
    if (known != addresses_.end() && type == 1 && ::inet_pton(AF_INET, known->second.c_str(), &ip) == 1) {
      reply[7] = 1;  // one answer: the name (a pointer to the question), A, IN, 60 s, 4 bytes
      reply += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04", 12);
      reply.append(reinterpret_cast<const char*>(&ip), 4);
    }
    ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
  }
}

}  // namespace zelto::sysop::testing
