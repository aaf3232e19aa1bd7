// C on the list, through the real zelto in a pseudo-terminal: a caller taken
// to another board on loopback and back with Ctrl-], and every board the
// door will not take a caller to. The far boards are checked first with
// zelto check --allow-private, as a sysop's nightly check would, and the
// board allows private addresses (Connect_Private = 1) since loopback is
// one; the test that leaves it out is refused.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "board/check_results.h"
#include "check/loopback_servers.h"
#include "e2e/sysop_run.h"
#include "e2e/zelto_session.h"

namespace e2e {
namespace {

using zelto::sysop::testing::ClosedPort;
using zelto::sysop::testing::Close;
using zelto::sysop::testing::LoopbackServers;
using zelto::sysop::testing::Script;
using zelto::sysop::testing::Send;

constexpr const char* kLeave = "\x1d";  // Ctrl-]

Entry Listed(const std::string& name, const std::string& number) {
  Entry entry;
  entry[kName] = name;
  entry[kSkizzo] = "Sysop";
  entry[kNumber] = number;
  return entry;
}

std::string Loopback(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

class Connect : public Session, public ::testing::Test {
 protected:
  // The caller's board lists entries, lets callers go from level 10 on, and
  // takes them to loopback.
  void List(const std::vector<Entry>& entries, bool allow_private = true) {
    std::string dat;
    for (const Entry& entry : entries) dat += Record(entry);
    board->Write("zelto.dat", dat);
    board->SetSetting("Connect_Level", "10");
    if (allow_private) board->SetSetting("Connect_Private", "1");
  }
  ::testing::AssertionResult Checked() {
    const Captured run = RunCommand(*board, {"check", "--timeout", "3", "--name-servers", "127.0.0.1:1", "--allow-private"});
    if (run.status == Exited(0)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Describe(run.status) << "\n" << run.out << run.err;
  }
  // The caller, with the system log's lines kept beside the board.
  ::testing::AssertionResult Call(const std::string& selected, std::vector<std::string> extra = {}) {
    before = board->Read("zelto.dat");
    LaunchOptions options;
    options.env.emplace("ZELTO_SYSLOG_TRACE", board->File("syslog.trace").string());
    term = StartZelto(*board, std::move(extra), options);
    list = std::make_unique<ListScreen>(*term, *board);
    return list->WaitShown(selected);
  }
  // The list is back, whole, with selected still selected.
  ::testing::AssertionResult Back(const std::string& selected) {
    if (auto shown = list->WaitShown(selected); !shown) return shown;
    return term->WaitForText(kListTitle);
  }
  void Leave() {
    term->Type(key::kEsc);
    ASSERT_TRUE(term->WaitForText(kFarewell));
    EXPECT_EQ(term->WaitExit(), Exited(0));
  }
  std::vector<nlohmann::json> Connections() const {
    std::vector<nlohmann::json> lines;
    for (const auto& line : JournalOf(*board))
      if (line["what"] == "connect") lines.push_back(line);
    return lines;
  }
};

TEST_F(Connect, ACallerGoesIntoAnotherBoardsListAndComesBackWithCtrlBracket) {
  // The far board: another zelto on telnet, behind socat on loopback.
  auto far = Board::Fixture();
  const uint16_t port = ClosedPort();  // free now, for socat to listen on
  LaunchOptions serve;
  serve.args = {"TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                "EXEC:" ZELTO_BINARY " --board " + far->Dir().string() + " --telnet --utf8 --time-scale 0"};
  Terminal socat("/usr/bin/socat", serve);
  ASSERT_TRUE(socat.WaitUntil([&] { return Listening(port); }, "socat listening"));

  List({Listed("Zulu Far", Loopback(port)), Listed("Yankee", "+1 555 010 0199")});
  ASSERT_TRUE(Checked());
  ASSERT_TRUE(Call("Zulu Far"));
  term->Type("c");
  ASSERT_TRUE(term->WaitForText("Connecting to " + Loopback(port) + " ... (Ctrl-] brings you back)"));
  // The far board's list, driven by the caller's keys.
  ASSERT_TRUE(list->WaitShown("Alpha"));
  term->Type(key::kDown);
  ASSERT_TRUE(list->WaitSelected("Bravo"));
  term->Type(kLeave);
  ASSERT_TRUE(Back("Zulu Far"));
  EXPECT_FALSE(term->Contains("Bravo"));  // nothing of the far board is left standing
  term->Type(key::kDown);  // the caller's own list answers again
  ASSERT_TRUE(list->WaitSelected("Yankee"));
  Leave();
  EXPECT_TRUE(EntryFileUnchanged());

  // Logged: the system log, and the journal's connect line, which zelto log
  // prints and zelto undo will not take back.
  const std::string syslog = board->Read("syslog.trace");
  EXPECT_NE(syslog.find("taken to " + Loopback(port) + " at " + Loopback(port)), std::string::npos) << syslog;
  EXPECT_NE(syslog.find("back from " + Loopback(port)), std::string::npos) << syslog;
  const auto lines = Connections();
  ASSERT_EQ(lines.size(), 1u) << board->Read("zelto.log");
  const std::string note = lines[0]["note"];
  EXPECT_TRUE(note.starts_with("to " + Loopback(port) + " (" + Loopback(port) + "), ")) << note;
  EXPECT_TRUE(note.ends_with(" s")) << note;
  EXPECT_EQ(lines[0]["who"], "sysop");
  const Captured log = RunCommand(*board, {"log"});
  ASSERT_TRUE(Succeeded(log));
  EXPECT_NE(log.out.find("connect  sysop  " + note), std::string::npos) << log.out;
  const std::string id = lines[0]["id"];
  const Captured undo = RunCommand(*board, {"undo", id});
  EXPECT_NE(undo.status, Exited(0));
  EXPECT_NE(undo.err.find("cannot undo " + id + " (connect): it changed nothing"), std::string::npos) << undo.err;
  EXPECT_EQ(Connections().size(), 1u);
  EXPECT_TRUE(EntryFileUnchanged());
}

// A board that says a word and hangs up, and one that never stops sending:
// either way the caller is back on the list, the flood left with Ctrl-].
TEST_F(Connect, ABoardThatHangsUpOrFloodsGivesTheCallerBack) {
  Script flood;
  for (int i = 0; i < 2000; ++i) flood.push_back(Send(std::string(16 * 1024, 'F')));
  LoopbackServers servers({{Send("bye\r\n"), Close()}, flood});
  List({Listed("Hangs Up", Loopback(servers.port(0))), Listed("Floods", Loopback(servers.port(1)))});
  ASSERT_TRUE(Checked());
  ASSERT_TRUE(Call("Hangs Up"));
  term->Type("c");
  ASSERT_TRUE(Back("Hangs Up"));
  EXPECT_TRUE(term->WaitUntil([&] { return Connections().size() == 1; }, "the connection journalled"));

  term->Type(key::kDown);
  ASSERT_TRUE(list->WaitSelected("Floods"));
  term->Type("c");
  ASSERT_TRUE(term->WaitForText("FFFFFFFFFF"));
  term->Type(kLeave);
  ASSERT_TRUE(Back("Floods"));
  EXPECT_TRUE(term->WaitUntil([&] { return Connections().size() == 2; }, "the connection journalled"));
  Leave();
}

// An rlogin address gets RLogin's opening (empty user names, the terminal),
// and what the board sends after the zero that takes it reaches the caller;
// the caller's keys go to it as they are.
TEST_F(Connect, AnRloginBoardGetsItsHandshake) {
  const std::string opening("\0\0\0ansi/38400\0", 14);
  LoopbackServers servers({{zelto::sysop::testing::Expect(14), Send(std::string(1, '\0') + "RLOGIN BOARD\r\n")}});
  List({Listed("Remote", "rlogin://127.0.0.1:" + std::to_string(servers.port(0)))});
  ASSERT_TRUE(Checked());
  ASSERT_TRUE(Call("Remote"));
  term->Type("c");
  ASSERT_TRUE(term->WaitForText("RLOGIN BOARD"));
  term->Type("hi");
  ASSERT_TRUE(term->WaitUntil([&] { return servers.received(0).size() == 2 * opening.size() + 2; }, "the keys"));
  EXPECT_EQ(servers.received(0), opening + opening + "hi");  // the check's opening, then the door's
  term->Type(kLeave);
  ASSERT_TRUE(Back("Remote"));
  Leave();
}

// A board whose queue of connections is full drops the door's SYN, as a
// board gone from the network does: the caller reads where the door is
// connecting for as long as it tries, and is back on the list after the 10
// seconds the connect may take (the one slow test here: the time is the
// door's own, not one a test could shorten).
TEST_F(Connect, AConnectWithoutAnswerShowsWhereItGoesAndGivesUpAfterTenSeconds) {
  const int full = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int first = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(full, 0), 0);
  getsockname(full, reinterpret_cast<sockaddr*>(&address), &length);
  ASSERT_EQ(connect(first, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const uint16_t port = ntohs(address.sin_port);
  List({Listed("Dropped", Loopback(port))});
  zelto::board::CheckResults results;
  results.Record(Loopback(port), std::time(nullptr) - 3600, true, "answered", "");
  board->Write("zelto.chk", zelto::board::FormatCheckResults(results));

  ASSERT_TRUE(Call("Dropped"));
  term->Type("c");
  const auto typed = std::chrono::steady_clock::now();
  ASSERT_TRUE(term->WaitForText("Connecting to " + Loopback(port), 5s));
  ASSERT_TRUE(term->WaitForText("No answer: not connected.", 20s));
  EXPECT_GE(std::chrono::steady_clock::now() - typed, 9s);
  term->Type("x");
  ASSERT_TRUE(Back("Dropped"));
  Leave();
  EXPECT_TRUE(Connections().empty());
  EXPECT_NE(board->Read("syslog.trace").find("could not be taken to " + Loopback(port) + ": no answer to the connect"),
            std::string::npos);
  close(first);
  close(full);
}

// The door's idle timeout goes on counting on another board: a caller who
// types nothing there is ended as on the list, and the connection is
// journalled first.
TEST_F(Connect, TheIdleTimeoutGoesOnCountingOnTheFarBoard) {
  LoopbackServers servers({{Send("hello from far\r\n")}});
  List({Listed("Quiet", Loopback(servers.port(0)))});
  ASSERT_TRUE(Checked());
  ASSERT_TRUE(Call("Quiet", {"--idle-timeout", "2"}));
  term->Type("c");
  ASSERT_TRUE(term->WaitForText("hello from far"));
  ASSERT_TRUE(term->WaitForText("No key pressed for too long - closing Zelto."));
  EXPECT_EQ(term->WaitExit(), Exited(0));
  EXPECT_EQ(Connections().size(), 1u);
  EXPECT_NE(board->Read("syslog.trace").find("the time limit or the idle timeout ran out"), std::string::npos);
}

// Boards the door will not take a caller to, each said on the status line;
// a key brings the list back and nothing is connected to.
TEST_F(Connect, BoardsACallerIsNotTakenTo) {
  LoopbackServers servers({{Send("hello\r\n")}, {Send("hello\r\n")}});
  const uint16_t closed = ClosedPort();
  List({Listed("Never Checked", Loopback(servers.port(0))), Listed("Mail", "127.0.0.1:25"),
        Listed("Secure", "ssh://bbs.example.org"), Listed("Modem", "+1 555 010 0199"),
        Listed("Gone", Loopback(closed)), Listed("Silent", "bbs.example.org")});
  // As the last check found them: all answered but the last, a board that
  // has not answered since.
  const int64_t now = std::time(nullptr);
  zelto::board::CheckResults results;
  for (const std::string& key : {std::string("127.0.0.1:25"), std::string("bbs.example.org:22"), Loopback(closed)})
    results.Record(key, now - 3600, true, "answered", "");
  results.Record("bbs.example.org:23", now - 3600, false, "timeout", "");
  board->Write("zelto.chk", zelto::board::FormatCheckResults(results));

  ASSERT_TRUE(Call("Never Checked"));
  const std::vector<std::pair<std::string, std::string>> told = {
      {"Never Checked", "Not answering at the last check."}, {"Mail", "That port is no board's."},
      {"Secure", "An ssh board: call it with ssh."},         {"Modem", "Called by phone, not from here."},
      {"Gone", "No answer: not connected."},                 {"Silent", "Not answering at the last check."}};
  for (const auto& [name, text] : told) {
    ASSERT_TRUE(list->WaitSelected(name));
    term->Type("c");
    ASSERT_TRUE(term->WaitForText(text)) << name;
    term->Type("x");
    ASSERT_TRUE(Back(name));
    EXPECT_TRUE(term->WaitUntil([&] { return !term->Contains(text); }, "the message gone", 2s)) << name;
    term->Type(key::kDown);
  }
  Leave();
  EXPECT_EQ(servers.accepted(0), 0u);
  EXPECT_TRUE(Connections().empty());
}

// Loopback is a private address: a board that does not allow those never
// connects to it, though the check found it answering.
TEST_F(Connect, APrivateAddressIsRefusedWithoutConnectPrivate) {
  LoopbackServers servers({{Send("hello\r\n")}});
  List({Listed("Loopback", Loopback(servers.port(0)))}, false);
  ASSERT_TRUE(Checked());
  const size_t checked = servers.accepted(0);
  ASSERT_TRUE(Call("Loopback"));
  term->Type("c");
  ASSERT_TRUE(term->WaitForText("A private address: not called."));
  term->Type("x");
  ASSERT_TRUE(Back("Loopback"));
  Leave();
  EXPECT_EQ(servers.accepted(0), checked);
  EXPECT_TRUE(Connections().empty());
}

// A board whose Connect_Level is empty is as one without it: C does nothing, on
// the screen or anywhere else.
TEST_F(Connect, ABoardWithoutTheLevelIgnoresC) {
  LoopbackServers servers({{Send("hello\r\n")}});
  List({Listed("Loopback", Loopback(servers.port(0))), Listed("Next", "+1 555 010 0199")});
  board->SetSetting("Connect_Level", "");
  ASSERT_TRUE(Checked());
  const size_t checked = servers.accepted(0);
  ASSERT_TRUE(Call("Loopback"));
  ASSERT_TRUE(list->Sync());
  const size_t shown = term->Output().size();
  term->Type("cC");
  ASSERT_TRUE(list->Sync());
  term->Type(key::kDown);  // the keys after it are the list's as ever
  ASSERT_TRUE(list->WaitSelected("Next"));
  EXPECT_EQ(term->Output().find("Connecting", shown), std::string::npos);
  Leave();
  EXPECT_EQ(servers.accepted(0), checked);
  EXPECT_TRUE(Connections().empty());
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Keys typed right after Ctrl-], in the same packet, are the list's: they
// are kept as keys typed ahead always are, never dropped with the relay.
TEST_F(Connect, KeysTypedAfterCtrlBracketAreTheLists) {
  LoopbackServers servers({{zelto::sysop::testing::Expect(14), Send(std::string(1, '\0') + "RLOGIN BOARD\r\n")}});
  List({Listed("Remote", "rlogin://127.0.0.1:" + std::to_string(servers.port(0)))});
  ASSERT_TRUE(Checked());
  ASSERT_TRUE(Call("Remote"));
  term->Type("c");
  ASSERT_TRUE(term->WaitForText("RLOGIN BOARD"));
  term->Type(std::string(kLeave) + key::kEsc);
  ASSERT_TRUE(term->WaitForText(kFarewell));
  EXPECT_EQ(term->WaitExit(), Exited(0));
}

}  // namespace
}  // namespace e2e
