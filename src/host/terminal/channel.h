// The byte channel between the host and the caller: a local terminal, plain
// pipes or an inherited socket. Layers (telnet framing, say) wrap another
// channel and present the same interface.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace zelto::host {

class RawTerminal;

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
  // caller's bytes to out.
  virtual ReadResult Read(std::string& out) = 0;

  // Writes all of data. False when the line is gone; nothing more can be
  // written then.
  virtual bool Write(std::string_view data) = 0;
};

// A channel over two plain descriptors (the same one twice for a socket).
// It does not own them: they belong to the process.
class FdChannel : public Channel {
 public:
  FdChannel(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}
  int InputFd() const override { return in_fd_; }
  ReadResult Read(std::string& out) override;
  // Writes all of data, one WriteSome at a time, waiting when a non-blocking
  // descriptor is full and going on after interrupts other than a hang-up.
  bool Write(std::string_view data) override;

 protected:
  int OutFd() const { return out_fd_; }
  // One write(2)-like step: the bytes written, or -1 with errno set.
  virtual ssize_t WriteSome(const char* data, size_t size);

 private:
  int in_fd_;
  int out_fd_;
};

// Standard input and output. When standard input is a terminal it is put in
// raw mode for the life of the channel (and restored on every way out).
class StdioChannel : public FdChannel {
 public:
  StdioChannel();
  ~StdioChannel() override;
  bool IsTerminal() const { return raw_ != nullptr; }

 private:
  std::unique_ptr<RawTerminal> raw_;
};

}  // namespace zelto::host
