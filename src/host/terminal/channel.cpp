#include "host/terminal/channel.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/signals.h"
#include "host/terminal/tty.h"

namespace zelto::host {

ReadResult FdChannel::Read(std::string& out) {
  char buffer[kMostBytesPerRead];
  ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
  if (n > 0) {
    out.append(buffer, static_cast<size_t>(n));
    return ReadResult::kData;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return ReadResult::kNothing;
  return ReadResult::kClosed;  // end of input, or EIO from a terminal that went away
}

FdChannel::FdChannel(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
  struct stat info {};
  if (::fstat(out_fd, &info) != 0) return;
  out_is_socket_ = S_ISSOCK(info.st_mode);
  out_queued_ = out_is_socket_ || S_ISCHR(info.st_mode);
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    // Opening the descriptor's file anew gives a file description of our
    // own, whose O_NONBLOCK touches no one else.
    const std::string path = "/proc/self/fd/" + std::to_string(out_fd);
    own_out_fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
}

FdChannel::~FdChannel() {
  if (own_out_fd_ >= 0) ::close(own_out_fd_);
}

ssize_t FdChannel::WriteSome(const char* data, size_t size) {
  if (out_is_socket_) return ::send(out_fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (own_out_fd_ >= 0) return ::write(own_out_fd_, data, size);
  // A blocking descriptor: write only once there is room, and no more than
  // a pipe takes whole, so the write does not wait in the kernel.
  if (WaitForRoom(SteadyClock::now()) == Room::kGiveUp) {
    errno = EAGAIN;
    return -1;
  }
  return ::write(out_fd_, data, std::min<size_t>(size, PIPE_BUF));
}

FdChannel::Room FdChannel::WaitForRoom(TimePoint stalled_since) {
  const int signal_fd = InstallHangupSignals();
  for (;;) {
    if (HangupRaised()) return Room::kGiveUp;
    std::optional<TimePoint> give_up = limits_.until;
    if (limits_.stall && (!give_up || stalled_since + *limits_.stall < *give_up)) give_up = stalled_since + *limits_.stall;
    timespec timeout{};
    timespec* wait_for = nullptr;
    if (give_up) {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*give_up - SteadyClock::now());
      if (left.count() <= 0) return Room::kGiveUp;
      timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
      wait_for = &timeout;
    }
    pollfd fds[2] = {{out_fd_, POLLOUT, 0}, {signal_fd, POLLIN, 0}};
    const int ready = ::ppoll(fds, 2, wait_for, nullptr);
    if (ready < 0 && errno != EINTR) return Room::kGiveUp;
    if (ready > 0 && fds[0].revents != 0) return Room::kReady;  // room, or an error the write reports
  }
}

bool FdChannel::Write(std::string_view data) {
  TimePoint stalled_since = SteadyClock::now();
  while (!data.empty()) {
    const ssize_t n = WriteSome(data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      stalled_since = SteadyClock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (HangupRaised()) return false;  // the line is as good as gone
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitForRoom(stalled_since) == Room::kGiveUp) return false;
      continue;
    }
    return false;
  }
  return true;
}

size_t FdChannel::Unsent() const {
  // SIOCOUTQ and TIOCOUTQ are one request. A pipe's reader is this
  // machine's: every write is whole, so nothing of ours waits.
  int queued = 0;
  if (!out_queued_ || ::ioctl(out_fd_, TIOCOUTQ, &queued) != 0) return 0;
  return queued > 0 ? static_cast<size_t>(queued) : 0;
}

StdioChannel::StdioChannel() : FdChannel(STDIN_FILENO, STDOUT_FILENO), raw_(RawTerminal::Enter(STDIN_FILENO)) {}

StdioChannel::~StdioChannel() = default;

std::optional<ScreenSize> StdioChannel::Size() const {
  winsize size{};
  if (!IsTerminal() || ::ioctl(InputFd(), TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
    return std::nullopt;
  return ScreenSize{size.ws_col, size.ws_row};
}

}  // namespace zelto::host
