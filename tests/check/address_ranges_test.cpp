#include "board/address_ranges.h"

#include <gtest/gtest.h>

#include <string>

#include "check/loopback_servers.h"
#include "sysop/check/probe.h"

namespace zelto::sysop {
namespace {

using board::IsPrivateAddress;
using board::IsPrivateNumericHost;

using testing::FakeNameServer;
using testing::LoopbackServers;
using testing::Send;

TEST(AddressRanges, PrivateLoopbackLinkLocalCgnatMulticastAndUnspecified) {
  for (const char* host : {"0.0.0.0", "0.1.2.3", "10.0.0.5", "100.64.0.1", "100.127.255.255", "127.0.0.1",
                           "127.255.0.9", "169.254.169.254", "172.16.0.1", "172.31.255.255", "192.168.1.1",
                           "224.0.0.1", "239.255.255.250", "240.0.0.1", "255.255.255.255", "::", "::1",
                           "fe80::1", "febf::1", "fec0::1", "fc00::1", "fd12:3456::1", "ff02::1",
                           "::ffff:10.1.2.3", "::ffff:127.0.0.1", "64:ff9b::192.168.0.1", "::127.0.0.1"})
    EXPECT_TRUE(IsPrivateNumericHost(host)) << host;
  for (const char* host : {"9.255.255.255", "11.0.0.1", "100.63.255.255", "100.128.0.0", "128.0.0.1",
                           "169.253.0.1", "172.15.255.255", "172.32.0.0", "192.167.1.1", "192.169.0.1",
                           "223.255.255.255", "8.8.8.8", "2001:db8::1", "2606:4700::1111", "fe7f::1",
                           "fbff::1", "::ffff:8.8.8.8", "64:ff9b::1.1.1.1", "bbs.example.org", "localhost", ""})
    EXPECT_FALSE(IsPrivateNumericHost(host)) << host;
}

TEST(AddressRanges, TheProbeConnectsToNoPrivateAddressUnlessAllowed) {
  LoopbackServers servers({{Send("Hidden\r\n")}, {Send("Hidden too\r\n")}});
  FakeNameServer names(std::map<std::string, std::string>{{"inside.zelto.test", "127.0.0.1"}});
  const std::vector<ProbeTarget> targets = {{"127.0.0.1", servers.port(0), Protocol::kTelnet},
                                            {"inside.zelto.test", servers.port(1), Protocol::kTelnet}};
  ProbeOptions options;
  options.timeout = std::chrono::milliseconds(1500);
  options.name_servers = names.address();

  const std::vector<ProbeResult> skipped = RunProbes(targets, options);
  ASSERT_EQ(skipped.size(), 2u);
  for (const ProbeResult& result : skipped) {
    EXPECT_TRUE(result.skipped_private) << result.detail;
    EXPECT_EQ(result.address, "");
  }
  EXPECT_EQ(servers.accepted(0) + servers.accepted(1), 0u);

  options.allow_private = true;
  const std::vector<ProbeResult> allowed = RunProbes(targets, options);
  ASSERT_EQ(allowed.size(), 2u);
  EXPECT_EQ(allowed[0].banner, "Hidden");
  EXPECT_EQ(allowed[1].banner, "Hidden too");
  EXPECT_FALSE(allowed[1].skipped_private);
}

}  // namespace
}  // namespace zelto::sysop
