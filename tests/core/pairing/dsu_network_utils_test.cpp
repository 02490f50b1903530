/*
 * Runs the address discovery and host name helpers on supplied input, so the expected results do
 * not depend on the machine. Interface lists and names go in through callables, and the last test
 * uses the system defaults instead. Failure of a source is modelled as nullopt and has to end in a
 * fallback value, not in an empty result.
 */
#include <gtest/gtest.h>

#include "core/src/pairing/dsu_network_utils.h"

namespace kestrune {
namespace {

using Interfaces = std::vector<NetworkInterfaceAddress>;

// The lambda holds its own copy of the list, so the lister stays valid after this function
// returns.
NetworkInterfaceLister listing(std::optional<Interfaces> interfaces) {
  return [interfaces] { return interfaces; };
}

TEST(DsuNetworkUtilsTest, LanAddressesFilteredAndOrdered) {
  struct Case {
    const char* name;
    std::optional<Interfaces> interfaces;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"preference order, listing order inside a group, duplicates dropped",
       Interfaces{{"wlan0", "100.64.0.1"},
                  {"eth1", "172.31.0.5"},
                  {"eth0", "10.0.0.2"},
                  {"wlan0", "192.168.1.20"},
                  {"eth2", "192.168.0.9"},
                  {"eth3", "10.0.0.2"}},
       {"192.168.1.20", "192.168.0.9", "10.0.0.2", "172.31.0.5", "100.64.0.1"}},
      {"container, tunnel, loopback and link-local skipped",
       Interfaces{{"docker0", "172.17.0.1"},
                  {"veth12ab", "10.1.0.1"},
                  {"UTUN3", "10.2.0.1"},
                  {"awdl0", "10.3.0.1"},
                  {"llw0", "10.4.0.1"},
                  {"lo", "127.0.0.1", true},
                  {"eth9", "127.0.1.1"},
                  {"eth0", "169.254.3.4"},
                  {"eth1", "10.0.0.7"}},
       {"10.0.0.7"}},
      {"nothing usable", Interfaces{{"lo", "127.0.0.1", true}}, {"127.0.0.1"}},
      {"listing failed", std::nullopt, {"127.0.0.1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DsuNetworkUtils::discoverLanIpv4Addresses(listing(c.interfaces)), c.expected) << c.name;
  }
}

TEST(DsuNetworkUtilsTest, HostDisplayName) {
  struct Case {
    std::optional<std::string> raw;
    const char* expected;
  };
  // Whitespace goes before the suffix: "studio.local " loses its space and then ".local". If
  // nothing is left, the default name is used, while "my.localhost" stays whole because it does
  // not end in ".local".
  const Case cases[] = {
      {"studio.local ", "studio"}, {"  box\n", "box"}, {"", "Kestrune-Host"},
      {".local", "Kestrune-Host"}, {std::nullopt, "Kestrune-Host"}, {"my.localhost", "my.localhost"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DsuNetworkUtils::resolveHostDisplayName([&] { return c.raw; }), c.expected) << c.raw.value_or("<none>");
  }
}

TEST(DsuNetworkUtilsTest, SystemSeamsAnswer) {
  // Inside the test namespace only loopback exists, so the fallback address comes back.
  EXPECT_TRUE(DsuNetworkUtils::systemInterfaces().has_value());
  EXPECT_FALSE(DsuNetworkUtils::discoverLanIpv4Addresses().empty());
  EXPECT_FALSE(DsuNetworkUtils::resolveHostDisplayName().empty());
}

}  // namespace
}  // namespace kestrune
