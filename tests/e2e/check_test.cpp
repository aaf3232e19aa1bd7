// zelto check and zelto doctor, run as the real zelto on a throw-away board,
// against boards the test plays on loopback. No name ever reaches the
// network: names are numeric, reserved (.invalid), or asked of a name
// server on loopback where nothing listens.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "check/loopback_servers.h"
#include "e2e/zelto_session.h"

namespace e2e {
namespace {

using namespace std::string_literals;
using zelto::sysop::testing::ClosedPort;
using zelto::sysop::testing::Expect;
using zelto::sysop::testing::LoopbackServers;
using zelto::sysop::testing::Send;
using zelto::sysop::testing::Trickle;
using Json = nlohmann::json;
using Strings = std::vector<std::string>;

const std::string kZelto = ZELTO_BINARY;

Captured Zelto(const Board& board, Strings args, std::chrono::milliseconds deadline = kDeadline) {
  args.insert(args.begin() + (args.empty() ? 0 : 1), {"--board", board.Dir().string()});
  return RunCaptured(kZelto, args, deadline);
}

// zelto check, quick and kept off the network's name servers, allowed the
// loopback boards the tests play.
Captured Check(const Board& board, Strings more = {}) {
  Strings args = {"check", "--timeout", "1.5", "--name-servers", "127.0.0.1:1", "--allow-private"};
  args.insert(args.end(), more.begin(), more.end());
  return Zelto(board, args);
}

Entry Listed(const std::string& name, const std::string& number) {
  Entry entry;
  entry[kName] = name;
  entry[kSkizzo] = "Sysop";
  entry[kNumber] = number;
  return entry;
}

std::string Loopback(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// The names of the live entries (a delete leaves blank slots at the end).
Strings LiveNames(const Board& board) {
  Strings names;
  for (const std::string& name : board.Names())
    if (!name.empty()) names.push_back(name);
  return names;
}

// What list prints on entry's line after its Number.
std::string ListLine(const Captured& list, const std::string& name) {
  std::istringstream in(list.out);
  for (std::string line; std::getline(in, line);)
    if (line.find("  " + name + "  ") != std::string::npos) return line;
  return "";
}

TEST(CheckCommand, EachKindOfBoardIsKeptByAddressAndShownByList) {
  LoopbackServers servers({
      {Send("\xff\xfd\x18"), Expect(3), Send("\x1b[2J\x1b[1;36mWelcome to Loopback BBS\x1b[0m\r\n")},
      {},  // accepts and says nothing
      Trickle("\x1b[1;33mTrickle\x1b[0m BBS\r\n", 3),
      {Send("SSH-2.0-LoopSSH_1.0\r\n")},
      {Expect(static_cast<int>("\0\0\0ansi/38400\0"s.size())), Send("\0RLogin BBS here\r\n"s)},
  });
  auto board = Board::Fixture({
      Listed("Banner", Loopback(servers.port(0))),
      Listed("Silent", "telnet://" + Loopback(servers.port(1))),
      Listed("Closed", Loopback(ClosedPort())),
      Listed("Trickle", Loopback(servers.port(2))),
      Listed("Shell", "ssh://" + Loopback(servers.port(3))),
      Listed("Remote", "rlogin://" + Loopback(servers.port(4))),
      Listed("Nowhere", "bbs.nowhere.invalid"),
      Listed("Dial", "+1 (555) 010-0199"),
  });
  const std::string dat = board->Read("zelto.dat");

  const Captured json_run = Check(*board, {"--json"});
  ASSERT_EQ(json_run.status, Exited(0)) << json_run.err;
  EXPECT_EQ(json_run.err, "zelto check: zelto.chk: none yet; starting afresh\n");  // no progress line
  const Json report = Json::parse(json_run.out);
  struct Row {
    const char* outcome;
    const char* banner;
  };
  const Row expected[] = {{"answered", "Welcome to Loopback BBS"},
                          {"timeout", ""},
                          {"refused", ""},
                          {"answered", "Trickle BBS"},
                          {"answered", "SSH-2.0-LoopSSH_1.0"},
                          {"answered", "RLogin BBS here"},
                          {"unknown-name", ""},
                          {"skipped", nullptr}};
  ASSERT_EQ(report["results"].size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    const Json& row = report["results"][i];
    EXPECT_EQ(row["entry"], i + 1);
    EXPECT_EQ(row["outcome"], expected[i].outcome) << row;
    if (expected[i].banner) {
      EXPECT_EQ(row["banner"], expected[i].banner) << row;
    }
  }
  EXPECT_EQ(report["results"][7]["reason"], "phone number");
  EXPECT_EQ(report["outcomes"]["answered"], 4);
  EXPECT_EQ(report["skipped"]["phone_number"], 1);
  EXPECT_EQ(board->Read("zelto.dat"), dat);

  // zelto.chk holds each address once, under its key.
  const Json kept = Json::parse(board->Read("zelto.chk"));
  ASSERT_EQ(kept["results"].size(), 7u);
  const Json& banner = kept["results"][Loopback(servers.port(0))];
  EXPECT_EQ(banner["outcome"], "answered");
  EXPECT_EQ(banner["banner"], "Welcome to Loopback BBS");
  EXPECT_EQ(banner["last_answered"], banner["last_tried"]);
  EXPECT_EQ(kept["results"][Loopback(servers.port(1))]["failures"], 1);

  // A second check: the summary only, and the failures counted up.
  const Captured summary = Check(*board);
  ASSERT_EQ(summary.status, Exited(0)) << summary.err;
  EXPECT_EQ(summary.err, "");
  EXPECT_NE(summary.out.find("Checked 7 boards"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("answered            4"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("timed out           1"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("Skipped 1 entry: 1 phone number."), std::string::npos) << summary.out;

  const Captured list = Zelto(*board, {"list"});
  ASSERT_EQ(list.status, Exited(0)) << list.err;
  EXPECT_NE(ListLine(list, "Banner").find("answered 20"), std::string::npos) << list.out;
  EXPECT_NE(ListLine(list, "Closed").find("down since 20"), std::string::npos) << list.out;
  EXPECT_NE(ListLine(list, "Closed").find("(2 checks), never answered"), std::string::npos) << list.out;
  EXPECT_EQ(ListLine(list, "Dial").find("answered"), std::string::npos) << list.out;

  const Json entries = Json::parse(Zelto(*board, {"list", "--json"}).out);
  EXPECT_TRUE(entries[0]["last_answered"].is_string());
  EXPECT_TRUE(entries[2]["last_answered"].is_null());
  EXPECT_TRUE(entries[2]["last_tried"].is_string());
  EXPECT_TRUE(entries[7]["last_tried"].is_null());

  const Captured show = Zelto(*board, {"show", "6"});
  EXPECT_NE(show.out.find("said      RLogin BBS here\n"), std::string::npos) << show.out;
}

TEST(CheckCommand, PrivateAddressesAreSkippedUnlessAllowed) {
  // What a caller could list to have the check probe the sysop's own
  // machine and networks: none of it is connected to, or kept.
  LoopbackServers servers({{Send("Mail server\r\n")}, {Send("Redis\r\n")}});
  auto board = Board::Fixture({
      Listed("Loopback", Loopback(servers.port(0))),
      Listed("Loopback v6", "[::1]:" + std::to_string(servers.port(1))),
      Listed("Private", "10.0.0.5:6379"),
      Listed("Mapped", "[::ffff:192.168.1.1]:23"),
      Listed("By name", "localhost:" + std::to_string(servers.port(1))),  // resolves to loopback
      Listed("Nowhere", "bbs.nowhere.invalid"),
  });
  const Captured run = Zelto(*board, {"check", "--timeout", "1.5", "--name-servers", "127.0.0.1:1"});
  ASSERT_EQ(run.status, Exited(0)) << run.err;
  EXPECT_NE(run.out.find("Checked 1 board in "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Skipped 5 entries: 5 private addresses."), std::string::npos) << run.out;
  EXPECT_EQ(servers.accepted(0) + servers.accepted(1), 0u);
  const Json kept = Json::parse(board->Read("zelto.chk"))["results"];
  EXPECT_EQ(kept.size(), 1u) << kept;  // only the .invalid name was tried

  const Json report = Json::parse(Zelto(*board, {"check", "--json", "--timeout", "1.5", "--name-servers",
                                                 "127.0.0.1:1"}).out);
  EXPECT_EQ(report["skipped"]["private_address"], 5);
  EXPECT_EQ(report["results"][4]["outcome"], "skipped");
  EXPECT_EQ(report["results"][4]["reason"], "private address");

  ASSERT_EQ(Check(*board, {"--only", "1"}).status, Exited(0));
  EXPECT_EQ(servers.accepted(0), 1u);
}

TEST(CheckCommand, OnATerminalAProgressLineIsRedrawnInPlaceThenGivesWayToTheSummary) {
  LoopbackServers servers({{Send("Up BBS\r\n")}, {}});
  auto board = Board::Fixture({Listed("Up", Loopback(servers.port(0))), Listed("Silent", Loopback(servers.port(1)))});
  board->Write("zelto.chk", "{\"zelto_check\": 1, \"results\": {}}");  // no note of a new file
  LaunchOptions launch;
  launch.args = {"check", "--board", board->Dir().string(), "--timeout", "2", "--allow-private"};
  Terminal term(kZelto, launch);
  ASSERT_TRUE(term.WaitForText("1/2 checked, 1 answered, 0 failed, at most "));
  EXPECT_EQ(term.Cursor().second, 1) << term.Dump();  // still on its first row
  ASSERT_EQ(term.WaitExit(), Exited(0));
  EXPECT_EQ(term.Row(1).rfind("Checked 2 boards in ", 0), 0u) << term.Dump();
  EXPECT_FALSE(term.Contains("checked, ")) << term.Dump();
}

TEST(CheckCommand, TheTerminalSummaryTellsWhoCameAndWentAndShowDrawsTheHistory) {
  LoopbackServers servers({{Send("Up BBS\r\n")}});
  const uint16_t closed = ClosedPort();
  auto board = Board::Fixture({Listed("Up", Loopback(servers.port(0))), Listed("Gone", Loopback(closed))});
  // Before: Up failed its one check, Gone answered its two.
  board->Write("zelto.chk",
               "{\"zelto_check\": 1, \"results\": {\"" + Loopback(servers.port(0)) +
                   "\": {\"last_tried\": \"2026-09-21T14:13:20Z\", \"outcome\": \"refused\", \"last_answered\": null, "
                   "\"failures\": 1, \"failing_since\": \"2026-09-21T14:13:20Z\", \"tries\": \"1790000000r\"}, \"" +
                   Loopback(closed) +
                   "\": {\"last_tried\": \"2026-09-21T14:13:20Z\", \"outcome\": \"answered\", \"last_answered\": "
                   "\"2026-09-21T14:13:20Z\", \"failures\": 0, \"tries\": \"1789913600a 86400a\"}}}");
  LaunchOptions launch;
  launch.args = {"check", "--board", board->Dir().string(), "--timeout", "2", "--allow-private"};
  Terminal term(kZelto, launch);
  ASSERT_EQ(term.WaitExit(), Exited(0));
  EXPECT_TRUE(term.Contains("Since the last check: 1 came back, 1 stopped answering.")) << term.Dump();
  // Not on a pipe, where the summary stays as it was.
  EXPECT_EQ(Check(*board).out.find("Since the last check"), std::string::npos);

  struct Case {
    const char* locale;
    int entry;
    std::string history;
  };
  const std::string dots(27, '.'), middle_dots = [] {
    std::string text;
    for (int i = 0; i < 27; ++i) text += "\u00b7";
    return text;
  }();
  const Case cases[] = {
      {"C", 1, "answered 2 of the last 3 checks since 2026-09-21  " + dots + "nYY"},
      {"C.UTF-8", 1, "answered 2 of the last 3 checks since 2026-09-21  " + middle_dots + "\u2581\u2587\u2587"},
      {"en_US.utf8", 2, "answered 2 of the last 4 checks since 2026-09-20  " + middle_dots.substr(2) +
                            "\u2587\u2587\u2581\u2581"},
  };
  for (const Case& c : cases) {
    const Captured show = RunCaptured("/usr/bin/env", {"LC_ALL=" + std::string(c.locale), kZelto, "show",
                                                       "--board", board->Dir().string(), std::to_string(c.entry)});
    EXPECT_NE(show.out.find("\nhistory   " + c.history + "\n"), std::string::npos) << c.locale << "\n" << show.out;
  }
  const Json shown = Json::parse(Zelto(*board, {"show", "2", "--json"}).out);
  ASSERT_EQ(shown["tries"].size(), 4u) << shown;
  EXPECT_EQ(shown["tries"][0], (Json{{"time", "2026-09-20T14:13:20Z"}, {"answered", true}}));
  EXPECT_EQ(shown["tries"][3]["answered"], false);
  const Json listed = Json::parse(Zelto(*board, {"list", "--json"}).out);
  EXPECT_EQ(listed[1]["checks_answered"], 2);
  EXPECT_EQ(listed[1]["checks_kept"], 4);
}

TEST(CheckCommand, ABoardSkippedThisTimeForItsPrivateAddressNeitherCameBackNorStopped) {
  // Checked once while private addresses were allowed, where it answered;
  // then skipped, its name giving a loopback address: it was not tried.
  LoopbackServers servers({{Send("Up BBS\r\n")}});
  auto board = Board::Fixture({Listed("By name", "localhost:" + std::to_string(servers.port(0))),
                               Listed("Nowhere", "bbs.nowhere.invalid")});
  ASSERT_EQ(Check(*board).status, Exited(0));
  LaunchOptions launch;
  launch.args = {"check", "--board", board->Dir().string(), "--timeout", "1.5", "--name-servers", "127.0.0.1:1"};
  Terminal term(kZelto, launch);
  ASSERT_EQ(term.WaitExit(), Exited(0));
  EXPECT_TRUE(term.Contains("Skipped 1 entry: 1 private address.")) << term.Dump();
  EXPECT_FALSE(term.Contains("Since the last check")) << term.Dump();
}

TEST(CheckCommand, ShowGivesTheDayAFailingBoardBeganToFail) {
  auto board = Board::Fixture({Listed("Down", "down.invalid"), Listed("Up", "up.invalid")});
  board->Write("zelto.chk",
               "{\"zelto_check\": 1, \"results\": {\"down.invalid:23\": {\"last_tried\": "
               "\"2026-09-23T04:00:00Z\", \"outcome\": \"refused\", \"last_answered\": \"2026-09-20T04:00:00Z\", "
               "\"failures\": 3, \"failing_since\": \"2026-09-21T04:00:00Z\"}, \"up.invalid:23\": "
               "{\"last_tried\": \"2026-09-23T04:00:00Z\", \"outcome\": \"answered\", \"last_answered\": "
               "\"2026-09-23T04:00:00Z\", \"failures\": 0}}}");
  const Captured down = Zelto(*board, {"show", "1"});
  EXPECT_NE(down.out.find("checked   2026-09-23T04:00:00Z: refused (3 in a row, failing since 2026-09-21)\n"),
            std::string::npos)
      << down.out << down.err;
  EXPECT_EQ(Json::parse(Zelto(*board, {"show", "1", "--json"}).out)["failing_since"], "2026-09-21T04:00:00Z");
  EXPECT_EQ(Zelto(*board, {"show", "2"}).out.find("failing since"), std::string::npos);
  EXPECT_TRUE(Json::parse(Zelto(*board, {"show", "2", "--json"}).out)["failing_since"].is_null());
}

TEST(CheckCommand, ResultsFollowAnEntryAcrossADeleteAndASort) {
  LoopbackServers servers({{Send("Up BBS\r\n")}});
  auto board = Board::Fixture({Listed("Alpha", "alpha.invalid"), Listed("Bravo", Loopback(servers.port(0))),
                               Listed("Charlie", Loopback(ClosedPort()))});
  ASSERT_EQ(Check(*board, {"--only", "2"}).status, Exited(0));
  const Json only = Json::parse(board->Read("zelto.chk"))["results"];
  EXPECT_EQ(only.size(), 1u);
  EXPECT_TRUE(only.contains(Loopback(servers.port(0)))) << only;

  ASSERT_EQ(Check(*board).status, Exited(0));
  ASSERT_EQ(Zelto(*board, {"delete", "1"}).status, Exited(0));
  ASSERT_EQ(Zelto(*board, {"sort", "--reverse"}).status, Exited(0));

  const Captured list = Zelto(*board, {"list"});
  EXPECT_EQ(LiveNames(*board), (Strings{"Charlie", "Bravo"}));
  EXPECT_NE(ListLine(list, "Bravo").find("answered 20"), std::string::npos) << list.out;
  EXPECT_NE(ListLine(list, "Charlie").find("down since"), std::string::npos) << list.out;
}

TEST(CheckCommand, ADamagedResultsFileIsStartedAfreshWithANote) {
  LoopbackServers servers({{Send("Up BBS\r\n")}});
  auto board = Board::Fixture({Listed("Bravo", Loopback(servers.port(0)))});
  board->Write("zelto.chk", "{\"zelto_check\": 1, \"results\": {\"x\": ");

  const Captured list = Zelto(*board, {"list"});
  EXPECT_EQ(list.status, Exited(0));
  EXPECT_NE(list.err.find("zelto.chk"), std::string::npos) << list.err;

  const Captured run = Check(*board);
  ASSERT_EQ(run.status, Exited(0)) << run.err;
  EXPECT_NE(run.err.find("zelto.chk"), std::string::npos);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(board->Read("zelto.chk.damaged"), "{\"zelto_check\": 1, \"results\": {\"x\": ");
  const Json kept = Json::parse(board->Read("zelto.chk"));
  EXPECT_EQ(kept["results"][Loopback(servers.port(0))]["outcome"], "answered");
}

TEST(CheckCommand, ASecondCheckWhileOneRunsSaysSoAndExits1) {
  LoopbackServers servers(std::vector<zelto::sysop::testing::Script>(1));  // silent: the first check waits
  auto board = Board::Fixture({Listed("Silent", Loopback(servers.port(0)))});
  Captured first;
  std::thread running([&] { first = Zelto(*board, {"check", "--timeout", "5", "--allow-private"}); });
  while (servers.accepted(0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const Captured second = Check(*board);
  running.join();
  EXPECT_EQ(second.status, Exited(1));
  EXPECT_EQ(second.err, "zelto check: another check of this board is running\n");
  EXPECT_EQ(first.status, Exited(0)) << first.err;
}

// A results file as checks on earlier days left it.
std::string Results(const std::vector<std::pair<std::string, std::string>>& boards) {
  std::string text = "{\"zelto_check\": 1, \"results\": {";
  for (size_t i = 0; i < boards.size(); ++i) text += (i ? ", " : "") + ("\"" + boards[i].first + "\": ") + boards[i].second;
  return text + "}}";
}

std::string Failing(const char* since, const char* last, int failures) {
  return "{\"last_tried\": \""s + last + "\", \"outcome\": \"refused\", \"last_answered\": null, \"failures\": " +
         std::to_string(failures) + ", \"failing_since\": \"" + since + "\", \"banner\": \"\"}";
}

TEST(CheckCommand, PruneDeletesOnlyBoardsThatFailedLongEnoughAndUndoBringsThemBack) {
  auto board = Board::Fixture({
      Listed("Gone", "gone.example.org"),              // 10 days, 3 failures
      Listed("Twice", "twice.example.org:2323"),       // 10 days, only 2
      Listed("Recent", "ssh://recent.example.org"),    // 3 failures over 2 days
      Listed("Alive", "alive.example.org"),            // answered
      Listed("Dial", "+1 (555) 010-0199"),
      Listed("Also gone", "rlogin://GONE2.example.org"),  // 30 days, 30 failures
  });
  EXPECT_EQ(Zelto(*board, {"check", "--prune", "7"}).out,
            "no board has been checked yet (see zelto check): nothing to prune\n");
  board->Write("zelto.chk",
               Results({{"gone.example.org:23", Failing("2026-10-01T04:00:00Z", "2026-10-11T04:00:00Z", 3)},
                        {"twice.example.org:2323", Failing("2026-10-01T04:00:00Z", "2026-10-11T04:00:00Z", 2)},
                        {"recent.example.org:22", Failing("2026-10-09T04:00:00Z", "2026-10-11T04:00:00Z", 3)},
                        {"alive.example.org:23",
                         "{\"last_tried\": \"2026-10-11T04:00:00Z\", \"outcome\": \"answered\", \"last_answered\": "
                         "\"2026-10-11T04:00:00Z\", \"failures\": 0, \"failing_since\": null, \"banner\": \"Hi\"}"},
                        {"gone2.example.org:513", Failing("2026-09-11T04:00:00Z", "2026-10-11T04:00:00Z", 30)}}));
  const std::string dat = board->Read("zelto.dat");

  const Captured dry = Zelto(*board, {"check", "--prune", "7", "--dry-run"});
  ASSERT_EQ(dry.status, Exited(0)) << dry.err;
  EXPECT_EQ(dry.out,
            "entry 1: Gone (gone.example.org): down since 2026-10-01T04:00:00Z (3 checks), never answered\n"
            "entry 6: Also gone (rlogin://GONE2.example.org): down since 2026-09-11T04:00:00Z (30 checks), never "
            "answered\n"
            "2 entries would be deleted (--dry-run: nothing changed)\n");
  EXPECT_EQ(board->Read("zelto.dat"), dat);

  const Captured prune = Zelto(*board, {"check", "--prune", "7"});
  ASSERT_EQ(prune.status, Exited(0)) << prune.err;
  EXPECT_EQ(LiveNames(*board), (Strings{"Twice", "Recent", "Alive", "Dial"}));
  const std::string last = prune.out.substr(prune.out.rfind("entries deleted"));
  const size_t at = last.find("zelto undo ") + 11;
  const std::string id = last.substr(at, last.find(' ', at) - at);
  ASSERT_EQ(id.size(), 16u) << prune.out;

  const Captured undo = Zelto(*board, {"undo", id});
  ASSERT_EQ(undo.status, Exited(0)) << undo.err;
  EXPECT_EQ(LiveNames(*board), (Strings{"Twice", "Recent", "Alive", "Dial", "Gone", "Also gone"}));

  // Nothing left that failed long enough: nothing deleted, nothing journalled.
  const std::string log = board->Read("zelto.log");
  EXPECT_EQ(Zelto(*board, {"check", "--prune", "60"}).out, "no entry has failed long enough to be pruned\n");
  EXPECT_EQ(board->Read("zelto.log"), log);
}

TEST(CheckCommand, BadOptionsAreUsageErrors) {
  auto board = Board::Fixture({Listed("Alpha", "alpha.invalid")});
  for (const Strings& args : {Strings{"check", "--timeout", "0"}, Strings{"check", "--timeout", "ten"},
                              Strings{"check", "--jobs", "0"}, Strings{"check", "--only", "1,x"},
                              Strings{"check", "--dry-run"}, Strings{"check", "--prune", "7", "--json"},
                              Strings{"check", "--prune", "-1"}}) {
    const Captured run = Zelto(*board, args);
    EXPECT_EQ(run.status, Exited(2)) << args[1] << " " << args[2];
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  const Captured beyond = Zelto(*board, {"check", "--only", "2"});
  EXPECT_EQ(beyond.status, Exited(1)) << beyond.err;
  EXPECT_EQ(board->Read("zelto.chk").find("alpha"), std::string::npos);
}

TEST(DoctorCommand, ListsEachProblemOnALineAndExits1) {
  auto sample = Board::Sample();
  const Captured fine = Zelto(*sample, {"doctor"});
  EXPECT_EQ(fine.status, Exited(0)) << fine.out;
  EXPECT_EQ(fine.out, "no problems found\n");

  sample->SetSetting("View_Lines", "0");
  sample->Write("zelto.dat", sample->Read("zelto.dat") + "tail");
  const Captured sick = Zelto(*sample, {"doctor"});
  EXPECT_EQ(sick.status, Exited(1));
  EXPECT_EQ(sick.out,
            "zelto.ini: View_Lines = 0: the list window shows no entry\n"
            "zelto.dat: " + std::to_string(sample->Read("zelto.dat").size()) +
                " bytes is not a whole number of 640-byte records; the last 4 bytes are ignored\n");
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A board callers reported gone that answers the check is named in the
// summary, and zelto reports says it answered since.
TEST(CheckCommand, ABoardReportedGoneThatAnswersIsNamed) {
  LoopbackServers servers({{Send("Up BBS\r\n")}});
  const uint16_t closed = ClosedPort();
  auto board = Board::Fixture({Listed("Up", Loopback(servers.port(0))), Listed("Gone", Loopback(closed))});
  auto report = [](const std::string& id, const std::string& name, const std::string& number) {
    return "{\"id\":\"" + id + "\",\"time\":\"2026-01-01T00:00:00Z\",\"kind\":\"gone\",\"name\":\"" + name +
           "\",\"number\":\"" + number + "\",\"who\":\"Mara\"}";
  };
  board->Write("zelto.reports", "{\"zelto_reports\":1,\"reports\":[" +
                                    report("00000000000000a1", "Up", Loopback(servers.port(0))) + "," +
                                    report("00000000000000a2", "Gone", Loopback(closed)) + "]}");
  const Captured checked = Check(*board);
  ASSERT_EQ(checked.status, Exited(0)) << checked.err;
  EXPECT_NE(checked.out.find("1 board reported gone by callers answered this check (see zelto reports)."),
            std::string::npos)
      << checked.out;
  const Captured reports = Zelto(*board, {"reports"});
  ASSERT_EQ(reports.status, Exited(0)) << reports.err;
  const size_t up = reports.out.find("00000000000000a1");
  const size_t gone = reports.out.find("00000000000000a2");
  ASSERT_NE(up, std::string::npos);
  ASSERT_NE(gone, std::string::npos);
  const size_t answered = reports.out.find("but it answered zelto check at ");
  EXPECT_GT(answered, up);
  EXPECT_LT(answered, gone);
  EXPECT_EQ(reports.out.find("but it answered", answered + 1), std::string::npos) << reports.out;
}

}  // namespace
}  // namespace e2e
