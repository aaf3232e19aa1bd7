#include "sysop/check/probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "check/loopback_servers.h"

namespace zelto::sysop {
namespace {

using namespace std::string_literals;
using namespace testing;
using std::chrono::milliseconds;

// Telnet bytes as on the wire.
const std::string kDoTtypeWillEcho = "\xff\xfd\x18\xff\xfb\x01";
const std::string kWontTtypeDontEcho = "\xff\xfc\x18\xff\xfe\x01";
const std::string kRloginOpening = "\0\0\0ansi/38400\0"s;

ProbeOptions Quick() {
  ProbeOptions options;
  options.timeout = milliseconds(1500);
  options.banner_wait = milliseconds(1000);
  // Any name that did reach the name servers would get a refusal on this
  // machine's loopback, never a query on the network.
  options.name_servers = "127.0.0.1:1";
  options.allow_private = true;  // the boards here are on loopback
  return options;
}

struct Expected {
  const char* board;
  Outcome outcome;
  std::optional<Phase> phase;  // none: either step, as the race goes
  std::string banner;
};

TEST(Probe, EachKindOfBoardGivesItsOwnOutcome) {
  LoopbackServers servers({
      // A telnet board that waits for its negotiation to be answered.
      {Send(kDoTtypeWillEcho), Expect(static_cast<int>(kWontTtypeDontEcho.size())),
       Send("\x1b[2J\x1b[1;36mWelcome to Loopback BBS\x1b[0m\r\n")},
      {},  // accepts and says nothing
      Trickle("\x1b[1;33m\xff\xfb\x03 Trickle\x1b[0m BBS \x1b[5;1H\r\nmore", 5),
      {Send("SSH-2.0-LoopSSH_1.0\r\n")},
      {Expect(static_cast<int>(kRloginOpening.size())), Send("\0Welcome to RLogin BBS\r\n"s)},
      {Reset()},
      {Close()},
      {Send(kDoTtypeWillEcho)},  // negotiates, then nothing: still up
  });
  const uint16_t closed = ClosedPort();
  const std::vector<ProbeTarget> targets = {
      {"127.0.0.1", servers.port(0), Protocol::kTelnet}, {"127.0.0.1", servers.port(1), Protocol::kTelnet},
      {"127.0.0.1", closed, Protocol::kTelnet},          {"127.0.0.1", servers.port(2), Protocol::kTelnet},
      {"127.0.0.1", servers.port(3), Protocol::kSsh},    {"127.0.0.1", servers.port(4), Protocol::kRlogin},
      {"127.0.0.1", servers.port(5), Protocol::kTelnet}, {"127.0.0.1", servers.port(6), Protocol::kTelnet},
      {"bbs.nowhere.invalid", 23, Protocol::kTelnet},    {"localhost", servers.port(7), Protocol::kTelnet},
  };
  const Expected expected[] = {
      {"negotiating telnet", Outcome::kAnswered, Phase::kAnswer, "Welcome to Loopback BBS"},
      {"silent", Outcome::kTimeout, Phase::kAnswer, ""},
      {"closed port", Outcome::kRefused, Phase::kConnect, ""},
      {"byte at a time", Outcome::kAnswered, Phase::kAnswer, "Trickle BBS"},
      {"ssh", Outcome::kAnswered, Phase::kAnswer, "SSH-2.0-LoopSSH_1.0"},
      {"rlogin", Outcome::kAnswered, Phase::kAnswer, "Welcome to RLogin BBS"},
      {"reset", Outcome::kReset, std::nullopt, ""},  // the reset may beat the connect's completion
      {"hangs up", Outcome::kClosed, Phase::kAnswer, ""},
      {".invalid name", Outcome::kUnknownName, Phase::kLookup, ""},
      {"negotiation only, by name", Outcome::kAnswered, Phase::kAnswer, ""},
  };

  const std::vector<ProbeResult> results = RunProbes(targets, Quick());

  ASSERT_EQ(results.size(), std::size(expected));
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(expected[i].board);
    EXPECT_EQ(OutcomeName(results[i].outcome), OutcomeName(expected[i].outcome)) << results[i].detail;
    if (expected[i].phase) {
      EXPECT_EQ(PhaseName(results[i].phase), PhaseName(*expected[i].phase));
    }
    EXPECT_EQ(results[i].banner, expected[i].banner);
  }
  EXPECT_EQ(results[0].address, "127.0.0.1");
  EXPECT_EQ(servers.received(0), kWontTtypeDontEcho);  // every option refused
  EXPECT_EQ(servers.received(4), kRloginOpening);      // empty user names: no login tried
  EXPECT_EQ(servers.received(3), "");                  // nothing sent to an SSH board
}

TEST(Probe, NamesAreAskedOfTheNameServersAndNumericAddressesNever) {
  LoopbackServers servers({{Send("Named BBS\r\n")}, {Send("Numeric BBS\r\n")}});
  FakeNameServer names(std::map<std::string, std::string>{{"bbs.zelto.test", "127.0.0.1"}});
  ProbeOptions options = Quick();
  options.name_servers = names.address();
  const std::vector<ProbeResult> results = RunProbes({{"BBS.zelto.test", servers.port(0), Protocol::kTelnet},
                                                      {"gone.zelto.test", 23, Protocol::kTelnet},
                                                      {"127.0.0.1", servers.port(1), Protocol::kTelnet}},
                                                     options);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(OutcomeName(results[0].outcome), "answered") << results[0].detail;
  EXPECT_EQ(results[0].banner, "Named BBS");
  EXPECT_EQ(results[0].address, "127.0.0.1");
  EXPECT_EQ(OutcomeName(results[1].outcome), "unknown-name") << results[1].detail;
  EXPECT_EQ(PhaseName(results[1].phase), "lookup");
  EXPECT_EQ(results[2].banner, "Numeric BBS");
  const std::vector<std::string> asked = names.asked();
  EXPECT_THAT(asked, ::testing::Contains("bbs.zelto.test"));
  EXPECT_THAT(asked, ::testing::Contains("gone.zelto.test"));
  EXPECT_THAT(asked, ::testing::Not(::testing::Contains("127.0.0.1")));
}

TEST(Probe, ManyBoardsAtOnceWithinTheJobLimit) {
  // 200 boards that each take 200 ms to answer, and 10 that never do: in
  // waves of 32 this is about one timeout, one at a time it would be 55 s.
  // How long it takes is bench/bench_check's to measure; here, that the
  // boards are tried many at once and never more than the limit.
  std::vector<Script> scripts;
  for (int i = 0; i < 200; ++i) {
    if (i % 20 == 7) scripts.push_back({});
    else scripts.push_back({Pause(200), Send("Board " + std::to_string(i) + "\r\n")});
  }
  LoopbackServers servers(std::move(scripts));
  std::vector<ProbeTarget> targets;
  for (size_t i = 0; i < 200; ++i) targets.push_back({"127.0.0.1", servers.port(i), Protocol::kTelnet});

  ProbeOptions options = Quick();
  options.timeout = milliseconds(3000);
  options.jobs = 32;
  size_t reported = 0;
  ProbeObserver observer;
  observer.done = [&](size_t, const ProbeResult&, const ProbeProgress& progress) {
    ++reported;
    EXPECT_EQ(progress.done, reported);
    EXPECT_EQ(progress.total, 200u);
  };
  const std::vector<ProbeResult> results = RunProbes(targets, options, observer);

  size_t answered = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    if (i % 20 == 7) {
      EXPECT_EQ(results[i].outcome, Outcome::kTimeout) << i;
    } else {
      EXPECT_EQ(results[i].banner, "Board " + std::to_string(i));
      answered += results[i].outcome == Outcome::kAnswered;
    }
  }
  EXPECT_EQ(answered, 190u);
  EXPECT_EQ(reported, 200u);
  // The limit holds, and is used: a connection just closed may still count
  // on the servers' side for a moment.
  EXPECT_LE(servers.peak_open(), 32u + 4u);
  EXPECT_GE(servers.peak_open(), 24u);
}

TEST(Probe, ReservedInvalidNames) {
  EXPECT_TRUE(IsReservedInvalidName("invalid"));
  EXPECT_TRUE(IsReservedInvalidName("bbs.example.INVALID."));
  EXPECT_FALSE(IsReservedInvalidName("notinvalid"));
  EXPECT_FALSE(IsReservedInvalidName("invalid.example.org"));
}

}  // namespace
}  // namespace zelto::sysop
