#include "host/door/dropfile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zelto::host {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// DOOR32.SYS as a telnet BBS writes it for a caller on socket 5.
const std::string kDoor32Telnet =
    "2\r\n5\r\n38400\r\nMystic BBS v1.12\r\n14\r\nJoe Caller\r\nJoeC\r\n110\r\n59\r\n1\r\n3\r\n";

// The 52-line DOOR.SYS, a serial caller on COM1 at node 2.
const std::string kDoorSysText =
    "COM1:\r\n38400\r\n8\r\n2\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nJoe Caller\r\n"
    "Anytown, USA\r\n555-555-1212\r\n555-555-1213\r\nSECRET\r\n110\r\n20\r\n01/01/25\r\n"
    "3540\r\n59\r\nGR\r\n23\r\nN\r\n1,2,3\r\n1\r\n12/31/99\r\n14\r\nZ\r\n0\r\n0\r\n0\r\n"
    "9999\r\n01/01/80\r\nC:\\BBS\\\r\nC:\\BBS\\GEN\\\r\nSysop\r\nJoeC\r\n00:00\r\nY\r\nN\r\n"
    "Y\r\n7\r\n0\r\n01/01/25\r\n12:00\r\n11:00\r\n9999\r\n0\r\n0\r\n0\r\nNone\r\n0\r\n0\r\n";

std::string Lf(std::string s) {
  for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
  return s;
}

// The text with line n (from 1) set to value.
std::string WithLine(const std::string& text, int n, const std::string& value) {
  size_t begin = 0;
  for (int i = 1; i < n; ++i) begin = text.find('\n', begin) + 1;
  size_t end = text.find('\n', begin);
  if (end > begin && text[end - 1] == '\r') --end;
  return text.substr(0, begin) + value + text.substr(end);
}

// The first n lines of the text.
std::string FirstLines(const std::string& text, int n) {
  size_t end = 0;
  for (int i = 0; i < n; ++i) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

struct GoodCase {
  const char* name;
  std::string text;
  DropFileFormat format;
  DropChannel channel;
  int socket_fd;
  int level;
  int seconds;
  bool ansi;
  int node;
  const char* user;
};

TEST(DropFile, RealWorldShapes) {
  using enum DropFileFormat;
  using enum DropChannel;
  const std::string d32 = kDoor32Telnet;
  const GoodCase cases[] = {
      {"DOOR32 telnet, CR LF", d32, kDoor32Sys, kSocket, 5, 110, 3540, true, 3, "JoeC"},
      {"DOOR32 telnet, LF", Lf(d32), kDoor32Sys, kSocket, 5, 110, 3540, true, 3, "JoeC"},
      {"DOOR32 socket on fd 0", WithLine(d32, 2, "0"), kDoor32Sys, kSocket, 0, 110, 3540, true, 3,
       "JoeC"},
      {"DOOR32 local", WithLine(WithLine(d32, 1, "0"), 2, "0"), kDoor32Sys, kStdio, -1, 110, 3540,
       true, 3, "JoeC"},
      {"DOOR32 serial", WithLine(d32, 1, "1"), kDoor32Sys, kStdio, -1, 110, 3540, true, 3, "JoeC"},
      {"DOOR32 local with a handle", WithLine(d32, 1, "0"), kDoor32Sys, kStdio, -1, 110, 3540, true,
       3, "JoeC"},
      {"DOOR32 ASCII caller, no alias", WithLine(WithLine(d32, 10, "0"), 7, ""), kDoor32Sys,
       kSocket, 5, 110, 3540, false, 3, "Joe Caller"},
      {"DOOR32 RIP counts as ANSI", WithLine(d32, 10, "3"), kDoor32Sys, kSocket, 5, 110, 3540, true,
       3, "JoeC"},
      {"DOOR32 padded values", WithLine(WithLine(d32, 8, " 255 "), 9, "\t10"), kDoor32Sys, kSocket,
       5, 255, 600, true, 3, "JoeC"},
      {"DOOR32 highest level", WithLine(d32, 8, "65535"), kDoor32Sys, kSocket, 5, 65535, 3540,
       true, 3, "JoeC"},
      {"DOOR32 level 0", WithLine(d32, 8, "0"), kDoor32Sys, kSocket, 5, 0, 3540, true, 3, "JoeC"},
      {"DOOR32 no time left", WithLine(d32, 9, "-5"), kDoor32Sys, kSocket, 5, 110, 0, true, 3,
       "JoeC"},
      {"DOOR32 trailing blank lines and ^Z", d32 + "\r\n\r\n\x1a garbage", kDoor32Sys, kSocket, 5,
       110, 3540, true, 3, "JoeC"},
      {"DOOR32 last line without end", d32.substr(0, d32.size() - 2), kDoor32Sys, kSocket, 5, 110,
       3540, true, 3, "JoeC"},
      {"DOOR32 node not a number", WithLine(d32, 11, "x"), kDoor32Sys, kSocket, 5, 110, 3540, true,
       0, "JoeC"},
      {"DOOR.SYS serial, CR LF", kDoorSysText, kDoorSys, kStdio, -1, 110, 3540, true, 2, "JoeC"},
      {"DOOR.SYS local, LF", Lf(WithLine(kDoorSysText, 1, "COM0:")), kDoorSys, kStdio, -1, 110,
       3540, true, 2, "JoeC"},
      {"DOOR.SYS COM1 without colon", WithLine(kDoorSysText, 1, "COM1"), kDoorSys, kStdio, -1, 110,
       3540, true, 2, "JoeC"},
      {"DOOR.SYS lower case com0", WithLine(kDoorSysText, 1, "com0"), kDoorSys, kStdio, -1, 110,
       3540, true, 2, "JoeC"},
      {"DOOR.SYS seconds win over minutes", WithLine(kDoorSysText, 18, "90"), kDoorSys, kStdio, -1,
       110, 90, true, 2, "JoeC"},
      {"DOOR.SYS minutes when no seconds", WithLine(kDoorSysText, 18, ""), kDoorSys, kStdio, -1,
       110, 3540, true, 2, "JoeC"},
      {"DOOR.SYS no graphics", WithLine(kDoorSysText, 20, "NG"), kDoorSys, kStdio, -1, 110, 3540,
       false, 2, "JoeC"},
      {"DOOR.SYS 7-bit", WithLine(kDoorSysText, 20, "7E"), kDoorSys, kStdio, -1, 110, 3540, false,
       2, "JoeC"},
      {"DOOR.SYS cut after line 20", FirstLines(kDoorSysText, 20), kDoorSys, kStdio, -1, 110, 3540,
       true, 2, "Joe Caller"},
      {"DOOR.SYS ending in blank lines", kDoorSysText + "\r\n\r\n", kDoorSys, kStdio, -1, 110, 3540,
       true, 2, "JoeC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DropFile d;
    std::string error;
    ASSERT_TRUE(ParseDropFile(c.text, "drop", d, error)) << error;
    EXPECT_EQ(d.format, c.format);
    EXPECT_EQ(d.channel, c.channel);
    EXPECT_EQ(d.socket_fd, c.socket_fd);
    EXPECT_EQ(d.security_level, c.level);
    EXPECT_EQ(d.time_left_seconds, c.seconds);
    EXPECT_EQ(d.ansi, c.ansi);
    EXPECT_EQ(d.node, c.node);
    EXPECT_EQ(d.user_name, c.user);
    EXPECT_EQ(d.real_name, "Joe Caller");
  }
}

TEST(DropFile, BadFilesNameTheFileAndTheFault) {
  const std::string d32 = kDoor32Telnet;
  const struct {
    std::string text, error;
  } cases[] = {
      {"", "node1/door32.sys: is empty, not a DOOR32.SYS or DOOR.SYS drop file"},
      {"\r\n\n", "node1/door32.sys: is empty, not a DOOR32.SYS or DOOR.SYS drop file"},
      {"[General]\nName=x\n",
       "node1/door32.sys: not a DOOR32.SYS or DOOR.SYS drop file: line 1 is \"[General]\", "
       "neither a comm type (0, 1, 2) nor a COM port (COM0:, COM1:, ...)"},
      {"\x7f"
       "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"s,
       "node1/door32.sys: not a DOOR32.SYS or DOOR.SYS drop file: line 1 is "
       "\"?ELF????????????????????...\", neither a comm type (0, 1, 2) nor a COM port "
       "(COM0:, COM1:, ...)"},
      {FirstLines(d32, 10), "node1/door32.sys: DOOR32.SYS has 10 lines, needs 11"},
      {WithLine(d32, 1, "3"),
       "node1/door32.sys: line 1: comm type \"3\" is not 0 (local), 1 (serial) or 2 (telnet)"},
      {WithLine(d32, 8, "sysop"),
       "node1/door32.sys: line 8: security level \"sysop\" is not a number from 0 to 65535"},
      {WithLine(d32, 8, "65536"),
       "node1/door32.sys: line 8: security level \"65536\" is not a number from 0 to 65535"},
      {WithLine(d32, 8, "-1"),
       "node1/door32.sys: line 8: security level \"-1\" is not a number from 0 to 65535"},
      {WithLine(d32, 8, "999999999999999999999999999999"),
       "node1/door32.sys: line 8: security level \"999999999999999999999999...\" is not a number "
       "from 0 to 65535"},
      {WithLine(d32, 9, "60 mins"),
       "node1/door32.sys: line 9: minutes left \"60 mins\" is not a number"},
      {FirstLines(kDoorSysText, 19), "node1/door32.sys: DOOR.SYS has 19 lines, needs at least 20"},
      {WithLine(kDoorSysText, 15, ""),
       "node1/door32.sys: line 15: security level \"\" is not a number from 0 to 65535"},
      {WithLine(WithLine(kDoorSysText, 18, "x"), 19, ""),
       "node1/door32.sys: line 18: neither the seconds left (line 18) nor the minutes left "
       "(line 19) is a number"},
  };
  for (const auto& c : cases) {
    DropFile d;
    std::string error;
    EXPECT_FALSE(ParseDropFile(c.text, "node1/door32.sys", d, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

// A scratch directory for files on disk, removed afterwards.
class DropFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zelto-drop-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  fs::path dir_;
};

TEST_F(DropFileOnDisk, FindsTheFileWhateverTheCase) {
  Write("DOOR32.SYS", WithLine(kDoor32Telnet, 1, "1"));
  Write("door.sys", kDoorSysText);
  const struct {
    fs::path path;
    DropFileFormat format;
  } cases[] = {
      {dir_ / "DOOR32.SYS", DropFileFormat::kDoor32Sys},
      {dir_ / "door32.sys", DropFileFormat::kDoor32Sys},
      {dir_ / "DOOR.SYS", DropFileFormat::kDoorSys},
      {dir_, DropFileFormat::kDoor32Sys},
  };
  for (const auto& c : cases) {
    DropFile d;
    std::string error;
    ASSERT_TRUE(LoadDropFile(c.path, d, error)) << error;
    EXPECT_EQ(d.format, c.format) << c.path;
  }
}

// A telnet caller's handle that cannot be the socket (ENiGMA writes -1, as it
// never passes one) leaves the caller on standard I/O, with the level and
// time as the file gives them, and says why.
TEST_F(DropFileOnDisk, AnUnusableSocketHandleLeavesTheCallerOnStdio) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const std::string file = (dir_ / "DOOR32.SYS").string();
  const struct {
    std::string handle, why;
  } cases[] = {
      {"-1", file + ": line 2: socket handle \"-1\" is not a descriptor"},
      {"sock", file + ": line 2: socket handle \"sock\" is not a descriptor"},
      {"", file + ": line 2: socket handle \"\" is not a descriptor"},
      {"987", file + ": line 2: socket handle 987 is not open"},
      {std::to_string(pipe_fds[0]), file + ": line 2: socket handle " + std::to_string(pipe_fds[0]) +
                                        " is not a socket"},
  };
  for (const auto& c : cases) {
    Write("DOOR32.SYS", WithLine(kDoor32Telnet, 2, c.handle));
    DropFile d;
    std::string error;
    ASSERT_TRUE(LoadDropFile(dir_ / "door32.sys", d, error)) << c.handle << ": " << error;
    EXPECT_EQ(d.channel, DropChannel::kStdio) << c.handle;
    EXPECT_EQ(d.socket_fd, -1) << c.handle;
    EXPECT_EQ(d.unusable_handle, c.why);
    EXPECT_EQ(d.security_level, 110) << c.handle;
    EXPECT_EQ(d.time_left_seconds, 3540) << c.handle;
  }
  for (int fd : pipe_fds) close(fd);
}

TEST_F(DropFileOnDisk, ContentDecidesNotTheName) {
  Write("door32.sys", WithLine(kDoorSysText, 15, "42"));
  DropFile d;
  std::string error;
  ASSERT_TRUE(LoadDropFile(dir_ / "door32.sys", d, error)) << error;
  EXPECT_EQ(d.format, DropFileFormat::kDoorSys);
  EXPECT_EQ(d.security_level, 42);
}

TEST_F(DropFileOnDisk, MissingFileOrDirectory) {
  DropFile d;
  std::string error;
  EXPECT_FALSE(LoadDropFile(dir_ / "door32.sys", d, error));
  EXPECT_EQ(error, (dir_ / "door32.sys").string() + ": no such drop file");
  EXPECT_FALSE(LoadDropFile(dir_, d, error));
  EXPECT_EQ(error, dir_.string() + ": holds no DOOR32.SYS or DOOR.SYS");
}

// A FIFO (or any other file that is not a regular one) at the drop file's
// place is refused at once: opening it to read would wait for a writer that
// never comes, before any time limit runs. Tried in a child, so that a wait
// fails the test rather than hanging it.
TEST_F(DropFileOnDisk, AFifoIsRefusedWithoutWaiting) {
  const fs::path fifo = dir_ / "door32.sys";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DropFile d;
    std::string error;
    const bool loaded = LoadDropFile(fifo, d, error);
    _exit(!loaded && error == fifo.string() + ": not a regular file" ? 0 : 1);
  }
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 500 && (done = waitpid(child, &status, WNOHANG)) == 0; ++i) usleep(10000);
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_EQ(done, child) << "the drop file's FIFO was waited on";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Comm type 0 with a handle that is a socket: the BBS is running us over
// telnet and just did not say so, unless standard input is a terminal or a
// pipe: then the BBS relays the caller there, and the socket is its own (as
// WWIV leaves it open in a door it runs on a pseudo-terminal).
TEST_F(DropFileOnDisk, SocketHandleUnderCommTypeZero) {
  int fds[2], pipe_fds[2], pty = -1, tty = -1;
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(openpty(&pty, &tty, nullptr, nullptr, nullptr), 0);
  const int null = open("/dev/null", O_RDONLY);
  const std::string local = WithLine(kDoor32Telnet, 1, "0");
  const std::string socket = std::to_string(fds[1]);
  const struct {
    const char* what;
    std::string text;
    int in_fd;
    DropChannel channel;
    int socket_fd;
  } cases[] = {
      {"stdin /dev/null", WithLine(local, 2, socket), null, DropChannel::kSocket, fds[1]},
      {"stdin the socket's other end", WithLine(local, 2, socket), fds[0], DropChannel::kSocket, fds[1]},
      {"stdin a terminal", WithLine(local, 2, socket), tty, DropChannel::kStdio, -1},
      {"stdin a pipe", WithLine(local, 2, socket), pipe_fds[0], DropChannel::kStdio, -1},
      {"comm type 2, stdin a terminal", WithLine(WithLine(kDoor32Telnet, 1, "2"), 2, socket), tty,
       DropChannel::kSocket, fds[1]},
      {"handle 1, even if a socket", WithLine(local, 2, "1"), null, DropChannel::kStdio, -1},
      {"a pipe is not a socket", WithLine(local, 2, std::to_string(pipe_fds[0])), null, DropChannel::kStdio, -1},
  };
  for (const auto& c : cases) {
    Write("door32.sys", c.text);
    DropFile d;
    std::string error;
    ASSERT_TRUE(LoadDropFile(dir_ / "door32.sys", d, error, c.in_fd)) << error;
    EXPECT_EQ(d.channel, c.channel) << c.what;
    EXPECT_EQ(d.socket_fd, c.socket_fd) << c.what;
    EXPECT_EQ(d.unusable_handle, "") << c.what;
  }
  for (int fd : {fds[0], fds[1], pipe_fds[0], pipe_fds[1], pty, tty, null}) close(fd);
}

}  // namespace
}  // namespace zelto::host
