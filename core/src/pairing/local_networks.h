// The host's own networks: the subnet of every address its interfaces carry (address and netmask,
// IPv4 and IPv6), and whether an address lies on one of them or on loopback. The room answers
// joins and pair hellos only from there.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrune {

struct LocalSubnet {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> network{};  // the host bits cleared; IPv4 in the first four bytes
  int prefixLength = 0;
  bool operator==(const LocalSubnet&) const = default;

  // The subnet of a numeric address with `prefixLength` bits of network part; nothing for text
  // that is not a numeric address or a length out of range.
  static std::optional<LocalSubnet> of(std::string_view address, int prefixLength);
};

// nullopt when the interfaces cannot be listed.
using LocalSubnetLister = std::function<std::optional<std::vector<LocalSubnet>>()>;

class LocalNetworks {
 public:
  // The subnets of the addresses of every interface that is up, from getifaddrs(3).
  static std::optional<std::vector<LocalSubnet>> systemSubnets();
  // 127.0.0.0/8, ::1, and IPv4 loopback written as an IPv4-mapped IPv6 address.
  static bool isLoopback(std::string_view address);
  // Whether the numeric `address` (an IPv4-mapped IPv6 address counts as its IPv4 one) lies on one
  // of `subnets`.
  static bool contains(std::span<const LocalSubnet> subnets, std::string_view address);
};

}  // namespace kestrune
