// The caller's line when zelto runs as a door or behind a telnet server:
// an inherited socket, and telnet framing over any channel.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/terminal/channel.h"
#include "host/door/door.h"
#include "host/door/telnet_filter.h"

namespace zelto::host {

// An inherited, connected socket (the BBS's telnet socket). Writes never
// raise SIGPIPE: a peer that has gone makes Write return false. Small writes
// go out at once (no Nagle delay), since every write is a whole screen update.
// What is read is acknowledged at once, so a client that holds the rest of a
// key's sequence until its first byte is acknowledged sends it a round trip
// later, not a delayed acknowledgement later.
class SocketChannel : public FdChannel {
 public:
  explicit SocketChannel(int fd);
  ReadResult Read(std::string& out) override;
};

// Telnet on top of another channel: the caller's keys come out of Read with
// every telnet command removed (and CR LF / CR NUL as one CR), and Write
// escapes 0xFF. The constructor offers character mode without local echo.
class TelnetChannel : public Channel {
 public:
  explicit TelnetChannel(std::unique_ptr<Channel> wire);
  int InputFd() const override { return wire_->InputFd(); }
  // kNothing when the bytes read were only telnet commands; kClosed when the
  // wire is closed, its stream is damaged, or an answer could not be sent.
  ReadResult Read(std::string& out) override;
  bool Write(std::string_view data) override;
  void LimitWrites(const WriteLimits& limits) override { wire_->LimitWrites(limits); }
  // The size the client told (NAWS), asked for when the channel opened.
  std::optional<ScreenSize> Size() const override;
  bool SizeComing() const override { return wire_ok_ && filter_.WindowSizeComing(); }
  // The terminal type the client told (TERMINAL-TYPE), asked for when the
  // channel opened.
  std::string TerminalType() const override { return filter_.terminal_type(); }
  bool TerminalTypeComing() const override { return wire_ok_ && filter_.TerminalTypeComing(); }
  size_t Unsent() const override { return wire_->Unsent(); }

 private:
  // Sends what the filter produced, in one write.
  void SendPending();

  std::unique_ptr<Channel> wire_;
  std::string pending_;  // bytes for the wire, gathered while the filter runs
  std::string from_wire_;
  bool wire_ok_ = true;
  TelnetFilter filter_;
};

// Connects to address (HOST:PORT, see SplitHostPort): each address the host
// name has in turn, each for at most timeout. The connected socket (blocking,
// closed on exec), or one line saying why there is none.
std::variant<int, std::string> ConnectTo(std::string_view address, std::chrono::milliseconds timeout);

// Checks that fd is an open socket; otherwise one line saying what it is.
std::optional<std::string> CheckSocket(int fd);

// Where the caller on line is connected from, for the journal: the address
// and port at the other end of the line's socket ("203.0.113.5:4711",
// "[2001:db8::5]:4711"; an IPv4 client of an IPv6 socket as IPv4), where
// standard I/O counts as the socket in_fd when it is one (inetd, systemd);
// else, for standard I/O, the client's address and port in ssh_connection
// (SSH_CONNECTION: "CLIENT PORT SERVER PORT"), when it is one. Empty when
// none is known: a pipe or terminal outside ssh, a socket that is not TCP,
// and a kConnect line, whose peer is the BBS.
std::string CallerAddress(const CallerLine& line, const char* ssh_connection, int in_fd = 0);

// Opens the line the plan names (the socket must have passed CheckSocket; a
// kConnect line must have been connected with ConnectTo and become the
// kRawSocket line of that socket).
std::unique_ptr<Channel> OpenCallerLine(const CallerLine& line);

}  // namespace zelto::host
