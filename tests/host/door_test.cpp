#include "host/door/door.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/door/door_channel.h"

namespace zelto::host {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;

// ---------------------------------------------------------------------------
// Choosing the line, level and limits
// ---------------------------------------------------------------------------

DropFile Drop(DropChannel channel, int socket_fd, uint16_t level, int64_t seconds_left) {
  DropFile drop;
  drop.channel = channel;
  drop.socket_fd = socket_fd;
  drop.security_level = level;
  drop.time_left_seconds = seconds_left;
  return drop;
}

struct PlanCase {
  const char* name;
  DoorOptions options;
  std::optional<DropFile> drop;
  CallerLine line;
  std::optional<uint16_t> level;
  std::optional<seconds> time_left;
  std::optional<seconds> idle;
};

DoorOptions With(std::optional<int> socket_fd, bool telnet, std::optional<uint32_t> minutes, uint32_t idle = 300) {
  DoorOptions options;
  options.socket_fd = socket_fd;
  options.telnet = telnet;
  options.time_limit_minutes = minutes;
  options.idle_timeout_seconds = idle;
  return options;
}

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class PlanDoorTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanDoorTest, GivesLineLevelAndLimits) {
  const PlanCase& c = GetParam();
  DoorPlan plan = PlanDoor(c.options, c.drop ? &*c.drop : nullptr);
  EXPECT_EQ(plan.line, c.line);
  EXPECT_EQ(plan.level, c.level);
  EXPECT_EQ(plan.time_left, c.time_left);
  EXPECT_EQ(plan.idle_timeout, c.idle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanDoorTest,
    ::testing::Values(
        PlanCase{"NoDoorOptions", {}, std::nullopt, {LineKind::kStdio, -1}, std::nullopt, std::nullopt, 300s},
        PlanCase{"TelnetOnStdio", With({}, true, {}), std::nullopt, {LineKind::kStdioTelnet, -1}, std::nullopt,
                 std::nullopt, 300s},
        PlanCase{"SocketOption", With(7, false, {}), std::nullopt, {LineKind::kSocket, 7}, std::nullopt,
                 std::nullopt, 300s},
        PlanCase{"SocketOptionWinsOverTelnet", With(7, true, {}), std::nullopt, {LineKind::kSocket, 7},
                 std::nullopt, std::nullopt, 300s},
        PlanCase{"DropFileSocket", {}, Drop(DropChannel::kSocket, 5, 110, 3540), {LineKind::kSocket, 5}, 110,
                 3540s, 300s},
        PlanCase{"SocketOptionWinsOverDropFile", With(9, false, {}), Drop(DropChannel::kSocket, 5, 20, 600),
                 {LineKind::kSocket, 9}, 20, 600s, 300s},
        PlanCase{"DropFileLocalCaller", {}, Drop(DropChannel::kStdio, -1, 0, 60), {LineKind::kStdio, -1}, 0, 60s,
                 300s},
        PlanCase{"DropFileLocalWithTelnet", With({}, true, {}), Drop(DropChannel::kStdio, -1, 50, 60),
                 {LineKind::kStdioTelnet, -1}, 50, 60s, 300s},
        PlanCase{"NoTimeLeft", {}, Drop(DropChannel::kStdio, -1, 50, 0), {LineKind::kStdio, -1}, 50, 0s, 300s},
        PlanCase{"TimeLimitWithoutDropFile", With({}, false, 15), std::nullopt, {LineKind::kStdio, -1},
                 std::nullopt, 900s, 300s},
        PlanCase{"TimeLimitShorterThanDropFile", With({}, false, 15), Drop(DropChannel::kStdio, -1, 1, 3600),
                 {LineKind::kStdio, -1}, 1, 900s, 300s},
        PlanCase{"DropFileShorterThanTimeLimit", With({}, false, 15), Drop(DropChannel::kStdio, -1, 1, 120),
                 {LineKind::kStdio, -1}, 1, 120s, 300s},
        PlanCase{"TimeLimitZeroIsNone", With({}, false, 0), std::nullopt, {LineKind::kStdio, -1}, std::nullopt,
                 std::nullopt, 300s},
        PlanCase{"IdleTimeoutOff", With({}, false, {}, 0), std::nullopt, {LineKind::kStdio, -1}, std::nullopt,
                 std::nullopt, std::nullopt},
        PlanCase{"IdleTimeoutGiven", With({}, false, {}, 1), std::nullopt, {LineKind::kStdio, -1}, std::nullopt,
                 std::nullopt, 1s}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

// How the line is chosen beside the drop file's handle: --raw, --connect, and
// a handle that cannot be the socket.
TEST(PlanDoorLine, RawConnectAndAnUnusableHandle) {
  DropFile enigma = Drop(DropChannel::kStdio, -1, 30, 600);
  enigma.unusable_handle = "door32.sys: line 2: socket handle \"-1\" is not a descriptor";
  const std::string note = enigma.unusable_handle + "; the caller is taken to be on standard input and output";
  DoorOptions raw_socket = With(7, false, {});
  raw_socket.raw = true;
  DoorOptions raw;
  raw.raw = true;
  DoorOptions connect;
  connect.connect = "127.0.0.1:8888";
  const struct {
    const char* what;
    DoorOptions options;
    std::optional<DropFile> drop;
    CallerLine line;
    std::string note;
  } cases[] = {
      {"an unusable handle: standard I/O, said once", {}, enigma, {LineKind::kStdio, -1}, note},
      {"an unusable handle with --telnet", With({}, true, {}), enigma, {LineKind::kStdioTelnet, -1}, note},
      {"--socket wins over it", With(7, false, {}), enigma, {LineKind::kSocket, 7}, ""},
      {"--connect wins over it", connect, enigma, {LineKind::kConnect, -1}, ""},
      {"--connect alone", connect, std::nullopt, {LineKind::kConnect, -1}, ""},
      {"--raw on --socket", raw_socket, std::nullopt, {LineKind::kRawSocket, 7}, ""},
      {"--raw on the drop file's socket", raw, Drop(DropChannel::kSocket, 5, 30, 600), {LineKind::kRawSocket, 5}, ""},
      {"--raw on standard I/O", raw, std::nullopt, {LineKind::kStdio, -1}, ""},
  };
  for (const auto& c : cases) {
    const DoorPlan plan = PlanDoor(c.options, c.drop ? &*c.drop : nullptr);
    EXPECT_EQ(plan.line, c.line) << c.what;
    EXPECT_EQ(plan.note, c.note) << c.what;
    if (c.drop) {  // the file's level and time count whatever the line
      EXPECT_EQ(plan.level, 30) << c.what;
      EXPECT_EQ(plan.time_left, 600s) << c.what;
    }
  }
}

TEST(SplitHostPort, NameOrAddressAndAPort) {
  const struct {
    const char* text;
    std::optional<std::string> host;  // none: not HOST:PORT
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:8888", "127.0.0.1", 8888},
      {"localhost:1", "localhost", 1},
      {"[::1]:65535", "::1", 65535},
      {"bbs.example.org:23", "bbs.example.org", 23},
      {"::1:23", std::nullopt, 0},  // IPv6 needs brackets
      {"127.0.0.1", std::nullopt, 0},
      {":23", std::nullopt, 0},
      {"host:", std::nullopt, 0},
      {"host:0", std::nullopt, 0},
      {"host:65536", std::nullopt, 0},
      {"host:23x", std::nullopt, 0},
      {"host:-1", std::nullopt, 0},
      {"[]:23", std::nullopt, 0},
      {"a b:23", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto split = SplitHostPort(c.text);
    ASSERT_EQ(split.has_value(), c.host.has_value()) << c.text;
    if (!split) continue;
    EXPECT_EQ(split->host, *c.host) << c.text;
    EXPECT_EQ(split->port, c.port) << c.text;
  }
}

TEST(SequenceWait, ShortOnlyOnALocalTerminal) {
  EXPECT_EQ(SequenceWait({LineKind::kStdio, -1}, true), kLocalSequenceWait);
  EXPECT_EQ(SequenceWait({LineKind::kStdio, -1}, false), kNetworkSequenceWait);  // pipes, ssh
  EXPECT_EQ(SequenceWait({LineKind::kStdioTelnet, -1}, true), kNetworkSequenceWait);
  EXPECT_EQ(SequenceWait({LineKind::kSocket, 5}, true), kNetworkSequenceWait);
  EXPECT_EQ(SequenceWait({LineKind::kRawSocket, 5}, true), kNetworkSequenceWait);
  EXPECT_GE(kNetworkSequenceWait, 100ms);
}

// ---------------------------------------------------------------------------
// Session limits
// ---------------------------------------------------------------------------

struct FakeClock {
  TimePoint now{};
  SessionLimits::Now Fn() {
    return [this] { return now; };
  }
};

TEST(SessionLimitsTest, IdleTimeCountsFromTheLastKey) {
  FakeClock clock;
  SessionLimits limits(std::nullopt, 10s, clock.Fn());
  EXPECT_EQ(limits.Deadline(), TimePoint{} + 10s);
  clock.now += 9s;
  EXPECT_EQ(limits.Reached(), std::nullopt);
  limits.KeyPressed();
  EXPECT_EQ(limits.Deadline(), TimePoint{} + 19s);
  clock.now += 9s;
  EXPECT_EQ(limits.Reached(), std::nullopt);
  clock.now += 1s;
  EXPECT_EQ(limits.Reached(), LimitEnd::kIdle);
}

TEST(SessionLimitsTest, TimeLeftCountsFromTheStartWhateverIsTyped) {
  FakeClock clock;
  SessionLimits limits(30s, 10s, clock.Fn());
  for (int i = 0; i < 5; ++i) {
    clock.now += 5s;
    limits.KeyPressed();
    EXPECT_EQ(limits.Reached(), std::nullopt) << i;
  }
  EXPECT_EQ(limits.Deadline(), TimePoint{} + 30s);  // before the idle deadline at 35 s
  clock.now += 5s;
  EXPECT_EQ(limits.Reached(), LimitEnd::kTimeUp);
}

TEST(SessionLimitsTest, TimeUpIsToldBeforeIdleWhenBothHaveRunOut) {
  FakeClock clock;
  SessionLimits limits(10s, 5s, clock.Fn());
  clock.now += 20s;
  EXPECT_EQ(limits.Reached(), LimitEnd::kTimeUp);
}

TEST(SessionLimitsTest, NoTimeLeftEndsAtOnceAndNoLimitsNeverEnd) {
  FakeClock clock;
  EXPECT_EQ(SessionLimits(0s, std::nullopt, clock.Fn()).Reached(), LimitEnd::kTimeUp);
  SessionLimits none(std::nullopt, std::nullopt, clock.Fn());
  clock.now += 1000h;
  EXPECT_EQ(none.Deadline(), std::nullopt);
  EXPECT_EQ(none.Reached(), std::nullopt);
}

TEST(SessionLimitsTest, MessagesAreOneAsciiLineEach) {
  for (LimitEnd why : {LimitEnd::kTimeUp, LimitEnd::kIdle}) {
    std::string_view line = LimitMessage(why);
    EXPECT_FALSE(line.empty());
    EXPECT_LE(line.size(), 79u);
    for (unsigned char ch : line) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << line;
  }
  EXPECT_NE(LimitMessage(LimitEnd::kTimeUp), LimitMessage(LimitEnd::kIdle));
}

// ---------------------------------------------------------------------------
// The line: a socket with telnet framing
// ---------------------------------------------------------------------------

constexpr char IAC = '\xFF', WILL = '\xFB', DO = '\xFD', SB = '\xFA', SE = '\xF0', ECHO = 1, SGA = 3, NAWS = 31, TTYPE = 24;

struct SocketPair {
  int ours = -1;   // the caller's end
  int theirs = -1;  // zelto's end
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      ours = fds[0];
      theirs = fds[1];
    }
  }
  ~SocketPair() {
    if (ours >= 0) ::close(ours);
    if (theirs >= 0) ::close(theirs);
  }
  void CloseOurs() {
    ::close(ours);
    ours = -1;
  }
  std::string Received() const {
    std::string got;
    char buffer[256];
    ssize_t n;
    while ((n = ::recv(ours, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, static_cast<size_t>(n));
    return got;
  }
  void Send(std::string_view bytes) const { ASSERT_EQ(::send(ours, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
};

TEST(TelnetChannelTest, OffersCharacterModeAndEscapesOutput) {
  SocketPair pair;
  TelnetChannel line(std::make_unique<SocketChannel>(pair.theirs));
  EXPECT_EQ(pair.Received(), (std::string{IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, NAWS, IAC, DO, TTYPE}));
  ASSERT_TRUE(line.Write("A\xFF" "B"));
  EXPECT_EQ(pair.Received(), "A\xFF\xFF" "B");
}

TEST(TelnetChannelTest, TellsTheWindowSizeTheClientSent) {
  SocketPair pair;
  TelnetChannel line(std::make_unique<SocketChannel>(pair.theirs));
  EXPECT_TRUE(line.SizeComing());
  EXPECT_EQ(line.Size(), std::nullopt);
  pair.Send(std::string{IAC, WILL, NAWS, IAC, SB, NAWS, 0, 64, 0, 16, IAC, SE});
  std::string keys;
  EXPECT_EQ(line.Read(keys), ReadResult::kNothing);
  EXPECT_FALSE(line.SizeComing());
  EXPECT_EQ(line.Size(), (ScreenSize{64, 16}));
}

TEST(TelnetChannelTest, ReadGivesKeysWithoutCommands) {
  SocketPair pair;
  TelnetChannel line(std::make_unique<SocketChannel>(pair.theirs));
  pair.Received();
  std::string keys;
  pair.Send(std::string{IAC, DO, ECHO, IAC, DO, SGA});  // the client's answers: nothing typed
  EXPECT_EQ(line.Read(keys), ReadResult::kNothing);
  EXPECT_EQ(keys, "");
  pair.Send(std::string{'x', IAC, IAC, '\r', '\n', 'y', '\r', '\0'});
  EXPECT_EQ(line.Read(keys), ReadResult::kData);
  EXPECT_EQ(keys, "x\xFF\ry\r");
}

TEST(TelnetChannelTest, CallerGoneEndsReadAndWrite) {
  SocketPair pair;
  TelnetChannel line(std::make_unique<SocketChannel>(pair.theirs));
  pair.CloseOurs();
  std::string keys;
  EXPECT_EQ(line.Read(keys), ReadResult::kClosed);
  // A write to a closed peer fails instead of raising SIGPIPE (which would
  // end this test program).
  bool ok = true;
  for (int i = 0; i < 3 && ok; ++i) ok = line.Write(std::string(4096, 'z'));
  EXPECT_FALSE(ok);
}

TEST(CheckSocketTest, TellsWhatAHandleIs) {
  SocketPair pair;
  EXPECT_EQ(CheckSocket(pair.theirs), std::nullopt);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(CheckSocket(fds[0]), "handle " + std::to_string(fds[0]) + " is not a socket");
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(CheckSocket(fds[0]), "handle " + std::to_string(fds[0]) + " is not open");
  EXPECT_EQ(CheckSocket(-1), "handle -1 is not open");
}

// A pseudo-terminal: its master end, and its terminal end in tty.
int OpenPty(int& tty) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  return master;
}

// Standard error is the caller's line when it is the same terminal, pipe or
// socket, however it was opened; a file, /dev/null or another line is not.
TEST(ErrorsReachCallerTest, WhenStandardErrorIsTheCallersTerminalPipeOrSocket) {
  int tty = -1, other_tty = -1, out[2], in[2], own[2];
  const int pty = OpenPty(tty), other_pty = OpenPty(other_tty);
  ASSERT_GE(tty, 0);
  ASSERT_GE(other_tty, 0);
  const int tty_again = ::open(::ttyname(tty), O_RDWR | O_NOCTTY);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(own), 0);
  SocketPair socket;
  std::string file_name = (std::filesystem::temp_directory_path() / "zelto-errors-XXXXXX").string();
  const int file = ::mkstemp(file_name.data());
  const int null = ::open("/dev/null", O_RDWR);
  const CallerLine stdio{LineKind::kStdio, -1};
  const CallerLine on_socket{LineKind::kSocket, socket.theirs};
  const struct {
    const char* what;
    CallerLine line;
    int err, in, out;
    bool reaches;
  } cases[] = {
      {"the BBS's pseudo-terminal", stdio, tty, tty, tty, true},
      {"the same terminal opened again", stdio, tty_again, tty, tty, true},
      {"another terminal", stdio, other_tty, tty, tty, false},
      {"the pipe standard output is", stdio, out[1], in[0], out[1], true},
      {"a pipe of its own", stdio, own[1], in[0], out[1], false},
      {"the caller's socket", on_socket, socket.theirs, null, null, true},
      {"standard I/O that is the socket (inetd)", stdio, socket.theirs, socket.theirs, socket.theirs, true},
      {"a log file", on_socket, file, tty, tty, false},
      {"/dev/null beside /dev/null", stdio, null, null, null, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorsReachCaller(c.line, c.err, c.in, c.out), c.reaches) << c.what;
  ::unlink(file_name.c_str());
  for (int fd : {pty, tty, other_pty, other_tty, tty_again, out[0], out[1], in[0], in[1], own[0], own[1], file, null})
    ::close(fd);
}

// ---------------------------------------------------------------------------
// Where the caller is connected from
// ---------------------------------------------------------------------------

// A TCP connection over loopback: the door's end and the caller's port.
struct Connection {
  int door = -1;
  uint16_t caller_port = 0;
  // family AF_INET or AF_INET6; the listener's address in that family.
  Connection(int family, const char* address) {
    sockaddr_storage at{};
    socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (family == AF_INET) {
      at.ss_family = AF_INET;
      ::inet_pton(AF_INET, address, &reinterpret_cast<sockaddr_in&>(at).sin_addr);
    } else {
      at.ss_family = AF_INET6;
      ::inet_pton(AF_INET6, address, &reinterpret_cast<sockaddr_in6&>(at).sin6_addr);
    }
    const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int off = 0;
    if (family == AF_INET6) ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), length) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
      if (listener >= 0) ::close(listener);
      return;
    }
    // The caller connects to the same address; a mapped one in its IPv4 form.
    caller_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(caller_, reinterpret_cast<sockaddr*>(&at), length) == 0) door = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    sockaddr_storage mine{};
    socklen_t mine_length = sizeof mine;
    ::getsockname(caller_, reinterpret_cast<sockaddr*>(&mine), &mine_length);
    caller_port = ntohs(mine.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(mine).sin_port
                                                   : reinterpret_cast<sockaddr_in6&>(mine).sin6_port);
  }
  ~Connection() {
    for (int fd : {door, caller_})
      if (fd >= 0) ::close(fd);
  }
  std::string Port() const { return std::to_string(caller_port); }

 private:
  int caller_ = -1;
};

TEST(CallerAddressTest, TheFarEndOfTheCallersSocketOrTheSshClient) {
  Connection v4(AF_INET, "127.0.0.1"), v6(AF_INET6, "::1"), mapped(AF_INET6, "::ffff:127.0.0.1");
  ASSERT_GE(v4.door, 0);
  SocketPair local;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const char* ssh = "203.0.113.9 52100 10.0.0.1 22";
  const struct {
    const char* what;
    CallerLine line;
    const char* ssh_connection;
    int in_fd;
    std::string from;
  } cases[] = {
      {"a telnet socket", {LineKind::kSocket, v4.door}, ssh, pipe_fds[0], "127.0.0.1:" + v4.Port()},
      {"a raw socket", {LineKind::kRawSocket, v4.door}, nullptr, pipe_fds[0], "127.0.0.1:" + v4.Port()},
      {"IPv6", {LineKind::kSocket, v6.door}, nullptr, pipe_fds[0], v6.door < 0 ? "" : "[::1]:" + v6.Port()},
      {"IPv4 on an IPv6 socket", {LineKind::kSocket, mapped.door}, nullptr, pipe_fds[0],
       mapped.door < 0 ? "" : "127.0.0.1:" + mapped.Port()},
      {"a socket that is not TCP", {LineKind::kSocket, local.theirs}, ssh, pipe_fds[0], ""},
      {"telnet on standard I/O that is a socket", {LineKind::kStdioTelnet, -1}, ssh, v4.door, "127.0.0.1:" + v4.Port()},
      {"standard I/O that is a socket", {LineKind::kStdio, -1}, nullptr, v4.door, "127.0.0.1:" + v4.Port()},
      {"through ssh", {LineKind::kStdio, -1}, ssh, pipe_fds[0], "203.0.113.9:52100"},
      {"through ssh over IPv6", {LineKind::kStdio, -1}, "2001:db8::5 52100 2001:db8::1 22", pipe_fds[0],
       "[2001:db8::5]:52100"},
      {"an ssh text that is no address", {LineKind::kStdio, -1}, "example.org 52100 10.0.0.1 22", pipe_fds[0], ""},
      {"an ssh port out of range", {LineKind::kStdio, -1}, "203.0.113.9 70000 10.0.0.1 22", pipe_fds[0], ""},
      {"a pipe outside ssh", {LineKind::kStdio, -1}, nullptr, pipe_fds[0], ""},
      {"--connect: the peer is the BBS", {LineKind::kConnect, -1}, ssh, v4.door, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CallerAddress(c.line, c.ssh_connection, c.in_fd), c.from) << c.what;
  for (int fd : pipe_fds) ::close(fd);
}

}  // namespace
}  // namespace zelto::host
