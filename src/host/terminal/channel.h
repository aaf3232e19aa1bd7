// The byte channel between the host and the caller: a local terminal, plain
// pipes or an inherited socket. Layers (telnet framing, say) wrap another
// channel and present the same interface.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "host/clock.h"

namespace zelto::host {

class RawTerminal;

// How long a write may wait for the caller to take its bytes. A caller who
// stops reading (a client that hangs without closing, a terminal stopped)
// must not hold the door past its limits: a write that takes no byte for
// `stall`, or is still waiting at `until`, gives up as if the line were gone.
struct WriteLimits {
  std::optional<std::chrono::milliseconds> stall;
  std::optional<TimePoint> until;
};

// The most bytes one Read appends (a layer such as telnet only takes bytes
// away).
inline constexpr size_t kMostBytesPerRead = 512;

// The caller's screen, in character cells.
struct ScreenSize {
  int columns = 0;
  int rows = 0;
  bool operator==(const ScreenSize&) const = default;
};

// What a read found.
enum class ReadResult {
  kData,     // bytes were appended
  kNothing,  // nothing for the caller right now (interrupted, or only framing)
  kClosed,   // the caller is gone: end of input or a read error
};

class Channel {
 public:
  virtual ~Channel() = default;

  // The descriptor to wait on with poll(2): readable (or hung up) when Read
  // has something to report.
  virtual int InputFd() const = 0;

  // Reads what is waiting, without blocking for long, and appends the
  // caller's bytes to out, at most kMostBytesPerRead of them.
  virtual ReadResult Read(std::string& out) = 0;

  // Writes all of data. False when the line is gone, or the caller took no
  // bytes within the write limits; nothing more can be written then.
  virtual bool Write(std::string_view data) = 0;

  // Sets the limits of every write from now on (none at first: a write
  // waits as long as the caller takes to read, until a hang-up signal).
  virtual void LimitWrites(const WriteLimits& limits) = 0;

  // The caller's screen size, where the line can tell it.
  virtual std::optional<ScreenSize> Size() const { return std::nullopt; }
  // True while the size has been asked for and may still come in with the
  // input (a telnet client's answer).
  virtual bool SizeComing() const { return false; }
  // The terminal's name, where the line tells it (a telnet client's
  // terminal type); empty when it does not.
  virtual std::string TerminalType() const { return {}; }
  // True while the terminal's name has been asked for and may still come.
  virtual bool TerminalTypeComing() const { return false; }
  // Bytes written that the caller has not taken yet: what waits in the
  // socket's or terminal's output queue (a pipe's never counts: writes to it
  // are whole). 0 where it cannot be told.
  virtual size_t Unsent() const { return 0; }
};

// A channel over two plain descriptors (the same one twice for a socket).
// It does not own them: they belong to the process.
//
// Writes never block in the kernel, so the write limits and hang-up signals
// are always seen: a socket is written with MSG_DONTWAIT, a pipe or terminal
// through a non-blocking descriptor of our own opened on the same file (so
// the shared one, which the BBS or the shell also uses, keeps its mode). Where
// neither can be had, each write waits for room first and writes no more
// than a pipe takes at once.
class FdChannel : public Channel {
 public:
  FdChannel(int in_fd, int out_fd);
  ~FdChannel() override;
  FdChannel(const FdChannel&) = delete;
  FdChannel& operator=(const FdChannel&) = delete;

  int InputFd() const override { return in_fd_; }
  ReadResult Read(std::string& out) override;
  // Writes all of data, waiting for room while the caller takes bytes, within
  // the write limits; going on after interrupts other than a hang-up.
  bool Write(std::string_view data) override;
  void LimitWrites(const WriteLimits& limits) override { limits_ = limits; }
  size_t Unsent() const override;

 protected:
  int OutFd() const { return out_fd_; }
  // One write(2)-like step that does not block: the bytes written, or -1
  // with errno set (EAGAIN when there is no room).
  virtual ssize_t WriteSome(const char* data, size_t size);

 private:
  enum class Room { kReady, kGiveUp };
  // Waits until the output has room, within the limits counted from
  // stalled_since; watches the hang-up signals meanwhile.
  Room WaitForRoom(TimePoint stalled_since);

  int in_fd_;
  int out_fd_;
  bool out_is_socket_ = false;
  bool out_queued_ = false;  // a socket or terminal, whose output queue Unsent tells
  int own_out_fd_ = -1;  // our non-blocking descriptor on out_fd_'s file
  WriteLimits limits_;
};

// Standard input and output. When standard input is a terminal it is put in
// raw mode for the life of the channel (and restored on every way out).
class StdioChannel : public FdChannel {
 public:
  StdioChannel();
  ~StdioChannel() override;
  bool IsTerminal() const { return raw_ != nullptr; }
  // The terminal's size as the kernel has it (nothing on pipes).
  std::optional<ScreenSize> Size() const override;

 private:
  std::unique_ptr<RawTerminal> raw_;
};

}  // namespace zelto::host
