// Writes to a caller who stops reading: on a pipe, a socket and a terminal,
// a write that the caller takes no bytes of within the limits gives up, and
// one the caller keeps reading goes through whole.
#include "host/terminal/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "host/door/door_channel.h"

namespace zelto::host {
namespace {

using namespace std::chrono_literals;

// Two ends of a line: the host writes to `out`, the caller reads `in`.
struct Line {
  std::unique_ptr<Channel> channel;
  int caller = -1;     // the caller's end, read by the test
  int host_out = -1;   // closed with the line
  ~Line() {
    channel.reset();
    for (int fd : {caller, host_out})
      if (fd >= 0) ::close(fd);
  }
};

enum class Kind { kPipe, kSocket, kTerminal };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kPipe: return "Pipe";
    case Kind::kSocket: return "Socket";
    case Kind::kTerminal: return "Terminal";
  }
  return "";
}
void PrintTo(Kind kind, std::ostream* os) { *os << KindName(kind); }

std::unique_ptr<Line> Open(Kind kind) {
  auto line = std::make_unique<Line>();
  switch (kind) {
    case Kind::kPipe: {
      int fds[2];
      if (::pipe(fds) != 0) return nullptr;
      line->caller = fds[0];
      line->host_out = fds[1];
      line->channel = std::make_unique<FdChannel>(fds[0], fds[1]);
      break;
    }
    case Kind::kSocket: {
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return nullptr;
      line->caller = fds[0];
      line->host_out = fds[1];
      line->channel = std::make_unique<SocketChannel>(fds[1]);
      break;
    }
    case Kind::kTerminal: {
      int master = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return nullptr;
      int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
      if (slave < 0) return nullptr;
      line->caller = master;
      line->host_out = slave;
      line->channel = std::make_unique<FdChannel>(slave, slave);
      break;
    }
  }
  return line;
}

// A caller who does not read for `wait`, then reads everything: a write
// that never gives up still ends then, and the test fails instead of hanging.
class LateReader {
 public:
  LateReader(int fd, std::chrono::milliseconds wait) : thread_([this, fd, wait] {
    std::unique_lock lock(mutex_);
    if (done_cv_.wait_for(lock, wait, [this] { return done_; })) return;
    lock.unlock();
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    while (!done_flag_) {
      if (::read(fd, buffer, sizeof buffer) <= 0) std::this_thread::sleep_for(1ms);
    }
  }) {}
  ~LateReader() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_flag_ = true;
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::atomic<bool> done_flag_ = false;
  std::thread thread_;
};

// A caller who reads steadily.
class SteadyReader {
 public:
  explicit SteadyReader(int fd) : thread_([this, fd] {
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    while (!done_) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) read_ += static_cast<size_t>(n);
      else std::this_thread::sleep_for(1ms);
    }
  }) {}
  ~SteadyReader() {
    done_ = true;
    thread_.join();
  }
  size_t read() const { return read_; }

 private:
  std::atomic<bool> done_ = false;
  std::atomic<size_t> read_ = 0;
  std::thread thread_;
};

const std::string kScreens(1 << 20, 'x');  // far more than any line holds

class StoppedReader : public ::testing::TestWithParam<Kind> {};

TEST_P(StoppedReader, AWriteThatTakesNoBytesForTheStallGivesUp) {
  std::unique_ptr<Line> line = Open(GetParam());
  ASSERT_TRUE(line);
  line->channel->LimitWrites({200ms, std::nullopt});
  LateReader reader(line->caller, 10s);
  EXPECT_FALSE(line->channel->Write(kScreens));
}

TEST_P(StoppedReader, AWriteStillWaitingAtItsEndGivesUp) {
  std::unique_ptr<Line> line = Open(GetParam());
  ASSERT_TRUE(line);
  line->channel->LimitWrites({std::nullopt, SteadyClock::now() + 200ms});
  LateReader reader(line->caller, 10s);
  EXPECT_FALSE(line->channel->Write(kScreens));
}

TEST_P(StoppedReader, ACallerWhoKeepsReadingGetsEveryByte) {
  std::unique_ptr<Line> line = Open(GetParam());
  ASSERT_TRUE(line);
  line->channel->LimitWrites({5s, std::nullopt});
  SteadyReader reader(line->caller);
  EXPECT_TRUE(line->channel->Write(kScreens));
}

INSTANTIATE_TEST_SUITE_P(Lines, StoppedReader, ::testing::Values(Kind::kPipe, Kind::kSocket, Kind::kTerminal),
                         [](const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); });

TEST(FdChannelTest, TheSharedDescriptorKeepsItsMode) {
  // The BBS and the shell use the same descriptor after the door: the
  // channel's non-blocking writes must not leave it non-blocking.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    FdChannel channel(fds[0], fds[1]);
    EXPECT_TRUE(channel.Write("abc"));
    EXPECT_EQ(::fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0);
  }
  char got[3];
  EXPECT_EQ(::read(fds[0], got, 3), 3);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace zelto::host
