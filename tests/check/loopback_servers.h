// Boards for the check to try, on loopback: each listener plays a script to
// every connection it accepts (send these bytes, pause, wait for the
// client's bytes, hang up, reset), all from one thread of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelto::sysop::testing {

struct Step {
  enum Kind { kSend, kPause, kExpect, kClose, kReset } kind;
  std::string bytes;  // kSend: what to send
  int count = 0;      // kPause: milliseconds; kExpect: bytes the client has sent in all
};

inline Step Send(std::string bytes) { return {Step::kSend, std::move(bytes), 0}; }
inline Step Pause(int ms) { return {Step::kPause, {}, ms}; }
inline Step Expect(int bytes) { return {Step::kExpect, {}, bytes}; }
inline Step Close() { return {Step::kClose, {}, 0}; }
inline Step Reset() { return {Step::kReset, {}, 0}; }

// Sends each byte of text on its own, pause milliseconds apart.
std::vector<Step> Trickle(const std::string& text, int pause);

// A script; when it runs out the connection stays open, saying nothing.
using Script = std::vector<Step>;

class LoopbackServers {
 public:
  explicit LoopbackServers(std::vector<Script> scripts);
  ~LoopbackServers();
  LoopbackServers(const LoopbackServers&) = delete;
  LoopbackServers& operator=(const LoopbackServers&) = delete;

  uint16_t port(size_t listener) const { return listeners_[listener].port; }
  // What clients sent to this listener, all connections one after another.
  std::string received(size_t listener) const;
  size_t accepted(size_t listener) const;
  // The most connections open at once, over all listeners.
  size_t peak_open() const;

 private:
  struct Listener {
    int fd = -1;
    uint16_t port = 0;
    Script script;
    std::string received;
    size_t accepted = 0;
  };
  void Loop();

  std::vector<Listener> listeners_;
  size_t peak_open_ = 0;
  mutable std::mutex mutex_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// A name server on loopback (UDP) that knows a few names, each with one IPv4
// address and no IPv6 one, and answers every other name that it does not
// exist. It keeps every name it was asked about.
class FakeNameServer {
 public:
  explicit FakeNameServer(std::map<std::string, std::string> addresses);
  ~FakeNameServer();
  FakeNameServer(const FakeNameServer&) = delete;
  FakeNameServer& operator=(const FakeNameServer&) = delete;

  // "127.0.0.1:PORT", for the check's name_servers.
  std::string address() const;
  std::vector<std::string> asked() const;

 private:
  void Loop();

  std::map<std::string, std::string> addresses_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<std::string> asked_;
  mutable std::mutex mutex_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// A loopback port on which nothing listens.
uint16_t ClosedPort();

}  // namespace zelto::sysop::testing
