/*
 * Decides whether a numeric address lies in one of the machine's own subnets or on loopback.
 * Addresses given as text pass through one parser, which brings IPv4 and IPv6 into a common
 * 16-byte form, and subnets are stored with their host bits cleared. A membership test then masks
 * the address with each subnet's prefix length and compares bytes. Text that does not parse
 * belongs to no subnet and is not loopback.
 */
#include "core/src/pairing/local_networks.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

namespace kestrune {
namespace {

struct InterfaceListFree {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// IPv4 fills the first four bytes and leaves the rest zero, so whole arrays can be compared for
// both families.
struct ParsedAddress {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> bytes{};
};

// A numeric address; an IPv4-mapped IPv6 address is read as its IPv4 one.
std::optional<ParsedAddress> parseAddress(std::string_view text) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string zeroTerminated(text);
  ParsedAddress parsed;
  in_addr v4{};
  if (inet_pton(AF_INET, zeroTerminated.c_str(), &v4) == 1) {
    std::memcpy(parsed.bytes.data(), &v4, 4);
    return parsed;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, zeroTerminated.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(parsed.bytes.data(), &v6.s6_addr[12], 4);
    return parsed;
  }
  parsed.ipv6 = true;
  std::memcpy(parsed.bytes.data(), &v6, 16);
  return parsed;
}

// `bytes` with every bit past the first `prefixLength` cleared.
std::array<std::uint8_t, 16> masked(const std::array<std::uint8_t, 16>& bytes, int prefixLength, int width) {
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < width / 8; ++i) {
    const int bits = std::clamp(prefixLength - i * 8, 0, 8);
    out[static_cast<std::size_t>(i)] =
        bits == 0 ? 0 : static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)] & (0xFF << (8 - bits)));
  }
  return out;
}

// The number of leading one bits of a netmask.
int prefixLengthOf(const std::uint8_t* mask, std::size_t size) {
  int length = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (mask[i] == 0xFF) {
      length += 8;
      continue;
    }
    length += std::countl_one(mask[i]);
    break;
  }
  return length;
}

}  // namespace

std::optional<LocalSubnet> LocalSubnet::of(std::string_view address, int prefixLength) {
  const auto parsed = parseAddress(address);
  if (!parsed) return std::nullopt;
  const int width = parsed->ipv6 ? 128 : 32;
  // The limit follows the parsed family, so an IPv4-mapped address takes at most 32. Zero is
  // accepted here and gives a subnet that holds every address of its family.
  if (prefixLength < 0 || prefixLength > width) return std::nullopt;
  LocalSubnet subnet;
  subnet.ipv6 = parsed->ipv6;
  subnet.prefixLength = prefixLength;
  subnet.network = masked(parsed->bytes, prefixLength, width);
  return subnet;
}

std::optional<std::vector<LocalSubnet>> LocalNetworks::systemSubnets() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return std::nullopt;
  std::unique_ptr<ifaddrs, InterfaceListFree> list(raw);
  std::vector<LocalSubnet> result;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    // Both pointers may be null and are read below; interfaces that are down are passed over.
    if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr || (entry->ifa_flags & IFF_UP) == 0) continue;
    LocalSubnet subnet;
    std::array<std::uint8_t, 16> bytes{};
    int width = 0;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
      std::memcpy(bytes.data(), &address->sin_addr, 4);
      subnet.prefixLength = prefixLengthOf(reinterpret_cast<const std::uint8_t*>(&mask->sin_addr), 4);
      width = 32;
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      const auto* mask = reinterpret_cast<const sockaddr_in6*>(entry->ifa_netmask);
      std::memcpy(bytes.data(), &address->sin6_addr, 16);
      subnet.prefixLength = prefixLengthOf(mask->sin6_addr.s6_addr, 16);
      subnet.ipv6 = true;
      width = 128;
    } else {
      continue;
    }
    // A netmask of nothing would take in every address there is: it names no network of ours.
    if (subnet.prefixLength == 0) continue;
    subnet.network = masked(bytes, subnet.prefixLength, width);
    if (std::find(result.begin(), result.end(), subnet) == result.end()) result.push_back(subnet);
  }
  return result;
}

bool LocalNetworks::isLoopback(std::string_view address) {
  const auto parsed = parseAddress(address);
  if (!parsed) return false;
  // All of 127.* counts for IPv4, also in mapped form, while IPv6 has the single address ::1.
  if (!parsed->ipv6) return parsed->bytes[0] == 127;
  static constexpr std::array<std::uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return parsed->bytes == kLoopback6;
}

bool LocalNetworks::contains(std::span<const LocalSubnet> subnets, std::string_view address) {
  const auto parsed = parseAddress(address);
  if (!parsed) return false;
  const int width = parsed->ipv6 ? 128 : 32;
  return std::any_of(subnets.begin(), subnets.end(), [&](const LocalSubnet& subnet) {
    return subnet.ipv6 == parsed->ipv6 && masked(parsed->bytes, subnet.prefixLength, width) == subnet.network;
  });
}

}  // namespace kestrune
