/*
 * Checks prefix matching, loopback detection, subnet parsing and the system's own subnet list. The
 * first two tests work on literal addresses, while the last asks the running system, so its
 * outcome depends on the network the test process sees.
 */
#include <gtest/gtest.h>

#include "core/src/pairing/local_networks.h"

namespace kestrune {
namespace {

TEST(LocalNetworksTest, AnAddressIsOnTheHostsNetworksOnlyWithinTheirPrefixes) {
  const std::vector<LocalSubnet> subnets{*LocalSubnet::of("192.168.1.20", 24), *LocalSubnet::of("10.8.0.5", 32),
                                         *LocalSubnet::of("172.16.40.1", 12), *LocalSubnet::of("fd00:1::20", 64)};
  struct Case {
    const char* address;
    bool local;
  };
  const Case cases[] = {
      {"192.168.1.1", true},       {"192.168.1.255", true},      {"192.168.2.1", false},
      {"10.8.0.5", true},          {"10.8.0.6", false},          {"172.31.255.1", true},
      {"172.32.0.1", false},       {"fd00:1::ffff:1", true},     {"fd00:2::1", false},
      {"::ffff:192.168.1.9", true},  // the IPv4 address mapped into IPv6
      {"8.8.8.8", false},          {"", false},                  {"192.168.1", false},
      {"192.168.1.1:26759", false}, {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalNetworks::contains(subnets, c.address), c.local) << c.address;
}

TEST(LocalNetworksTest, LoopbackAndBadPrefixes) {
  for (const char* address : {"127.0.0.1", "127.4.5.6", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(LocalNetworks::isLoopback(address)) << address;
  }
  for (const char* address : {"128.0.0.1", "::2", "10.0.0.1", ""}) EXPECT_FALSE(LocalNetworks::isLoopback(address));
  // The upper bound depends on the address family: 33 is too long for IPv4 and 129 for IPv6.
  EXPECT_FALSE(LocalSubnet::of("10.0.0.1", 33));
  EXPECT_FALSE(LocalSubnet::of("10.0.0.1", -1));
  EXPECT_FALSE(LocalSubnet::of("fd00::1", 129));
  EXPECT_FALSE(LocalSubnet::of("host.example", 24));
  EXPECT_EQ(*LocalSubnet::of("10.1.2.3", 8), *LocalSubnet::of("10.200.0.0", 8));
}

TEST(LocalNetworksTest, TheSystemListsLoopbackWithItsNetmask) {
  // Inside the test's namespace only loopback is up.
  const auto listed = LocalNetworks::systemSubnets();
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(LocalNetworks::contains(*listed, "127.0.0.9"));
  EXPECT_FALSE(LocalNetworks::contains(*listed, "10.0.0.1"));
}

}  // namespace
}  // namespace kestrune
