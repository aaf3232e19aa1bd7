#include "host/terminal/channel.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "host/signals.h"
#include "host/terminal/tty.h"

namespace zelto::host {

ReadResult FdChannel::Read(std::string& out) {
  char buffer[512];
  ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
  if (n > 0) {
    out.append(buffer, static_cast<size_t>(n));
    return ReadResult::kData;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return ReadResult::kNothing;
  return ReadResult::kClosed;  // end of input, or EIO from a terminal that went away
}

ssize_t FdChannel::WriteSome(const char* data, size_t size) { return ::write(out_fd_, data, size); }

bool FdChannel::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = WriteSome(data.data(), data.size());
    if (n < 0) {
      // Interrupted by a hang-up signal: the line is as good as gone.
      if (errno == EINTR && !HangupRaised()) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {  // a socket left non-blocking
        pollfd out{out_fd_, POLLOUT, 0};
        if (::poll(&out, 1, -1) >= 0 || (errno == EINTR && !HangupRaised())) continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

StdioChannel::StdioChannel() : FdChannel(STDIN_FILENO, STDOUT_FILENO), raw_(RawTerminal::Enter(STDIN_FILENO)) {}

StdioChannel::~StdioChannel() = default;

}  // namespace zelto::host
