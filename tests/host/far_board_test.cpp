// The door's way out to another board, on loopback: the lookup and the
// connect within their time, the private ranges judged after the lookup,
// and the far line's telnet and RLogin as a client speaks them.
#include "host/door/far_board.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include "check/loopback_servers.h"

namespace zelto::host {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;
using zelto::sysop::testing::FakeNameServer;
using zelto::sysop::testing::LoopbackServers;
using zelto::sysop::testing::Send;

enum : unsigned char { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
                       ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31, NEW_ENVIRON = 39 };

std::string B(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

// A loopback socket bound to a port the kernel picks: UDP for a name server
// that never answers, TCP listening with room for one connection only.
struct Bound {
  int fd = -1;
  uint16_t port = 0;
  explicit Bound(int type) {
    fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~Bound() { ::close(fd); }
};

TEST(Dial, APrivateAddressIsJudgedAfterTheLookupAndNeverConnectedToUnlessAllowed) {
  LoopbackServers servers({{Send("hello")}});
  FakeNameServer names(std::map<std::string, std::string>{{"far.example.org", "127.0.0.1"}});
  const Dialled refused = Dial("far.example.org", servers.port(0), false, milliseconds(3000), names.address());
  EXPECT_EQ(refused.result, Dialled::Result::kPrivate) << refused.why;
  EXPECT_EQ(refused.fd, -1);
  const Dialled numeric = Dial("127.0.0.1", servers.port(0), false, milliseconds(3000), names.address());
  EXPECT_EQ(numeric.result, Dialled::Result::kPrivate);

  const Dialled allowed = Dial("far.example.org", servers.port(0), true, milliseconds(3000), names.address());
  ASSERT_EQ(allowed.result, Dialled::Result::kConnected) << allowed.why;
  EXPECT_EQ(allowed.address, "127.0.0.1:" + std::to_string(servers.port(0)));
  // The board's greeting shows the connection is the allowed dial's: the
  // refused ones never reached it.
  char greeting[8] = {};
  pollfd ready{allowed.fd, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 5000), 1);
  EXPECT_EQ(::recv(allowed.fd, greeting, 5, 0), 5);
  EXPECT_STREQ(greeting, "hello");
  ::close(allowed.fd);
  EXPECT_EQ(servers.accepted(0), 1u);
}

TEST(Dial, ALookupOrAConnectWithoutAnswerEndsAtTheDeadline) {
  // A name server that takes the question and never answers.
  Bound silent(SOCK_DGRAM);
  auto start = std::chrono::steady_clock::now();
  const Dialled unanswered =
      Dial("far.example.org", 23, true, milliseconds(400), "127.0.0.1:" + std::to_string(silent.port));
  EXPECT_EQ(unanswered.result, Dialled::Result::kFailed);
  EXPECT_EQ(unanswered.why, "no answer to the name lookup");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // A board whose queue of connections is full drops the next one's SYN, as
  // a board gone from the network does.
  Bound full(SOCK_STREAM);
  ASSERT_EQ(::listen(full.fd, 0), 0);
  Bound first(SOCK_STREAM);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(full.port);
  ASSERT_EQ(::connect(first.fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  start = std::chrono::steady_clock::now();
  const Dialled dropped = Dial("127.0.0.1", full.port, true, milliseconds(400));
  EXPECT_EQ(dropped.result, Dialled::Result::kFailed);
  EXPECT_EQ(dropped.why, "no answer to the connect");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Dial, ARefusedConnectSaysSo) {
  const Dialled refused = Dial("127.0.0.1", zelto::sysop::testing::ClosedPort(), true, milliseconds(3000));
  EXPECT_EQ(refused.result, Dialled::Result::kFailed);
  EXPECT_EQ(refused.why, "Connection refused");
}

// The far side of a socket pair, read and written by the test.
struct Pair {
  int ours[2] = {-1, -1};
  Pair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ours); }
  ~Pair() { ::close(ours[1]); }  // ours[0] belongs to the FarLine
  std::string Take() {
    std::string got;
    char buffer[512];
    for (;;) {
      const ssize_t n = ::recv(ours[1], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) return got;
      got.append(buffer, static_cast<size_t>(n));
    }
  }
  void Give(const std::string& bytes) { ASSERT_EQ(::send(ours[1], bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
};

std::string ReadAll(FarLine& line) {
  std::string got;
  while (line.Read(got) == ReadResult::kData) {}
  return got;
}

TEST(FarLine, TelnetTellsTheTerminalAndSizeWhenAskedAndPassesTheBoardsOutputAsItIs) {
  Pair pair;
  FarLine line(pair.ours[0], board::Protocol::kTelnet, "xterm-256color", ScreenSize{100, 30});
  EXPECT_EQ(pair.Take(), "");  // nothing before the board asks
  pair.Give(B({IAC, DO, TTYPE, IAC, DO, NAWS, IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, NEW_ENVIRON}));
  EXPECT_EQ(ReadAll(line), "");
  EXPECT_EQ(pair.Take(), B({IAC, WILL, TTYPE, IAC, WILL, NAWS, IAC, SB, NAWS, 0, 100, 0, 30, IAC, SE, IAC, DO, ECHO,
                            IAC, DO, SGA, IAC, WONT, NEW_ENVIRON}));
  pair.Give(B({IAC, SB, TTYPE, 1, IAC, SE}) + "line\r\nnext\r" + std::string(1, '\0') + "x" + B({IAC, IAC}));
  EXPECT_EQ(ReadAll(line), "line\r\nnext\rx\xff");
  EXPECT_EQ(pair.Take(), B({IAC, SB, TTYPE, 0}) + "xterm-256color" + B({IAC, SE}));
  // A new size goes at once; the caller's Enter and 0xFF as telnet has them.
  line.Resized({120, 40});
  EXPECT_EQ(pair.Take(), B({IAC, SB, NAWS, 0, 120, 0, 40, IAC, SE}));
  EXPECT_TRUE(line.Write("a\r\xff"));
  EXPECT_EQ(pair.Take(), "a\r"s + '\0' + B({IAC, IAC}));
  ::shutdown(pair.ours[1], SHUT_WR);
  std::string rest;
  EXPECT_EQ(line.Read(rest), ReadResult::kClosed);
}

TEST(FarLine, RloginOpensWithEmptyNamesAndTheTerminalAndDropsTheBoardsZero) {
  Pair pair;
  FarLine line(pair.ours[0], board::Protocol::kRlogin, "", ScreenSize{80, 24});
  EXPECT_EQ(pair.Take(), "\0\0\0ansi/38400\0"s);
  pair.Give("\0welcome\r\n"s);
  EXPECT_EQ(ReadAll(line), "welcome\r\n");
  pair.Give("\0x"s);  // only the first byte of the line is the handshake's
  EXPECT_EQ(ReadAll(line), "\0x"s);
  EXPECT_TRUE(line.Write("\xff\r"));
  EXPECT_EQ(pair.Take(), "\xff\r");
}

TEST(ServiceOnPort, MailAndOtherServicesAreNoBoards) {
  for (uint16_t port : {25, 465, 587, 80, 443, 3306})
    EXPECT_TRUE(ServiceOnPort(port).has_value()) << port;
  for (uint16_t port : {23, 513, 2323, 6400})
    EXPECT_FALSE(ServiceOnPort(port).has_value()) << port;
}

}  // namespace
}  // namespace zelto::host
