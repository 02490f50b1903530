// The host's LAN IPv4 addresses in the order the pairing screen offers them, and its display
// name. The operating system is reached through two small seams (an interface lister and a host
// name reader) so callers and tests can hand in their own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

struct NetworkInterfaceAddress {
  std::string interfaceName;
  std::string ipv4;  // dotted quad
  bool loopback = false;
};

// nullopt when the interfaces cannot be listed.
using NetworkInterfaceLister = std::function<std::optional<std::vector<NetworkInterfaceAddress>>()>;
using HostNameReader = std::function<std::optional<std::string>()>;

class DsuNetworkUtils {
 public:
  // Every IPv4 address of every interface, from getifaddrs(3).
  static std::optional<std::vector<NetworkInterfaceAddress>> systemInterfaces();
  // gethostname(2).
  static std::optional<std::string> systemHostName();

  // Addresses phones can reach: container and tunnel interfaces (docker, veth, utun, awdl, llw),
  // loopback and link-local (169.254.) skipped; 192.168.*, then 10.*, then 172.*, then the rest,
  // each group in listing order without duplicates. ["127.0.0.1"] when nothing is left or the
  // listing fails.
  static std::vector<std::string> discoverLanIpv4Addresses(const NetworkInterfaceLister& lister = systemInterfaces);
  // Whether any of these addresses is one a phone can reach, that is, not on loopback (127.*): a
  // machine on no network but its own offers only 127.0.0.1.
  static bool anyReachableAddress(const std::vector<std::string>& addresses);

  // The host name trimmed, without a ".local" suffix; "Kestrune-Host" when empty or unreadable.
  static std::string resolveHostDisplayName(const HostNameReader& reader = systemHostName);
};

}  // namespace kestrune
