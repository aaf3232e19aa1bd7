// The door's way out to another board: the rules of where a caller may be
// taken, the connection made within a deadline (the name looked up with
// c-ares, each address checked after the lookup and the connect made to that
// same address), and the far board's line with telnet or RLogin on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/address.h"
#include "host/door/telnet_filter.h"
#include "host/terminal/channel.h"

namespace zelto::host {

// Ports of services that are no board, which a caller is never taken to
// whatever the list says: a caller who may add entries could otherwise use
// the door as a relay to them. The service's name, or nothing.
//
//   25 smtp, 53 domain, 80 http, 110 pop3, 143 imap, 443 https,
//   465 submissions, 587 submission, 993 imaps, 995 pop3s, 3306 mysql,
//   5432 postgresql, 6379 redis, 11211 memcached
std::optional<std::string_view> ServiceOnPort(uint16_t port);

// How long the lookup and the connect may take together.
inline constexpr std::chrono::milliseconds kDialTimeout{10000};

struct Dialled {
  enum class Result { kConnected, kPrivate, kFailed };
  Result result = Result::kFailed;
  int fd = -1;          // when connected: the socket, the caller's to close
  std::string address;  // the numeric address connected to, "192.0.2.7:23" ("[2001:db8::1]:23")
  std::string why;      // when not connected, in words
};

// Looks host up and connects to port on the first of its addresses that
// takes the connection, within timeout. An address in the private ranges
// (board/address_ranges.h) is passed over unless allow_private; when it
// leaves none, the result is kPrivate. name_servers ("127.0.0.1:5353,...")
// replaces the system's when not empty.
Dialled Dial(const std::string& host, uint16_t port, bool allow_private, std::chrono::milliseconds timeout,
             const std::string& name_servers = {});

// The far board's line: what the caller types goes out through telnet (or
// RLogin's plain bytes), what the board sends comes back for the caller's
// screen. Owns the socket.
class FarLine {
 public:
  // terminal: the caller's terminal type (empty: "ansi"); size: the caller's
  // screen, told to a board that asks.
  FarLine(int fd, board::Protocol protocol, const std::string& terminal, std::optional<ScreenSize> size);
  ~FarLine();
  FarLine(const FarLine&) = delete;
  FarLine& operator=(const FarLine&) = delete;

  int fd() const { return fd_; }
  // Reads what the far board sent and appends what is for the caller's
  // screen: kClosed once it has hung up (or its stream is broken).
  ReadResult Read(std::string& to_caller);
  // RLogin's urgent byte, which asks for the window size: read when poll
  // reports POLLPRI.
  void ReadUrgent();
  // Sends the caller's bytes; false when the line is gone or takes nothing
  // for a long while.
  bool Write(std::string_view bytes);
  // The caller's screen has a new size.
  void Resized(ScreenSize size);

 private:
  bool Send(std::string_view bytes);
  void SendRloginSize();

  int fd_;
  board::Protocol protocol_;
  std::optional<TelnetFilter> telnet_;
  bool rlogin_started_ = false;  // the board's opening zero has come
  bool rlogin_sizes_ = false;     // the board asked for window sizes
  std::optional<ScreenSize> size_;
  bool broken_ = false;
};

}  // namespace zelto::host
