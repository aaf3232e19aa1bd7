// C on the list: a caller taken to the selected entry's board, where the
// board lets callers go; the host decides and connects, the list says what
// happens on its status line and comes back whole.
#include <ostream>
#include <string>

#include "fixture.h"

namespace plugin_test {
namespace {

class ConnectTest : public PluginTest {
 protected:
  void SetUp() override {
    file() = test_host::Record({"Alpha", "", "alpha.example.org:2323"}) +
             test_host::Record({"Beta", "", "bbs.example.net"});
    host.Setting("Connect_Level", "10");
  }
  std::string StatusLine(int length) const { return host.Text(22, 20, length); }
};

TEST_F(ConnectTest, TheCallerIsToldWhereAndHowBackThenTheListComesBackWhole) {
  std::string told;
  host.Keys("2", "c", kQuit);
  host.At("ConnectEntry Beta 1 -> 1", 1, [&] { told = StatusLine(58); });
  host.Run();
  EXPECT_EQ(told, "Connecting to bbs.example.net ... (Ctrl-] brings you back)");
  const int look = host.Find("ConnectEntry Beta 0 -> 0");
  const int go = host.Find("ConnectEntry Beta 1 -> 1", look);
  ASSERT_GT(look, 0);
  ASSERT_GT(go, look);
  // The far board left the screen as it pleased: the list screen is shown
  // again from its file, not patched.
  EXPECT_GT(host.Find("ShowScreen LIST.ANS", go), go);
  EXPECT_EQ(host.Count("GetKey"), 0);  // back without a key to press
}

struct RefusalCase {
  const char* name;
  int16_t look;
  int16_t go;
  const char* told;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class ConnectRefusals : public ConnectTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each reason the host gives is said in words, a key is waited for, and the
// list comes back; a connect that failed after "Connecting" blanks that line
// first.
TEST_P(ConnectRefusals, TheCallerIsToldWhyNotAndPressesAKey) {
  const RefusalCase& c = GetParam();
  host.ConnectAnswers(c.look, c.go);
  std::string told, rest;
  host.Keys("c", "x", kQuit);
  host.At("GetKey", 1, [&] {
    told = StatusLine(static_cast<int>(std::string(c.told).size()));
    rest = host.Text(22, 20 + static_cast<int>(std::string(c.told).size()), 20);
  });
  host.Run();
  EXPECT_EQ(told, c.told);
  EXPECT_EQ(rest, std::string(20, ' '));
  EXPECT_EQ(host.Count("ConnectEntry Alpha 1"), c.look == kConnectReady ? 1 : 0);
  EXPECT_GT(host.Find("ShowScreen LIST.ANS", host.Find("GetKey")), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, ConnectRefusals,
    ::testing::Values(RefusalCase{"Ssh", kConnectSsh, kConnectBack, "An ssh board: call it with ssh."},
                      RefusalCase{"Phone", kConnectPhone, kConnectBack, "Called by phone, not from here."},
                      RefusalCase{"NotAnswering", kConnectNotAnswering, kConnectBack, "Not answering at the last check."},
                      RefusalCase{"Service", kConnectService, kConnectBack, "That port is no board's."},
                      RefusalCase{"Private", kConnectPrivate, kConnectBack, "A private address: not called."},
                      RefusalCase{"PrivateOnceLookedUp", kConnectReady, kConnectPrivate, "A private address: not called."},
                      RefusalCase{"NoAnswer", kConnectReady, kConnectNoAnswer, "No answer: not connected."}),
    [](const auto& info) { return std::string(info.param.name); });

// A board without Connect_Level takes nobody anywhere: C does nothing and
// the host is never asked. A caller below it is refused as for a delete.
TEST_F(ConnectTest, OffWithoutTheLevelAndRefusedBelowIt) {
  TestHost off;
  off.Settings(test_host::kBoardSettings).AccessLevel(100);
  off.File(kEntryFile) = file();
  off.Keys("c", "C", kQuit);
  off.Run();
  EXPECT_EQ(off.Count("ConnectEntry"), 0);
  EXPECT_EQ(off.Count("GetKey"), 0);

  host.Setting("Connect_Level", "200");
  std::string refused;
  host.Keys("C", "x", kQuit);
  host.At("GetKey", 1, [&] { refused = StatusLine(39); });
  host.Run();
  EXPECT_EQ(refused, "You haven't got permission to do that..");
  EXPECT_EQ(host.Count("ConnectEntry"), 0);
}

}  // namespace
}  // namespace plugin_test
