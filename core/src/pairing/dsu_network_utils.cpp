/*
 * Lists the machine's IPv4 addresses, filters and ranks them for offering to a phone, and works
 * out the host name to show. The lister and the reader hand plain values to the filtering code, so
 * ranking and name cleanup make no system call of their own. Nothing is kept between calls. A
 * failed lookup becomes a fallback value in the discovery and naming methods instead of an error
 * for their caller.
 */
#include "core/src/pairing/dsu_network_utils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include <glib.h>

#include "core/src/pairing/text_util.h"

namespace kestrune {
namespace {

struct IfaddrsFree {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// substr shortens its length to what is there, so a text shorter than the prefix compares unequal
// instead of throwing.
bool hasPrefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isVirtualInterface(std::string_view name) {
  // The markers are lower case and the search is case-sensitive, so the name is lowered first;
  // `lowered` only borrows from `lower`, which must outlive it.
  std::unique_ptr<gchar, decltype(&g_free)> lower(g_ascii_strdown(name.data(), static_cast<gssize>(name.size())),
                                                  &g_free);
  const std::string_view lowered(lower.get());
  for (std::string_view marker : {"docker", "veth", "utun", "awdl", "llw"}) {
    if (lowered.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<NetworkInterfaceAddress>> DsuNetworkUtils::systemInterfaces() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return std::nullopt;
  std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
  std::vector<NetworkInterfaceAddress> result;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    // An interface may carry no address at all, so the null check has to come before the family is
    // read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    std::array<char, INET_ADDRSTRLEN> text{};
    if (inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size()) == nullptr) continue;
    result.push_back({entry->ifa_name ? entry->ifa_name : "", text.data(), (entry->ifa_flags & IFF_LOOPBACK) != 0});
  }
  return result;
}

std::optional<std::string> DsuNetworkUtils::systemHostName() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  // gethostname need not terminate a name it cuts short; the byte held back here stays zero and
  // ends the text.
  if (gethostname(name.data(), name.size() - 1) != 0) return std::nullopt;
  return std::string(name.data());
}

std::vector<std::string> DsuNetworkUtils::discoverLanIpv4Addresses(const NetworkInterfaceLister& lister) {
  const auto interfaces = lister ? lister() : std::nullopt;
  std::array<std::vector<std::string>, 4> groups;
  if (interfaces) {
    for (const auto& entry : *interfaces) {
      const std::string& ip = entry.ipv4;
      if (ip.empty() || isVirtualInterface(entry.interfaceName)) continue;
      if (entry.loopback || hasPrefix(ip, "127.") || hasPrefix(ip, "169.254.")) continue;
      const std::size_t group = hasPrefix(ip, "192.168.") ? 0 : hasPrefix(ip, "10.") ? 1 : hasPrefix(ip, "172.") ? 2 : 3;
      auto& bucket = groups[group];
      if (std::find(bucket.begin(), bucket.end(), ip) == bucket.end()) bucket.push_back(ip);
    }
  }
  std::vector<std::string> result;
  for (auto& bucket : groups) result.insert(result.end(), bucket.begin(), bucket.end());
  // anyReachableAddress answers false for this fallback, so a caller can tell it from a usable
  // result.
  if (result.empty()) result.push_back("127.0.0.1");
  return result;
}

bool DsuNetworkUtils::anyReachableAddress(const std::vector<std::string>& addresses) {
  return std::any_of(addresses.begin(), addresses.end(),
                     [](const std::string& ip) { return !ip.empty() && !hasPrefix(ip, "127."); });
}

std::string DsuNetworkUtils::resolveHostDisplayName(const HostNameReader& reader) {
  const auto raw = reader ? reader() : std::nullopt;
  if (!raw) return "Kestrune-Host";
  std::string_view name = text::trim(*raw);
  constexpr std::string_view kLocalSuffix = ".local";
  // The length check keeps the subtraction from wrapping around. "desk.local" loses 6 of its 10
  // characters; a bare ".local" becomes empty and ends up as the default name.
  if (name.size() >= kLocalSuffix.size() && name.substr(name.size() - kLocalSuffix.size()) == kLocalSuffix) {
    name.remove_suffix(kLocalSuffix.size());
  }
  return name.empty() ? "Kestrune-Host" : std::string(name);
}

}  // namespace kestrune
