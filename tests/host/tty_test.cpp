// Raw mode on a terminal (a pseudo-terminal here): keys typed before the
// switch are kept, and the terminal's own mode comes back.
#include "host/terminal/tty.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace zelto::host {
namespace {

TEST(RawTerminalTest, TypeAheadIsKeptAndTheModeComesBack) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);

  // The caller types while the door starts: an arrow and a letter, with no
  // Enter after them.
  const std::string typed = "\x1b[Bq";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), ssize_t(typed.size()));
  ::tcdrain(master);
  {
    std::unique_ptr<RawTerminal> raw = RawTerminal::Enter(slave);
    ASSERT_TRUE(raw);
    termios mode{};
    ASSERT_EQ(::tcgetattr(slave, &mode), 0);
    EXPECT_FALSE(mode.c_lflag & (ICANON | ECHO | ISIG));

    std::string got;
    char buffer[16];
    pollfd in{slave, POLLIN, 0};
    while (got.size() < typed.size() && ::poll(&in, 1, 2000) == 1) {
      ssize_t n = ::read(slave, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, size_t(n));
    }
    EXPECT_EQ(got, typed);
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  ::close(slave);
  ::close(master);
}

TEST(RawTerminalTest, APipeIsLeftAsItIs) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(RawTerminal::Enter(fds[0]), nullptr);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace zelto::host
