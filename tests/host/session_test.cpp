// A session over pipes: how keys reach the plug-in's poll, its hook, the
// whole-keypress waits and the input field, and how a hang-up ends the run.
#include "host/session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "host/input_field.h"

namespace zelto::host {
namespace {

struct HungUp {};
[[noreturn]] void ThrowHungUp() { throw HungUp{}; }

std::vector<int16_t> hooked;
int16_t RecordHook(int16_t code) {
  hooked.push_back(code);
  return 1;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hooked.clear();
    ASSERT_EQ(::pipe(in_), 0);
    ASSERT_EQ(::pipe(out_), 0);
    ::fcntl(out_[0], F_SETFL, O_NONBLOCK);
    Open(kLocalSequenceWait);
  }
  // A session on the pipes, with the wait for a sequence's rest given.
  void Open(std::chrono::milliseconds sequence_wait, std::optional<std::chrono::seconds> idle = std::nullopt,
            std::optional<std::chrono::seconds> time_left = std::nullopt) {
    session_.reset();
    SessionConfig config;
    config.idle_timeout = idle;
    config.time_left = time_left;
    config.board = std::filesystem::temp_directory_path();
    config.utf8 = false;
    config.time_scale = 1.0;
    config.sequence_wait = sequence_wait;
    session_ = std::make_unique<Session>(config, std::make_unique<FdChannel>(in_[0], out_[1]), ThrowHungUp);
    session_->SetKeyHook(RecordHook);
    session_->BeginRun();
  }
  void TearDown() override {
    session_.reset();
    for (int fd : {in_[0], in_[1], out_[0], out_[1]})
      if (fd >= 0) ::close(fd);
  }
  void Type(const std::string& bytes) { ASSERT_EQ(::write(in_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void HangUpLine() {
    ::close(in_[1]);
    in_[1] = -1;
  }
  // Polls until a character comes (or gives up), as the plug-in's reader does.
  int PollChar() {
    for (int i = 0; i < 20000; ++i)
      if (int8_t ch = session_->PollKey()) return static_cast<uint8_t>(ch);
    return 0;
  }
  std::string Sent() {
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out_[0], buffer, sizeof buffer)) > 0) all.append(buffer, size_t(n));
    return all;
  }

  int in_[2] = {-1, -1}, out_[2] = {-1, -1};
  std::unique_ptr<Session> session_;
};

TEST_F(SessionTest, CodedKeysGoToTheHookCharactersToThePoll) {
  Type("a\x1b[1~\x1b[Bz\x1b" "d");
  EXPECT_EQ(PollChar(), 'a');
  EXPECT_EQ(session_->PollKey(), 0);  // Home went to the hook, in its turn
  EXPECT_EQ(hooked, std::vector<int16_t>{0x4700});
  // ESC [ B comes back to back, with no empty poll splitting it.
  EXPECT_EQ(session_->PollKey(), 0x1B);
  EXPECT_EQ(session_->PollKey(), '[');
  EXPECT_EQ(session_->PollKey(), 'B');
  EXPECT_EQ(session_->PollKey(), 'z');
  EXPECT_EQ(session_->PollKey(), 0);  // Alt-D: offered to the hook, nothing for the poll
  EXPECT_EQ(hooked, (std::vector<int16_t>{0x4700, 0x2000}));
  // Nothing is left: the next poll waits for input, and finds the line's end.
  HangUpLine();
  EXPECT_THROW(session_->PollKey(), HungUp);
}

TEST_F(SessionTest, AnEmptyPollWaitsForInputUnlessThePluginWaitsAfterAnEsc) {
  // After an Esc the plug-in's thousand polls for the rest answer nothing,
  // 40 ms in all, ...
  Type("\x1b");
  EXPECT_EQ(PollChar(), 0x1B);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(session_->PollKey(), 0) << "poll " << i;
  // ... and from then on, as after any other key, a poll waits until a key
  // comes rather than answering nothing.
  std::thread typist([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Type("b");
  });
  EXPECT_EQ(session_->PollKey(), 'b');
  typist.join();
  typist = std::thread([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Type("c");
  });
  EXPECT_EQ(session_->PollKey(), 'c');
  typist.join();
}

TEST_F(SessionTest, AWaitingPollStillEndsTheRunAtEachLimit) {
  using std::chrono::seconds;
  struct Limit {
    std::optional<seconds> time_left, idle_timeout;
    const char* line;
  };
  for (const Limit& limit : {Limit{std::nullopt, seconds(1), "No key pressed for too long"},
                             Limit{seconds(1), seconds(60), "Time limit reached"}}) {
    SCOPED_TRACE(limit.line);
    Open(kLocalSequenceWait, limit.idle_timeout, limit.time_left);
    const auto start = std::chrono::steady_clock::now();
    Type("a");
    EXPECT_EQ(PollChar(), 'a');
    EXPECT_THROW(session_->PollKey(), HungUp);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
    EXPECT_NE(Sent().find(limit.line), std::string::npos);
  }
}

TEST_F(SessionTest, KeyWaitsTakeAWholeSequenceAsOneKeypress) {
  Type("\x1b[Ay");
  EXPECT_EQ(session_->GetKey(), 0);  // the arrow: no character, and no "[A" left behind
  EXPECT_EQ(session_->GetKey(), 'y');
  Type("\x1b");
  EXPECT_EQ(session_->GetKey(), 0x1B);
}

TEST_F(SessionTest, OnANetworkLineAnArrowSplitAfterItsEscIsStillAnArrow) {
  // The Esc comes alone and the rest of the arrow 50 ms later, while the
  // plug-in polls: still one arrow, however long the poll had waited.
  Open(kNetworkSequenceWait);
  Type("\x1b");
  std::thread typist([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Type("[A");
  });
  EXPECT_EQ(PollChar(), 0x1B);
  typist.join();
  EXPECT_EQ(session_->PollKey(), '[');
  EXPECT_EQ(session_->PollKey(), 'A');
  // A lone Esc still acts once the wait is over.
  Type("\x1b");
  EXPECT_EQ(session_->GetKey(), 0x1B);
}

TEST_F(SessionTest, KeysTypedDuringAPauseAreKept) {
  Type("q");
  session_->Delay(30);
  EXPECT_EQ(PollChar(), 'q');
}

TEST_F(SessionTest, AFloodDuringAPauseStaysOnTheLineBeyondWhatIsKept) {
  // A caller pasting without end while a wipe runs: the session keeps a
  // bounded number of keys and leaves the rest unread, in order, on the line.
  ::fcntl(in_[1], F_SETFL, O_NONBLOCK);
  std::string flood(64 * 1024, 'x');
  flood[0] = 'a';
  ssize_t written = ::write(in_[1], flood.data(), flood.size());
  ASSERT_GT(written, 32 * 1024);
  session_->Delay(50);
  int unread = 0;
  ASSERT_EQ(::ioctl(in_[0], FIONREAD, &unread), 0);
  EXPECT_GT(unread, 16 * 1024);
  EXPECT_EQ(PollChar(), 'a');
}

// A line whose one read gives far more keys than were sent, as a layer that
// inflated its input would.
class InflatingChannel : public FdChannel {
 public:
  using FdChannel::FdChannel;
  ReadResult Read(std::string& out) override {
    if (inflated_) return FdChannel::Read(out);
    std::string bytes;
    ReadResult result = FdChannel::Read(bytes);
    if (result == ReadResult::kData) {
      out.append(1'000'000, 'x');
      inflated_ = true;
    }
    return result;
  }

 private:
  bool inflated_ = false;  // only the first read inflates
};

TEST_F(SessionTest, KeysAReadDecodesIntoAreKeptOnlyUpToTheLimit) {
  session_.reset();
  SessionConfig config;
  config.board = std::filesystem::temp_directory_path();
  session_ = std::make_unique<Session>(config, std::make_unique<InflatingChannel>(in_[0], out_[1]), ThrowHungUp);
  session_->BeginRun();
  Type("a");
  session_->Delay(20);
  Type("z");  // read once the keys kept are used up
  size_t keys = 0;
  while (PollChar() == 'x') ++keys;
  EXPECT_EQ(keys, kKeysKept);
}

// A line that tells a screen size.
class SizedChannel : public FdChannel {
 public:
  SizedChannel(int in, int out, std::optional<ScreenSize> size) : FdChannel(in, out), size_(size) {}
  std::optional<ScreenSize> Size() const override { return size_; }

 private:
  std::optional<ScreenSize> size_;
};

TEST_F(SessionTest, AScreenSmallerThan80x24IsToldAndTheRunGoesOnAfterAKeyOrEndsAtEsc) {
  const struct {
    std::optional<ScreenSize> size;
    const char* told;  // nullptr: nothing, and no key taken
  } cases[] = {
      {ScreenSize{60, 20}, "Zelto needs an 80x24 screen; this one is 60x20. Press a key.\r\n"},
      {ScreenSize{80, 23}, "Zelto needs an 80x24 screen; this one is 80x23. Press a key.\r\n"},
      {ScreenSize{79, 50}, "Zelto needs an 80x24 screen; this one is 79x50. Press a key.\r\n"},
      {ScreenSize{80, 24}, nullptr},
      {ScreenSize{132, 50}, nullptr},
      {std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    session_.reset();
    Sent();
    SessionConfig config;
    config.board = std::filesystem::temp_directory_path();
    session_ = std::make_unique<Session>(config, std::make_unique<SizedChannel>(in_[0], out_[1], c.size), ThrowHungUp);
    Type("kl");
    ASSERT_TRUE(session_->CheckScreenSize());
    session_->out().Flush();
    EXPECT_EQ(Sent(), c.told ? c.told : "");
    session_->BeginRun();
    EXPECT_EQ(PollChar(), c.told ? 'l' : 'k');  // the key that went on is used up
  }
  // At the line Esc leaves, as on the list; a cursor key, which starts with
  // Esc too, goes on.
  const struct {
    const char* keys;
    bool goes_on;
    char next;  // the key the run starts with
  } keys[] = {{"\x1b", false, 0}, {"\x1b[Bk", true, 'k'}, {"\x1b" "x", true, 0}};
  for (const auto& k : keys) {
    session_.reset();
    Sent();
    session_ = std::make_unique<Session>(SessionConfig{}, std::make_unique<SizedChannel>(in_[0], out_[1], ScreenSize{60, 20}),
                                         ThrowHungUp);
    Type(k.keys);
    EXPECT_EQ(session_->CheckScreenSize(), k.goes_on) << k.keys;
    if (!k.goes_on) continue;
    session_->BeginRun();
    if (k.next != 0) {
      EXPECT_EQ(PollChar(), k.next) << k.keys;
    }
    session_->EndRun();
  }
  // A caller who hangs up at the line ends it; the run does not begin.
  session_.reset();
  session_ = std::make_unique<Session>(SessionConfig{}, std::make_unique<SizedChannel>(in_[0], out_[1], ScreenSize{40, 12}), ThrowHungUp);
  HangUpLine();
  EXPECT_FALSE(session_->CheckScreenSize());
}

// Whether the window scrolls, when the options leave it to the terminal: a
// CTerm device-attributes answer to the query sent at the start turns it on;
// any other answer, or none within the wait, leaves it off. The answer is no
// key. Decided beforehand, nothing is asked.
TEST_F(SessionTest, TheScrollQueryIsAskedWhenUndecidedAndOnlyACtermAnswerCounts) {
  const struct {
    std::optional<bool> decided;
    const char* answer;
    bool scrolls;
  } cases[] = {
      {std::nullopt, "\x1b[<0;1;3;4c", true}, {std::nullopt, "\x1b[?62;1;6c", false},
      {std::nullopt, "", false},               {true, "", true},
      {false, "\x1b[<0c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    session_.reset();
    Sent();
    SessionConfig config;
    config.board = std::filesystem::temp_directory_path();
    config.scroll = c.decided;
    session_ = std::make_unique<Session>(config, std::make_unique<FdChannel>(in_[0], out_[1]), ThrowHungUp);
    Type(std::string(c.answer) + "k");
    ASSERT_TRUE(session_->CheckScreenSize());
    EXPECT_EQ(session_->out().scrolling(), c.scrolls);
    EXPECT_EQ(Sent(), c.decided ? "" : "\x1b[<c");
    session_->BeginRun();
    EXPECT_EQ(PollChar(), 'k') << "the answer is no key";
  }
}

// A line that tells the terminal's name, as a telnet client does.
class NamedChannel : public FdChannel {
 public:
  NamedChannel(int in, int out, std::string name) : FdChannel(in, out), name_(std::move(name)) {}
  std::string TerminalType() const override { return name_; }

 private:
  std::string name_;
};

// The query goes only where it can be answered: to a terminal that tells no
// name or one not known that is not of the ANSI.SYS class. An ANSI terminal
// would show it as stray characters; a known name decides by itself.
TEST_F(SessionTest, TheScrollQueryGoesOnlyToTerminalsThatMayBeCterm) {
  const struct {
    const char* type;
    bool asked;
  } cases[] = {
      {"", true},          {"CTERM", true},      {"some-new-term", true}, {"ANSI", false},
      {"ansi", false},     {"ANSI-BBS", false},  {"PC-ANSI", false},      {"ansi.sys", false},
      {"SYNCTERM", false}, {"xterm-256color", false}, {"vt100", false},   {"QODEM", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    session_.reset();
    Sent();
    SessionConfig config;
    config.board = std::filesystem::temp_directory_path();
    config.scroll.reset();  // left to the terminal
    session_ = std::make_unique<Session>(config, std::make_unique<NamedChannel>(in_[0], out_[1], c.type), ThrowHungUp);
    Type("k");
    ASSERT_TRUE(session_->CheckScreenSize());
    EXPECT_EQ(Sent(), c.asked ? "\x1b[<c" : "");
    session_->BeginRun();
    EXPECT_EQ(PollChar(), 'k');
  }
}

// A line whose queue never drains, as a 2400 bps modem's behind a wipe.
class CloggedChannel : public FdChannel {
 public:
  using FdChannel::FdChannel;
  size_t Unsent() const override { return 1 << 20; }
};

// The pauses of an animation's steps held back for a line that has fallen
// behind are not waited (nobody sees those steps); on a line that keeps up
// every step waits its pause. (The bounds are far from the figures: 20 s of
// pauses against 5 s, and a wait that cannot end early.)
TEST_F(SessionTest, StepsHeldBackForASlowLineCostNoWaitAndALineThatKeepsUpWaitsEach) {
  for (const bool clogged : {true, false}) {
    SCOPED_TRACE(clogged ? "behind" : "keeping up");
    session_.reset();
    Sent();
    SessionConfig config;
    config.board = std::filesystem::temp_directory_path();
    std::unique_ptr<Channel> line = clogged ? std::make_unique<CloggedChannel>(in_[0], out_[1])
                                            : std::make_unique<FdChannel>(in_[0], out_[1]);
    session_ = std::make_unique<Session>(config, std::move(line), ThrowHungUp);
    // A screen known from the start, then steps until the line has been
    // seen behind for a whole window.
    session_->out().ScreenBytes("\x1b[0;37;40m\x1b[2J");
    session_->out().GotoXY(1, 1);
    for (int step = 0; step < 8; ++step) {
      session_->out().GotoXY(1 + step, 2);
      session_->out().PutChar('a');
      session_->Delay(50);
    }
    Sent();
    const auto start = SteadyClock::now();
    const int steps = clogged ? 400 : 5;
    for (int step = 0; step < steps; ++step) {  // a wipe's steps, one cell each
      session_->out().GotoXY(1 + step % 60, 3);
      session_->out().PutChar('b');
      session_->Delay(50);
    }
    const auto took = SteadyClock::now() - start;
    if (clogged) {
      EXPECT_LT(took, std::chrono::seconds(5));
      EXPECT_EQ(Sent(), "") << "no step of them is sent";
    } else {
      EXPECT_GE(took, std::chrono::milliseconds(200));  // the first may chain on the last
      EXPECT_EQ(Sent(), "\r\nbbbbb");  // each step as it came
    }
  }
}

TEST_F(SessionTest, InputFieldTakesPrintablesUpToItsLength) {
  Type("ab\x01\x1b[Acd\x7f" "e\x1b[3~fgh\r");
  char buffer[8] = "XXXXXXX";
  EXPECT_EQ(RunInputField(*session_, buffer, 4), 4);
  EXPECT_STREQ(buffer, "abcf");
  session_->out().Flush();
  EXPECT_EQ(Sent(), "\x1b[0mabcd\b \be\b \bf") << "the run starts from a colour reset";
}

TEST_F(SessionTest, InputFieldAskedToGivesUpAtALoneEsc) {
  // (Without being asked, the field takes Esc as no printable character and
  // ignores it, as the test above shows for a whole sequence.)
  char buffer[8] = "XXXXXXX";
  Type("ab\x1b");
  EXPECT_EQ(RunInputField(*session_, buffer, 4, kInputEscGivesUp), -1);
  EXPECT_STREQ(buffer, "");
  // An arrow is no Esc: the field goes on.
  Type("c\x1b[Ad\r");
  EXPECT_EQ(RunInputField(*session_, buffer, 4, kInputEscGivesUp), 2);
  EXPECT_STREQ(buffer, "cd");
}

TEST_F(SessionTest, InputFieldStartsFromTheBuffersTextWhenAsked) {
  // Shown with the cursor after it; Enter alone keeps it, bytes after its
  // zero and all.
  char kept[8] = {'a', 'b', 'c', 0, 'Z', 'Z', 'Z', 0};
  Type("\r");
  EXPECT_EQ(RunInputField(*session_, kept, 6, kInputFromBuffer), 3);
  EXPECT_EQ(std::string(kept, 8), std::string("abc\0ZZZ\0", 8));
  // Erased into and typed after, up to the length; a control code in the
  // stored text stays in it but shows as its glyph.
  char edited[8] = {'x', '\x1b', 'y', 0};
  Type("\x7f" "zzzz\r");
  EXPECT_EQ(RunInputField(*session_, edited, 4, kInputFromBuffer), 4);
  EXPECT_EQ(std::string(edited), "x\x1bzz");
  // A text longer than the field is taken only as far as its length.
  char longer[8] = "abcdefg";
  Type("\r");
  EXPECT_EQ(RunInputField(*session_, longer, 5, kInputFromBuffer), 5);
  EXPECT_STREQ(longer, "abcde");
  session_->out().Flush();
  EXPECT_EQ(Sent(), "\x1b[0mabcx?y\b \bzzabcde");  // an ASCII line: "?" for the glyph
  // With both modes, Esc still gives up.
  char given_up[8] = "abc";
  Type("d\x1b");
  EXPECT_EQ(RunInputField(*session_, given_up, 6, kInputFromBuffer | kInputEscGivesUp), -1);
  EXPECT_STREQ(given_up, "");
}

TEST_F(SessionTest, FunctionSixtyWaitsForEnter) {
  Type("x\x1b[A\r" "after");
  EXPECT_EQ(RunHostFunction(*session_, 60), 0);
  EXPECT_EQ(PollChar(), 'a');
  EXPECT_EQ(RunHostFunction(*session_, 61), -1);
}

TEST_F(SessionTest, EndOfInputHangsUpOnceTypedKeysAreUsed) {
  Type("k");
  HangUpLine();
  EXPECT_EQ(PollChar(), 'k');
  EXPECT_THROW(session_->PollKey(), HungUp);
  EXPECT_TRUE(session_->hung_up());
}

TEST_F(SessionTest, EndOfInputCutsAPauseShort) {
  HangUpLine();
  EXPECT_THROW(session_->Delay(60'000), HungUp);
}

TEST_F(SessionTest, FailedWriteHangsUp) {
  ::close(out_[0]);
  out_[0] = -1;
  session_->out().PutChar('x');
  EXPECT_THROW(session_->out().Flush(), HungUp);
}

TEST_F(SessionTest, ACallerWhoStopsReadingIsGoneAfterTheIdleTimeoutOrTheTimeLimit) {
  // Nothing reads the output. Each case would wait for good without its
  // limit; the reader that comes after 20 s turns that into a failure.
  struct Case {
    const char* what;
    std::optional<std::chrono::seconds> idle, time_left;
  };
  for (const Case& c : {Case{"idle timeout", std::chrono::seconds(1), std::nullopt},
                        Case{"time limit", std::nullopt, std::chrono::seconds(1)}}) {
    Open(kLocalSequenceWait, c.idle, c.time_left);
    std::atomic<bool> done = false;
    std::thread late_reader([this, &done] {
      for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      while (!done) Sent();
    });
    session_->out().Raw(std::string(1 << 20, 'x'));
    EXPECT_THROW(session_->out().Flush(), HungUp) << c.what;
    done = true;
    late_reader.join();
    Sent();
  }
}

}  // namespace
}  // namespace zelto::host
