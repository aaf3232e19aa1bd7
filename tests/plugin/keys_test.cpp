// KeyReader and the extended-key hook, called directly against the scripted
// host: a script of characters, hook keys and empty polls in, key codes out.
#include <functional>
#include <ostream>
#include <vector>

#include "fixture.h"

namespace plugin_test {
namespace {

struct ReaderCase {
  const char* name;
  std::function<void(TestHost&)> script;
  std::vector<int16_t> keys;  // what KeyReader returns, call by call
  // gtest shows the case by its name rather than as raw bytes.
  friend void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }
};

class KeyReaderSequences : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(KeyReaderSequences, GiveTheseKeys) {
  TestHost host;
  GetParam().script(host);
  std::vector<int16_t> keys;
  host.Call([&] {
    ResetKeys();
    HostInstallHandler(kHandlerExtendedKey, ExtendedKeyHook, nullptr);
    for (;;) keys.push_back(KeyReader());  // ends when the script runs out
  });
  EXPECT_EQ(keys, GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyReaderSequences,
    ::testing::Values(
        ReaderCase{"Character", [](TestHost& h) { h.Keys("a"); }, {'a'}},
        ReaderCase{"EmptyPollsAreWaitedOut", [](TestHost& h) { h.Empty(5000).Keys("q"); }, {'q'}},
        ReaderCase{"HighByteWidenedWithSign", [](TestHost& h) { h.Keys("\xE9"); }, {-23}},
        ReaderCase{"LoneEscAfterThousandEmptyPolls", [](TestHost& h) { h.Keys("\x1b").Empty(1000).Keys("x"); },
                   {0x1B, 'x'}},
        ReaderCase{"EscThenCharacterWithinTheWait", [](TestHost& h) { h.Keys("\x1b").Empty(999).Keys("x"); },
                   {'x'}},
        ReaderCase{"EscThenDIsD", [](TestHost& h) { h.Keys("\x1b" "d"); }, {'d'}},
        ReaderCase{"CursorUp", [](TestHost& h) { h.Keys("\x1b[A"); }, {kKeyUp}},
        ReaderCase{"CursorDown", [](TestHost& h) { h.Keys("\x1b[B"); }, {kKeyDown}},
        ReaderCase{"CursorRight", [](TestHost& h) { h.Keys("\x1b[C"); }, {kKeyRight}},
        ReaderCase{"CursorLeft", [](TestHost& h) { h.Keys("\x1b[D"); }, {kKeyLeft}},
        ReaderCase{"UnknownFinalIsItself", [](TestHost& h) { h.Keys("\x1b[Z"); }, {'Z'}},
        ReaderCase{"SequenceWaitsForItsFinal", [](TestHost& h) { h.Keys("\x1b[").Empty(5000).Keys("A"); },
                   {kKeyUp}},
        ReaderCase{"HookKeyEndsASequence", [](TestHost& h) { h.Keys("\x1b[", Key::F1, "A"); }, {kKeyF1, 'A'}},
        ReaderCase{"HookKeyDuringEscWaitComesNext", [](TestHost& h) { h.Keys("\x1b", Key::Down, "x").Empty(1); },
                   {'x', kKeyDown}},
        ReaderCase{"HookKeys", [](TestHost& h) { h.Keys(Key::PgDn, Key::Home); }, {kKeyPgDn, kKeyHome}},
        ReaderCase{"UnknownHookKeyIsNotTaken", [](TestHost& h) { h.Keys(Key::AltX, "z"); }, {'z'}}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

TEST(KeyReader, WaitingCharacterComesBeforeWaitingHookKey) {
  TestHost host;
  host.Keys("a").Empty(1);
  std::vector<int16_t> keys;
  host.Call([&] {
    ResetKeys();
    ExtendedKeyHook(kKeyF1);
    for (;;) keys.push_back(KeyReader());
  });
  EXPECT_EQ(keys, (std::vector<int16_t>{'a', kKeyF1}));
}

TEST(KeyReader, SecondHookKeyReplacesTheFirst) {
  TestHost host;
  host.Empty(1);
  std::vector<int16_t> keys;
  host.Call([&] {
    ResetKeys();
    ExtendedKeyHook(kKeyDown);
    ExtendedKeyHook(kKeyUp);
    for (;;) keys.push_back(KeyReader());
  });
  EXPECT_EQ(keys, (std::vector<int16_t>{kKeyUp}));
}

TEST(ExtendedKeyHook, TakesTheNineKeysAndNothingElse) {
  ResetKeys();
  for (int16_t code : {kKeyF1, kKeyHome, kKeyUp, kKeyPgUp, kKeyLeft, kKeyRight, kKeyEnd, kKeyDown, kKeyPgDn}) {
    HookKeyPending = 0;
    EXPECT_EQ(ExtendedKeyHook(code), 1) << code;
    EXPECT_EQ(HookKeyPending, 1);
    EXPECT_EQ(HookKey, code);
  }
  HookKeyPending = 0;
  for (int16_t code : {int16_t{0x2000}, int16_t{0x3C00}, int16_t{0x5200}, int16_t{'a'}, int16_t{0}}) {
    EXPECT_EQ(ExtendedKeyHook(code), 0) << code;
    EXPECT_EQ(HookKeyPending, 0);
    EXPECT_EQ(HookKey, kKeyPgDn);
  }
}

}  // namespace
}  // namespace plugin_test
