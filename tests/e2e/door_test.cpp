// zelto as a door: served over a real loopback socket to a real telnet client
// (behind socat, and on a socket handed over with DOOR32.SYS), the session
// limits, many callers on one board at once, and the door options' errors.
#include "e2e/sysop_run.h"
#include "e2e/zelto_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kZelto = ZELTO_BINARY;
const std::string kTelnet = "/usr/bin/telnet";
const std::string kSocat = "/usr/bin/socat";

// ---------------------------------------------------------------------------
// Processes and sockets
// ---------------------------------------------------------------------------

ExitStatus StatusOf(int raw) {
  if (WIFEXITED(raw)) return Exited(WEXITSTATUS(raw));
  if (WIFSIGNALED(raw)) return {false, -1, WTERMSIG(raw)};
  return {};
}

// A child process with chosen standard descriptors; killed and reaped when
// it goes out of scope still running.
class Process {
 public:
  // in, out and err become the child's 0, 1 and 2 (-1: /dev/null); `keep`
  // stays open in the child under its own number.
  Process(const std::vector<std::string>& argv, int in, int out, int err, int keep = -1) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(in >= 0 ? in : null, 0);
      dup2(out >= 0 ? out : null, 1);
      dup2(err >= 0 ? err : null, 2);
      if (keep >= 0) fcntl(keep, F_SETFD, 0);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Process() {
    if (!status_) {
      kill(pid_, SIGKILL);
      Wait(kDeadline);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The exit status, or nullopt while it is still running at the deadline.
  std::optional<ExitStatus> Wait(std::chrono::milliseconds deadline = kDeadline) {
    auto until = Clock::now() + deadline;
    while (!status_) {
      int raw = 0;
      pid_t got = waitpid(pid_, &raw, WNOHANG);
      if (got == pid_) status_ = StatusOf(raw);
      else if (Clock::now() >= until) break;
      else std::this_thread::sleep_for(5ms);
    }
    return status_;
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

// A descriptor closed at the end of the scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void Reset(int f = -1) {
    if (fd >= 0) close(fd);
    fd = f;
  }
};

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

uint16_t PortOf(int fd) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  return ntohs(addr.sin_port);
}

// A listening loopback socket on a port the kernel picks.
int Listen() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0)
    throw std::runtime_error("listen on loopback");
  return fd;
}

// A loopback port nobody listens on right now.
uint16_t FreePort() {
  Fd probe(Listen());
  return PortOf(probe.fd);
}

// The next connection on a listening socket, or -1 at the deadline.
int Accept(int listener, std::chrono::milliseconds deadline = kDeadline) {
  pollfd fd{listener, POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(deadline.count())) != 1) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads a socket until `done` holds for what came so far, or the deadline.
bool ReadUntil(int fd, std::string& got, const std::function<bool(const std::string&)>& done) {
  auto until = Clock::now() + kDeadline;
  while (!done(got)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return done(got);
    got.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

size_t Count(const std::string& haystack, char ch) { return static_cast<size_t>(std::count(haystack.begin(), haystack.end(), ch)); }

// A DOOR32.SYS for a telnet caller on socket `fd`.
std::string Door32Sys(int fd, int level, int minutes) {
  return "2\r\n" + std::to_string(fd) + "\r\n38400\r\nTest BBS\r\n7\r\nJoe Caller\r\nJoe\r\n" +
         std::to_string(level) + "\r\n" + std::to_string(minutes) + "\r\n1\r\n1\r\n";
}

// A DOOR.SYS (LF line ends) for a local caller with `seconds` left.
std::string DoorSys(int level, int seconds) {
  std::string text = "COM0:\n0\n8\n1\n0\nY\nY\nY\nY\nJoe Caller\nAnytown\n555\n555\nx\n" +
                     std::to_string(level) + "\n1\n01/01/25\n" + std::to_string(seconds) + "\n" +
                     std::to_string(std::max(seconds / 60, 1)) + "\nGR\n";
  for (int line = 21; line <= 52; ++line) text += "0\n";
  return text;
}

// Entries for a door test: Bravo's name carries a 0xFF byte, which in CP437
// is a non-breaking space and on a telnet line the IAC byte.
std::vector<Entry> EntriesWithIac() {
  auto entries = TenEntries();
  entries[1][kName] = "Br\xFF" "vo";
  return entries;
}
const std::string kIacName = "Br\xFF" "vo";

// The form's keys for an entry with this Name, every other field given too:
// Name, Skizzo, Number, Nodes, Speed, HDSize, Comment1, Comment2.
std::string AddKeys(const Entry& e) {
  return std::string("AY") + e[kName] + "\r" + e[kSkizzo] + "\r" + e[kNumber] + "\r" + e[kNodes] + "\r" +
         e[kSpeed] + "\r" + e[kHDSize] + "\r" + e[kComment1] + "\r" + e[kComment2] + "\r";
}

// An entry whose every field names who added it and which one it is.
Entry Numbered(const std::string& who, int n) {
  std::string id = who + "-" + std::to_string(n);
  return {"N" + id, "S" + id, "#" + id, "1", "2", "3", "C1 " + id, "C2 " + id};
}

// ---------------------------------------------------------------------------
// A real telnet client over a loopback socket
// ---------------------------------------------------------------------------

std::unique_ptr<Terminal> StartTelnet(uint16_t port) {
  LaunchOptions options;
  options.args = {"127.0.0.1", std::to_string(port)};
  options.env.emplace("TERM", "xterm");
  return std::make_unique<Terminal>(kTelnet, options);
}

// Through the caller's telnet: the list, a move, an add and the quit.
void ListMoveAddQuit(Terminal& term, const Board& board) {
  ListScreen list(term, board);
  ASSERT_TRUE(list.WaitShown("Alpha"));
  term.Type(key::kDown);
  term.Type(key::kDown);
  ASSERT_TRUE(list.WaitSelected("Charlie"));
  Entry added = Numbered("telnet", 1);
  term.Type(AddKeys(added));
  ASSERT_TRUE(term.WaitUntil([&] { return board.Records().size() == 11; }, "the entry stored"));
  EXPECT_EQ(board.Records().back(), added);
  ASSERT_TRUE(list.WaitShown("Charlie"));
  term.Type("1");  // End: the entry just added
  ASSERT_TRUE(list.WaitSelected(added[kName]));
  term.Type(key::kEsc);
  ASSERT_TRUE(term.WaitForText(kFarewell));
  EXPECT_TRUE(term.WaitForText("Connection closed by foreign host."));
}

TEST(DoorOverTelnet, SocatServesTheListToATelnetClient) {
  auto board = Board::Fixture();
  uint16_t port = FreePort();
  Process socat({kSocat, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                 "EXEC:" + kZelto + " --board " + board->Dir().string() + " --telnet --utf8 --time-scale 0,nofork"},
                -1, -1, -1);
  auto until = Clock::now() + kDeadline;
  while (!Listening(port) && Clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(Listening(port)) << "socat does not listen on port " << port;

  auto term = StartTelnet(port);
  ListMoveAddQuit(*term, *board);
  EXPECT_EQ(term->WaitExit(), Exited(0));
  // With nofork zelto is on the caller's own connection, so the add names
  // the telnet client's loopback address.
  const auto lines = JournalOf(*board);
  ASSERT_EQ(lines.size(), 1u) << board->Read("zelto.log");
  EXPECT_TRUE(lines[0].contains("from") && lines[0]["from"].get<std::string>().starts_with("127.0.0.1:"))
      << board->Read("zelto.log");
}

// The BBS's side of a DOOR32.SYS socket door: accepts the caller and starts
// zelto on the accepted socket, named in the drop file.
class SocketDoor {
 public:
  SocketDoor(const Board& board, std::vector<std::string> extra, int level = 100, int minutes = 30)
      : listener_(Listen()) {
    port_ = PortOf(listener_.fd);
    board_ = &board;
    extra_ = std::move(extra);
    level_ = level;
    minutes_ = minutes;
  }
  uint16_t Port() const { return port_; }

  // Takes the next caller and starts zelto for them; false if none came.
  bool Answer() {
    caller_.Reset(Accept(listener_.fd));
    if (caller_.fd < 0) return false;
    drop_ = board_->Dir().parent_path() / (board_->Dir().filename().string() + ".door32.sys");
    std::ofstream(drop_, std::ios::binary) << Door32Sys(caller_.fd, level_, minutes_);
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return false;
    std::vector<std::string> argv = {kZelto, "--board", board_->Dir().string(), "--dropfile", drop_.string(),
                                     "--time-scale", "0"};
    argv.insert(argv.end(), extra_.begin(), extra_.end());
    zelto_ = std::make_unique<Process>(argv, -1, -1, err[1], caller_.fd);
    close(err[1]);
    err_.Reset(err[0]);
    caller_.Reset();  // the door owns the caller's socket now
    return true;
  }
  ~SocketDoor() {
    zelto_.reset();
    std::error_code ec;
    if (!drop_.empty()) fs::remove(drop_, ec);
  }

  Process& Zelto() { return *zelto_; }
  // What zelto wrote on standard error (read once it has ended).
  std::string Errors() {
    std::string text;
    ReadUntil(err_.fd, text, [](const std::string&) { return false; });
    return text;
  }

 private:
  Fd listener_;
  Fd caller_;
  Fd err_;
  uint16_t port_ = 0;
  const Board* board_ = nullptr;
  std::vector<std::string> extra_;
  int level_ = 100, minutes_ = 30;
  fs::path drop_;
  std::unique_ptr<Process> zelto_;
};

TEST(DoorOverTelnet, Door32SysSocketDoorForATelnetClient) {
  auto board = Board::Fixture();
  SocketDoor door(*board, {"--utf8"});
  auto term = StartTelnet(door.Port());
  ASSERT_TRUE(door.Answer()) << "the telnet client did not connect";
  ListMoveAddQuit(*term, *board);
  EXPECT_EQ(door.Zelto().Wait(), Exited(0));
  EXPECT_EQ(door.Errors(), "");
}

// In CP437 mode the 0xFF of an entry goes out as IAC IAC and the telnet
// client hands its terminal one 0xFF.
TEST(DoorOverTelnet, A0xFFByteReachesTheTelnetClientIntact) {
  auto board = Board::Fixture(EntriesWithIac());
  SocketDoor door(*board, {"--cp437"});
  auto term = StartTelnet(door.Port());
  ASSERT_TRUE(door.Answer());
  ASSERT_TRUE(term->WaitUntil([&] { return term->Output().find(kIacName) != std::string::npos; },
                              "Bravo's name in the client's output"));
  EXPECT_EQ(term->Output().find("Br\xFF\xFF"), std::string::npos) << "a doubled 0xFF reached the terminal";
  ASSERT_TRUE(term->WaitForText(kListTitle));
  term->Type(key::kEsc);
  EXPECT_EQ(door.Zelto().Wait(), Exited(0));
}

// ---------------------------------------------------------------------------
// The wire itself, read by the test: framing and the caller hanging up
// ---------------------------------------------------------------------------

TEST(DoorOnASocket, SpeaksTelnetOnTheWireAndEndsWhenTheCallerHangsUp) {
  auto board = Board::Fixture(EntriesWithIac());
  const std::string before = board->Read("zelto.dat");
  SocketDoor door(*board, {"--cp437"});
  Fd caller(Connect(door.Port()));
  ASSERT_GE(caller.fd, 0);
  ASSERT_TRUE(door.Answer());

  std::string wire;
  ASSERT_TRUE(ReadUntil(caller.fd, wire, [](const std::string& got) { return got.find("Charlie") != std::string::npos; }))
      << wire;
  EXPECT_TRUE(wire.starts_with("\xFF\xFB\x01\xFF\xFB\x03")) << "offers WILL ECHO, WILL SUPPRESS-GO-AHEAD first";
  EXPECT_NE(wire.find("Br\xFF\xFF" "vo"), std::string::npos) << "0xFF doubled on the wire";

  caller.Reset();  // the caller hangs up
  EXPECT_EQ(door.Zelto().Wait(5s), Exited(0));
  EXPECT_EQ(board->Read("zelto.dat"), before);
}

// A telnet client that tells a small window when asked is told so before
// the list, which follows its next key.
TEST(DoorOnASocket, AClientWithASmallWindowIsToldSoBeforeTheList) {
  auto board = Board::Fixture();
  SocketDoor door(*board, {"--cp437"});
  Fd caller(Connect(door.Port()));
  ASSERT_GE(caller.fd, 0);
  ASSERT_TRUE(door.Answer());
  std::string wire;
  ASSERT_TRUE(ReadUntil(caller.fd, wire, [](const std::string& got) { return got.find("\xFF\xFD\x1F") != std::string::npos; }))
      << "asks DO NAWS";
  const std::string naws("\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x14\xFF\xF0", 12);  // 80x20
  ASSERT_EQ(write(caller.fd, naws.data(), naws.size()), ssize_t(naws.size()));
  const std::string told = "Zelto needs an 80x24 screen; this one is 80x20. Press a key.";
  ASSERT_TRUE(ReadUntil(caller.fd, wire, [&](const std::string& got) { return got.find(told) != std::string::npos; }));
  std::this_thread::sleep_for(200ms);
  char buffer[4096];
  for (ssize_t n; (n = recv(caller.fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) wire.append(buffer, size_t(n));
  EXPECT_EQ(wire.find("Alpha"), std::string::npos) << "the list waits for the key";
  ASSERT_EQ(write(caller.fd, " ", 1), 1);
  EXPECT_TRUE(ReadUntil(caller.fd, wire, [](const std::string& got) { return got.find("Alpha") != std::string::npos; }));
}

// Without --utf8 or --cp437 the client's terminal type chooses: UTF-8 for
// Unix's terminals, CP437 for BBS terminals and names not known; a given
// option wins.
TEST(DoorOnASocket, TheTerminalTypeChoosesTheCharacterSetUnlessAnOptionSays) {
  const struct {
    const char* type;  // null: the client refuses to tell
    std::vector<std::string> options;
    bool utf8;
  } cases[] = {
      {"XTERM-256COLOR", {}, true}, {"linux", {}, true},       {"screen.xterm", {}, true},
      {"SYNCTERM", {}, false},      {"ANSI-BBS", {}, false},   {"WHATEVER-9", {}, false},
      {nullptr, {}, false},         {"xterm", {"--cp437"}, false}, {"ANSI", {"--utf8"}, true},
  };
  auto entries = TenEntries();
  entries[0][0] = "Caf\x82 Lumi\x8Are";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type ? c.type : "refused");
    auto board = Board::Fixture(entries);
    SocketDoor door(*board, c.options);
    Fd caller(Connect(door.Port()));
    ASSERT_GE(caller.fd, 0);
    ASSERT_TRUE(door.Answer());
    std::string wire;
    ASSERT_TRUE(ReadUntil(caller.fd, wire, [](const std::string& got) { return got.find("\xFF\xFD\x18") != std::string::npos; }))
        << "asks DO TERMINAL-TYPE";
    const std::string naws("\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0", 12);  // 80x24
    std::string answer = naws + (c.type ? "\xFF\xFB\x18" : "\xFF\xFC\x18");
    ASSERT_EQ(write(caller.fd, answer.data(), answer.size()), ssize_t(answer.size()));
    if (c.type) {
      ASSERT_TRUE(ReadUntil(caller.fd, wire, [](const std::string& got) {
        return got.find(std::string("\xFF\xFA\x18\x01\xFF\xF0", 6)) != std::string::npos;
      })) << "asks SEND once the client agrees";
      const std::string is = std::string("\xFF\xFA\x18\x00", 4) + c.type + "\xFF\xF0";
      ASSERT_EQ(write(caller.fd, is.data(), is.size()), ssize_t(is.size()));
    }
    ASSERT_TRUE(ReadUntil(caller.fd, wire, [](const std::string& got) { return got.find("Lumi") != std::string::npos; }));
    EXPECT_EQ(wire.find("Caf\xC3\xA9 Lumi\xC3\xA8re") != std::string::npos, c.utf8);
    EXPECT_EQ(wire.find("Caf\x82 Lumi\x8Are") != std::string::npos, !c.utf8);
  }
}

// An arrow whose Esc comes alone, the rest 80 ms later (as a delayed
// acknowledgement splits it), still moves: Enter then shows Bravo in full,
// where an Esc taken alone would have ended the run.
TEST(DoorOnASocket, AnArrowSplitAfterItsEscIsStillAnArrow) {
  auto board = Board::Fixture();
  SocketDoor door(*board, {"--cp437"});
  Fd caller(Connect(door.Port()));
  ASSERT_GE(caller.fd, 0);
  ASSERT_TRUE(door.Answer());
  std::string wire;
  ASSERT_TRUE(ReadUntil(caller.fd, wire, [](const std::string& got) { return got.find("Charlie") != std::string::npos; }));
  ASSERT_EQ(write(caller.fd, "\x1b", 1), 1);
  std::this_thread::sleep_for(80ms);
  ASSERT_EQ(write(caller.fd, "[B\r", 3), 3);
  EXPECT_TRUE(ReadUntil(caller.fd, wire, [](const std::string& got) {
    return got.find("Comment one of Bravo") != std::string::npos || got.find(kFarewell) != std::string::npos;
  }));
  EXPECT_NE(wire.find("Comment one of Bravo"), std::string::npos);
  EXPECT_EQ(wire.find(kFarewell), std::string::npos);
}

constexpr const char* kIdleText = "No key pressed for too long - closing Zelto.";
constexpr const char* kTimeUpText = "Time limit reached - closing Zelto.";

// ---------------------------------------------------------------------------
// Behind a BBS that speaks telnet itself (ENiGMA's two door modes)
// ---------------------------------------------------------------------------

// ENiGMA's DOOR32.SYS: comm type 2 with handle -1, since it never passes a
// socket.
std::string EnigmaDoor32Sys(int level, int minutes) {
  return "2\r\n-1\r\n38400\r\nTest BBS\r\n7\r\nJoe Caller\r\nJoe\r\n" + std::to_string(level) + "\r\n" +
         std::to_string(minutes) + "\r\n1\r\n1\r\n";
}

// Its stdio mode: the caller on standard I/O, the drop file's level and time
// still in force, and one line on standard error about the handle.
TEST(DoorBehindABbs, ADropFileHandleOfMinusOneRunsOnStandardIo) {
  const Entry added = Numbered("enigma", 1);
  const struct {
    const char* what;
    int level, minutes;
    size_t records;  // after the add's keys
    bool time_up;
  } cases[] = {
      {"a caller with the level adds", 100, 30, 11, false},
      {"the drop file's level below Add_Level: no add", 10, 30, 10, false},
      {"no time left: the run ends at once", 100, 0, 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto board = Board::Fixture();
    const fs::path drop = board->Dir() / "DOOR32.SYS";
    std::ofstream(drop, std::ios::binary) << EnigmaDoor32Sys(c.level, c.minutes);
    Captured run = RunCaptured(kZelto, {"--board", board->Dir().string(), "--dropfile", drop.string(), "--time-scale",
                                        "0"},
                               AddKeys(added) + "\x1b");
    EXPECT_EQ(run.status, Exited(0));
    EXPECT_EQ(board->Records().size(), c.records);
    EXPECT_EQ(run.out.find(kTimeUpText) != std::string::npos, c.time_up);
    EXPECT_EQ(run.err, "zelto: " + drop.string() +
                           ": line 2: socket handle \"-1\" is not a descriptor; the caller is taken to be on "
                           "standard input and output\n");
  }
}

// The same on the BBS's pseudo-terminal, standard error and all: the lines
// for the BBS's sysop (the handle, a journal that cannot be written) go to
// the system log, never to the caller's screen.
TEST(DoorBehindABbs, WarningsGoToTheSystemLogWhenStandardErrorIsTheCallersTerminal) {
  auto board = Board::Fixture();
  fs::create_directory(board->File("zelto.log"));
  const fs::path drop = board->Dir() / "DOOR32.SYS";
  std::ofstream(drop, std::ios::binary) << EnigmaDoor32Sys(100, 30);
  const fs::path system_log = board->Dir().parent_path() / (board->Dir().filename().string() + ".syslog");
  LaunchOptions options;
  options.env.emplace("ZELTO_SYSLOG_TRACE", system_log.string());
  auto term = StartZelto(*board, {"--dropfile", drop.string()}, options);
  ListScreen list(*term, *board);
  ASSERT_TRUE(list.WaitShown("Alpha"));
  term->Type(AddKeys(Numbered("pty", 1)));
  ASSERT_TRUE(term->WaitUntil([&] { return board->Records().size() == 11; }, "the entry stored"));
  ASSERT_TRUE(list.Sync());
  term->Type(key::kEsc);
  EXPECT_EQ(term->WaitExit(), Exited(0));
  std::ifstream in(system_log);
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(system_log);
  EXPECT_EQ(logged, "zelto: " + drop.string() +
                        ": line 2: socket handle \"-1\" is not a descriptor; the caller is taken to be on "
                        "standard input and output\n"
                        "zelto: " + board->File("zelto.log").string() +
                        " is not a regular file (the change stands, not journalled)\n");
  for (const char* told : {"socket handle", "zelto.log", "zelto:"})
    EXPECT_EQ(term->Output().find(told), std::string::npos) << told << " reached the caller's screen";
}

// Behind it a caller on a UTF-8 terminal types UTF-8 while the door sends
// CP437 (which the BBS converts): what is typed is stored as the board's
// characters, a character CP437 lacks dropped, and a CP437 byte that forms
// no UTF-8 stays itself.
TEST(DoorBehindABbs, Utf8TypedIntoACp437RunIsStoredAsCp437) {
  auto board = Board::Fixture();
  const fs::path drop = board->Dir() / "DOOR32.SYS";
  std::ofstream(drop, std::ios::binary) << EnigmaDoor32Sys(100, 30);
  Entry typed = Numbered("utf8", 1);
  typed[kName] = "Caf\xc3\xa9 \xe2\x82\xac" "5";  // "Café €5" from a UTF-8 terminal
  typed[kSkizzo] = "Ren\x82";                     // "René" from a CP437 terminal
  Captured run = RunCaptured(kZelto, {"--board", board->Dir().string(), "--dropfile", drop.string(), "--cp437",
                                      "--time-scale", "0"},
                             AddKeys(typed) + "\x1b");
  EXPECT_EQ(run.status, Exited(0));
  const auto records = board->Records();
  ASSERT_EQ(records.size(), 11u);
  EXPECT_EQ(records.back()[kName], "Caf\x82 5");
  EXPECT_EQ(records.back()[kSkizzo], "Ren\x82");
}

// Its socket mode: the door connects to the BBS's port and runs there with
// no telnet (the BBS has done it with the caller): no offer on the wire, and
// a 0xFF goes out once. --connect wins over the drop file's -1, quietly.
TEST(DoorBehindABbs, ConnectRunsOnTheBbsPortWithoutTelnet) {
  auto board = Board::Fixture(EntriesWithIac());
  Fd listener(Listen());
  const fs::path drop = board->Dir() / "DOOR32.SYS";
  std::ofstream(drop, std::ios::binary) << EnigmaDoor32Sys(100, 30);
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  Fd err_read(err[0]);
  Process zelto({kZelto, "--board", board->Dir().string(), "--dropfile", drop.string(), "--connect",
                 "127.0.0.1:" + std::to_string(PortOf(listener.fd)), "--cp437", "--time-scale", "0"},
                -1, -1, err[1]);
  close(err[1]);
  Fd bbs(Accept(listener.fd));
  ASSERT_GE(bbs.fd, 0) << "zelto did not connect";
  std::string wire;
  ASSERT_TRUE(ReadUntil(bbs.fd, wire, [](const std::string& got) { return got.find("Charlie") != std::string::npos; }))
      << wire;
  EXPECT_EQ(wire.find("\xFF\xFB"), std::string::npos) << "no telnet offer";
  EXPECT_NE(wire.find(kIacName), std::string::npos);
  EXPECT_EQ(wire.find("Br\xFF\xFF"), std::string::npos) << "0xFF not doubled";
  ASSERT_EQ(write(bbs.fd, "\x1b", 1), 1);
  EXPECT_TRUE(ReadUntil(bbs.fd, wire, [](const std::string& got) { return got.find(kFarewell) != std::string::npos; }));
  EXPECT_EQ(zelto.Wait(), Exited(0));
  std::string errors;
  ReadUntil(err_read.fd, errors, [](const std::string&) { return false; });
  EXPECT_EQ(errors, "");
}

// WWIV's STDIO mode: the door on a pseudo-terminal, and the caller's socket
// (which WWIV's own relay reads) left open in it and named in DOOR32.SYS
// under comm type 0. Every key comes from the terminal; the socket is left
// alone.
TEST(DoorBehindABbs, ACommTypeZeroSocketBesideAPseudoTerminalIsLeftAlone) {
  auto board = Board::Fixture();
  int relay[2];  // the BBS's end, and the end left open in the door
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, relay), 0);
  Fd bbs(relay[0]), leaked(relay[1]);
  const fs::path drop = board->Dir() / "DOOR32.SYS";
  std::ofstream(drop, std::ios::binary) << "0\r\n" + std::to_string(leaked.fd) +
                                               "\r\n38400\r\nWWIV\r\n7\r\nJoe Caller\r\nJoe\r\n100\r\n30\r\n1\r\n1\r\n";
  auto term = StartZelto(*board, {"--dropfile", drop.string()});
  fcntl(bbs.fd, F_SETFD, FD_CLOEXEC);
  fcntl(leaked.fd, F_SETFD, FD_CLOEXEC);
  ListScreen list(*term, *board);
  ASSERT_TRUE(list.WaitShown("Alpha"));
  for (int i = 0; i < 9; ++i) term->Type(key::kDown);
  ASSERT_TRUE(list.WaitSelected("Juliet")) << "every Down from the terminal moved the list";
  term->Type(key::kEsc);
  EXPECT_EQ(term->WaitExit(), Exited(0));
  char byte;
  EXPECT_EQ(recv(bbs.fd, &byte, 1, MSG_DONTWAIT), -1) << "nothing sent on the BBS's socket";
}

// --raw: a socket from the drop file that carries no telnet.
TEST(DoorBehindABbs, RawSocketCarriesNoTelnet) {
  auto board = Board::Fixture(EntriesWithIac());
  SocketDoor door(*board, {"--cp437", "--raw"});
  Fd caller(Connect(door.Port()));
  ASSERT_GE(caller.fd, 0);
  ASSERT_TRUE(door.Answer());
  std::string wire;
  ASSERT_TRUE(ReadUntil(caller.fd, wire, [](const std::string& got) { return got.find("Charlie") != std::string::npos; }));
  EXPECT_EQ(wire.find("\xFF\xFB"), std::string::npos) << "no telnet offer";
  EXPECT_EQ(wire.find("Br\xFF\xFF"), std::string::npos) << "0xFF not doubled";
  EXPECT_NE(wire.find(kIacName), std::string::npos);
  caller.Reset();
  EXPECT_EQ(door.Zelto().Wait(5s), Exited(0));
}

// ---------------------------------------------------------------------------
// A screen smaller than the list's
// ---------------------------------------------------------------------------

// The line waits for a key: any key starts the list, Esc leaves without it.
TEST(SmallScreen, IsToldOnOneLineAndTheListFollowsAKeyOrEscLeaves) {
  for (const bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "Esc" : "a blank");
    auto board = Board::Fixture();
    LaunchOptions small;
    small.rows = 20;
    small.cols = 60;
    auto term = StartZelto(*board, {}, small);
    ASSERT_TRUE(term->WaitForText("Zelto needs an 80x24 screen; this one is 60x20. Press a key."));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(term->Contains("Alpha"));  // the list waits for the key
    term->Type(leave ? "\x1b" : " ");
    if (!leave) {
      ASSERT_TRUE(term->WaitForText("Alpha"));
      term->Type("\x1b");
    }
    EXPECT_EQ(term->WaitExit(), Exited(0));
    EXPECT_EQ(term->Output().find("Alpha") != std::string::npos, !leave);
    EXPECT_EQ(term->Output().find(kFarewell) != std::string::npos, !leave);
  }
}

// ---------------------------------------------------------------------------
// Session limits
// ---------------------------------------------------------------------------


TEST(DoorLimits, IdleTimeoutEndsTheRunAfterTheAddWithTheFileIntact) {
  auto board = Board::Fixture();
  // Long enough that a loaded machine still takes the whole add before it.
  auto term = StartZelto(*board, {"--idle-timeout", "3"});
  ListScreen list(*term, *board);
  ASSERT_TRUE(list.WaitShown("Alpha"));
  Entry added = Numbered("idle", 1);
  term->Type(AddKeys(added));
  ASSERT_TRUE(term->WaitForText(kIdleText));
  EXPECT_EQ(term->WaitExit(), Exited(0));
  // The line stood at the start of the last row, in the plain colour, and
  // the line end after it moved it up a row.
  EXPECT_EQ(term->Row(23), kIdleText);
  EXPECT_EQ(term->Row(24), "");
  for (int col : {1, 44, 80}) {
    const Cell cell = term->CellAt(col, 23);
    EXPECT_EQ(cell.fg, 7) << col;
    EXPECT_EQ(cell.bg, 0) << col;
    EXPECT_FALSE(cell.default_bg) << col;
  }
  auto records = board->Records();
  ASSERT_EQ(records.size(), 11u);
  EXPECT_EQ(records.back(), added);
  EXPECT_EQ(std::vector<Entry>(records.begin(), records.end() - 1), TenEntries());
}

// A caller who keeps typing is still ended when the drop file's time is up.
TEST(DoorLimits, TimeLeftFromTheDropFileEndsABusyRun) {
  auto board = Board::Fixture();
  const std::string before = board->Read("zelto.dat");
  fs::path drop = board->Dir() / "DOOR.SYS";
  std::ofstream(drop, std::ios::binary) << DoorSys(100, 2);
  auto term = StartZelto(*board, {"--dropfile", drop.string(), "--idle-timeout", "1"});
  ListScreen list(*term, *board);
  ASSERT_TRUE(list.WaitShown("Alpha"));
  bool down = true;
  ASSERT_TRUE(term->WaitUntil(
      [&] {
        term->Type(down ? "2" : "8");  // keeps the idle timeout from ending it
        down = !down;
        std::this_thread::sleep_for(100ms);
        return term->Contains(kTimeUpText);
      },
      "the time-up line"));
  EXPECT_FALSE(term->Contains(kIdleText));
  EXPECT_EQ(term->WaitExit(), Exited(0));
  EXPECT_EQ(board->Read("zelto.dat"), before);
}

// ---------------------------------------------------------------------------
// Many callers on one board
// ---------------------------------------------------------------------------

// zelto running the keys of `script` from a pipe, its standard error in a
// file beside the board.
struct PipedCaller {
  PipedCaller(const Board& board, const std::string& script, std::vector<std::string> extra, int n) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    err_path = board.Dir().parent_path() / (board.Dir().filename().string() + ".err" + std::to_string(n));
    Fd err(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::vector<std::string> argv = {kZelto, "--board", board.Dir().string(), "--cp437", "--time-scale", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    zelto = std::make_unique<Process>(argv, in[0], -1, err.fd);
    close(in[0]);
    keys.Reset(in[1]);
    if (write(in[1], script.data(), script.size()) != ssize_t(script.size())) throw std::runtime_error("keys");
  }
  // The end of its input, once the keys are read.
  void EndInput() { keys.Reset(); }
  // Its exit status and what it wrote on standard error.
  std::pair<std::optional<ExitStatus>, std::string> Finish() {
    EndInput();
    auto status = zelto->Wait(60s);
    std::ifstream err(err_path);
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    fs::remove(err_path);
    return {status, text};
  }
  Fd keys;
  std::string err_path;
  std::unique_ptr<Process> zelto;
};

// Caller c's keys: it adds `adds` entries of its own (each handed to
// added), and after every other add deletes the first entry of the list
// (Home, then Delete); then Esc.
template <typename Added>
std::string CallerScript(int c, int adds, Added&& added) {
  std::string script;
  for (int n = 0; n < adds; ++n) {
    Entry e = Numbered("caller" + std::to_string(c), n);
    added(e);
    script += AddKeys(e);
    if (n % 2 == 1) script += "7D";
  }
  return script + key::kEsc;
}

// Each caller adds its entries, and after every other add deletes the
// first entry of the list (Home, then Delete). Deletions take the seed
// entries the board starts with, which come before every added one; a
// deletion that finds the first entry changed under it deletes nothing.
// Afterwards the file must hold every added entry once and whole, the seeds
// not deleted (the later ones, in order), and blank records after them.
// Two callers make more moves each, so that they meet at the file often.
class ManyCallers : public ::testing::TestWithParam<int> {};

TEST_P(ManyCallers, AddingAndDeletingAtOnceKeepsEveryEntryWhole) {
  const int callers = GetParam();
  const int adds = callers <= 2 ? 40 : 6, deletes = adds / 2;
  const int seed_count = callers * deletes + 5;
  std::vector<Entry> seeds;
  for (int i = 0; i < seed_count; ++i) seeds.push_back(Numbered("seed", 100 + i));
  auto board = Board::Fixture(seeds);

  std::set<Entry> added;
  std::vector<std::unique_ptr<PipedCaller>> running;
  for (int c = 0; c < callers; ++c)
    running.push_back(std::make_unique<PipedCaller>(
        *board, CallerScript(c, adds, [&](const Entry& e) { added.insert(e); }), std::vector<std::string>{}, c));
  for (auto& caller : running) caller->EndInput();
  for (int c = 0; c < callers; ++c) {
    auto [status, err] = running[static_cast<size_t>(c)]->Finish();
    EXPECT_EQ(status, Exited(0)) << "caller " << c;
    EXPECT_EQ(err, "") << "caller " << c;
  }

  std::vector<Entry> records = board->Records();
  size_t live = 0;
  while (live < records.size() && !records[live][kName].empty()) ++live;
  for (size_t i = live; i < records.size(); ++i) EXPECT_EQ(records[i], Entry{}) << "record " << i + 1 << " after the list";
  std::vector<Entry> kept_seeds;
  std::multiset<Entry> found_added;
  for (size_t i = 0; i < live; ++i) {
    if (records[i][kName].starts_with("Nseed")) {
      EXPECT_TRUE(found_added.empty()) << "seed " << records[i][kName] << " after an added entry";
      kept_seeds.push_back(records[i]);
    } else {
      found_added.insert(records[i]);
    }
  }
  EXPECT_EQ(found_added, std::multiset<Entry>(added.begin(), added.end())) << "every add kept once, whole";
  size_t deleted = seeds.size() - kept_seeds.size();
  EXPECT_LE(deleted, size_t(callers * deletes));
  EXPECT_GE(deleted, 1u);
  EXPECT_EQ(kept_seeds, std::vector<Entry>(seeds.begin() + static_cast<long>(deleted), seeds.end()))
      << "the deleted seeds are the first ones";
  RecordProperty("deleted", static_cast<int>(deleted));
}

INSTANTIATE_TEST_SUITE_P(Callers, ManyCallers, ::testing::Values(2, 20),
                         [](const auto& info) { return std::to_string(info.param) + "Callers"; });

// ---------------------------------------------------------------------------
// The journal of the door's changes, and the sysop's commands beside callers
// ---------------------------------------------------------------------------

// The entry a journal record names (fields in the record's order; the
// tests' texts are ASCII, so the journal's text is the record's).
Entry FromJournal(const nlohmann::json& record) {
  Entry e;
  const char* names[] = {"name", "sysop", "number", "disk", "nodes", "speed", "comment1", "comment2"};
  for (size_t f = 0; f < 8; ++f) e[f] = record[names[f]].get<std::string>();
  return e;
}

TEST(DoorJournal, ACallersAddAndDeleteAreJournalledUnderTheNameInTheDropFile) {
  auto board = Board::Fixture();
  fs::path drop = board->Dir().parent_path() / (board->Dir().filename().string() + "-door.sys");
  // Line 36, the caller's alias, is the name the BBS shows.
  std::string door_sys = DoorSys(100, 600);
  size_t at = 0;
  for (int line = 1; line < 36; ++line) at = door_sys.find('\n', at) + 1;
  door_sys.replace(at, door_sys.find('\n', at) - at, "Joe the Caller");
  std::ofstream(drop, std::ios::binary) << door_sys;
  const Entry added = Numbered("joe", 1);
  PipedCaller caller(*board, AddKeys(added) + "7D" + key::kEsc, {"--dropfile", drop.string()}, 0);
  auto [status, err] = caller.Finish();
  fs::remove(drop);
  EXPECT_EQ(status, Exited(0));
  EXPECT_EQ(err, "");

  const auto lines = JournalOf(*board);
  ASSERT_EQ(lines.size(), 2u) << board->Read("zelto.log");
  EXPECT_EQ(lines[0]["what"], "add");
  EXPECT_EQ(lines[0]["who"], "Joe the Caller");
  EXPECT_EQ(lines[1]["who"], "Joe the Caller");
  EXPECT_EQ(lines[0]["before"].size(), 0u);
  EXPECT_EQ(lines[0]["after"][0]["entry"], 11);
  EXPECT_EQ(FromJournal(lines[0]["after"][0]), added);
  EXPECT_EQ(lines[1]["what"], "delete");
  EXPECT_EQ(lines[1]["before"][0]["entry"], 1);
  EXPECT_EQ(FromJournal(lines[1]["before"][0]), TenEntries()[0]);
  EXPECT_EQ(lines[1]["after"].size(), 0u);
}

// A socket caller's change names the address it came from, in the journal,
// in zelto log and in zelto show.
TEST(DoorJournal, ASocketCallersChangeSaysWhereTheCallerCameFrom) {
  auto board = Board::Fixture();
  SocketDoor door(*board, {"--cp437"});
  Fd caller(Connect(door.Port()));
  ASSERT_GE(caller.fd, 0);
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  ASSERT_EQ(getsockname(caller.fd, reinterpret_cast<sockaddr*>(&mine), &length), 0);
  const std::string from = "127.0.0.1:" + std::to_string(ntohs(mine.sin_port));
  ASSERT_TRUE(door.Answer());
  std::string wire;
  ASSERT_TRUE(ReadUntil(caller.fd, wire, [](const std::string& got) { return got.find("Charlie") != std::string::npos; }));
  const std::string keys = AddKeys(Numbered("net", 1)) + key::kEsc;
  ASSERT_EQ(write(caller.fd, keys.data(), keys.size()), ssize_t(keys.size()));
  ASSERT_TRUE(ReadUntil(caller.fd, wire, [](const std::string& got) { return got.find(kFarewell) != std::string::npos; }));
  EXPECT_EQ(door.Zelto().Wait(), Exited(0));

  const auto lines = JournalOf(*board);
  ASSERT_EQ(lines.size(), 1u) << board->Read("zelto.log");
  EXPECT_EQ(lines[0]["who"], "Joe");
  EXPECT_EQ(lines[0]["from"], from);
  const Captured log = RunCommand(*board, {"log"});
  EXPECT_NE(log.out.find("  Joe (from " + from + ")  entry 11 added"), std::string::npos) << log.out;
  const Captured show = RunCommand(*board, {"show", "11"});
  EXPECT_NE(show.out.find(" by Joe from " + from + " (add)\n"), std::string::npos) << show.out;
  const auto json = nlohmann::json::parse(RunCommand(*board, {"show", "11", "--json"}).out);
  EXPECT_EQ(json["added"]["from"], from);
}

TEST(DoorJournal, AJournalThatCannotBeWrittenLeavesTheDoorRunningAndSaysSoOnce) {
  auto board = Board::Fixture();
  fs::create_directory(board->File("zelto.log"));
  const Entry first = Numbered("x", 1), second = Numbered("x", 2);
  PipedCaller caller(*board, AddKeys(first) + AddKeys(second) + key::kEsc, {}, 0);
  auto [status, err] = caller.Finish();
  EXPECT_EQ(status, Exited(0));
  EXPECT_EQ(Count(err, '\n'), 1u) << err;
  EXPECT_NE(err.find("zelto.log"), std::string::npos) << err;
  EXPECT_NE(err.find("the change stands"), std::string::npos) << err;
  EXPECT_EQ(board->Records().size(), 12u);
  EXPECT_EQ(board->Records()[11], second);
}

// Door callers add and delete (as in ManyCallers) while the sysop's commands
// add, delete, import and sort the same list. Afterwards every entry that was ever
// in the list is either in it exactly once, whole, or was deleted by a change
// the journal holds; and the journal holds one line per change.
TEST(ManyCallersAndCommands, EveryEntryStaysOnceOrIsJournalledDeleted) {
  constexpr int kCallers = 4, kAdds = 30, kCommandAdds = 30, kImportEach = 4;
  std::vector<Entry> seeds;
  for (int i = 0; i < 30; ++i) seeds.push_back(Numbered("seed", 100 + i));
  auto board = Board::Fixture(seeds);
  std::multiset<Entry> ever(seeds.begin(), seeds.end());
  int adds = 0;
  std::vector<std::string> scripts;
  for (int c = 0; c < kCallers; ++c) {
    scripts.push_back(CallerScript(c, kAdds, [&](const Entry& e) { ever.insert(e); }));
    adds += kAdds;
  }
  std::vector<Entry> command_entries;
  for (int n = 0; n < kCommandAdds; ++n) command_entries.push_back(Numbered("command", n));
  ever.insert(command_entries.begin(), command_entries.end());
  adds += kCommandAdds;
  // Three imports of kImportEach boards each, as CSV on standard input.
  std::vector<std::string> imports;
  for (int i = 0; i < 3; ++i) {
    std::string csv = "name,sysop,number,disk,nodes,speed,comment1,comment2\n";
    for (int k = 0; k < kImportEach; ++k) {
      const Entry e = Numbered("import" + std::to_string(i), k);
      ever.insert(e);
      for (size_t f = 0; f < e.size(); ++f) csv += e[f] + (f + 1 < e.size() ? "," : "\n");
    }
    imports.push_back(csv);
  }

  // The sysop's commands, one after another, while the callers run.
  int sorts = 0;
  std::vector<std::string> command_errors;
  std::thread sysop([&] {
    const std::string dir = board->Dir().string();
    auto run = [&](std::vector<std::string> args, const std::string& input = "") {
      Captured c = RunCaptured(kZelto, args, input);
      if (!(c.status == Exited(0))) command_errors.push_back(args[0] + ": " + c.err);
      return c;
    };
    for (int n = 0; n < kCommandAdds; ++n) {
      const Entry& e = command_entries[static_cast<size_t>(n)];
      run({"add", "--board", dir, "--name", e[kName], "--sysop", e[kSkizzo], "--number", e[kNumber], "--disk",
           e[kHDSize], "--nodes", e[kNodes], "--speed", e[kSpeed], "--comment1", e[kComment1], "--comment2",
           e[kComment2]});
      if (n % 3 == 0) run({"delete", "1", "--board", dir});
      if (n % 10 == 5) run({"import", "-", "--format", "csv", "--board", dir}, imports[static_cast<size_t>(n / 10)]);
      if (n % 5 == 0) {
        std::vector<std::string> sort = {"sort", "--board", dir, "--by", "number"};
        if (n % 10 == 0) sort.push_back("--reverse");
        if (run(sort).out.find("sorted") != std::string::npos) ++sorts;
      }
    }
  });
  std::vector<std::unique_ptr<PipedCaller>> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.push_back(std::make_unique<PipedCaller>(*board, scripts[static_cast<size_t>(c)], std::vector<std::string>{}, c));
  sysop.join();
  EXPECT_EQ(command_errors, std::vector<std::string>{});
  for (auto& caller : callers) {
    auto [status, err] = caller->Finish();
    EXPECT_EQ(status, Exited(0));
    EXPECT_EQ(err, "");
  }

  std::vector<Entry> records = board->Records();
  size_t live = 0;
  while (live < records.size() && !records[live][kName].empty()) ++live;
  for (size_t i = live; i < records.size(); ++i) EXPECT_EQ(records[i], Entry{}) << "record " << i + 1 << " after the list";
  std::multiset<Entry> found(records.begin(), records.begin() + static_cast<long>(live));
  std::multiset<Entry> deleted;
  int add_lines = 0, sort_lines = 0, import_lines = 0;
  const auto lines = JournalOf(*board);
  for (const auto& line : lines) {
    if (line["what"] == "add") ++add_lines;
    if (line["what"] == "sort") ++sort_lines;
    if (line["what"] == "import") {
      ++import_lines;
      EXPECT_EQ(line["after"].size(), static_cast<size_t>(kImportEach));
    }
    if (line["what"] == "delete") deleted.insert(FromJournal(line["before"][0]));
  }
  EXPECT_EQ(add_lines, adds);
  EXPECT_EQ(sort_lines, sorts);
  EXPECT_EQ(import_lines, 3);
  EXPECT_EQ(lines.size(), static_cast<size_t>(add_lines + sort_lines + import_lines) + deleted.size());
  std::multiset<Entry> accounted = found;
  accounted.insert(deleted.begin(), deleted.end());
  EXPECT_EQ(accounted, ever) << "each entry once in the list, or journalled as deleted";
  EXPECT_GE(deleted.size(), 5u);
}

// ---------------------------------------------------------------------------
// The door options' errors: one line, exit status 2, nothing drawn
// ---------------------------------------------------------------------------

struct BadDoor {
  const char* what;
  std::vector<std::string> args;  // after --board DIR; "@" stands for the drop file
  std::string drop;               // its text; "" for no file at all
  const char* error_has;
};
void PrintTo(const BadDoor& c, std::ostream* os) { *os << c.what; }

class BadDoorOptions : public ::testing::TestWithParam<BadDoor> {};

TEST_P(BadDoorOptions, ExitWith2AndOneLine) {
  auto board = Board::Fixture();
  fs::path drop = board->Dir().parent_path() / (board->Dir().filename().string() + "-door.sys");
  if (!GetParam().drop.empty()) std::ofstream(drop, std::ios::binary) << GetParam().drop;
  std::vector<std::string> args = {"--board", board->Dir().string()};
  for (const std::string& a : GetParam().args) args.push_back(a == "@" ? drop.string() : a);
  Captured run = RunCaptured(kZelto, args);
  std::error_code ec;
  fs::remove(drop, ec);
  EXPECT_EQ(run.status, Exited(2));
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("zelto: ")) << run.err;
  EXPECT_EQ(Count(run.err, '\n'), 1u) << run.err;
  EXPECT_NE(run.err.find(GetParam().error_has), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadDoorOptions,
    ::testing::Values(
        BadDoor{"a file that is no drop file", {"--dropfile", "@"}, "hello\nworld\n", "-door.sys"},
        BadDoor{"a missing drop file", {"--dropfile", "@"}, "", "-door.sys"},
        BadDoor{"a connection nobody answers", {"--connect", "127.0.0.1:" + std::to_string(FreePort())}, "",
                "--connect: 127.0.0.1:"},
        BadDoor{"raw and telnet at once", {"--raw", "--telnet"}, "", "--raw"},
        BadDoor{"a level beside a drop file", {"--dropfile", "@", "--level", "10"}, DoorSys(10, 60), "--level"},
        BadDoor{"a socket handle that is no socket", {"--socket", "0"}, "", "--socket"},
        BadDoor{"a socket handle that is no number", {"--socket", "x"}, "", "--socket"},
        BadDoor{"an idle timeout that is no number", {"--idle-timeout", "soon"}, "", "--idle-timeout"},
        BadDoor{"a negative time limit", {"--time-limit", "-1"}, "", "--time-limit"}),
    [](const auto& info) { return Identifier(info.param.what); });

}  // namespace
}  // namespace e2e
