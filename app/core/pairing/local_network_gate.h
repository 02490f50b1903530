#pragma once
// Whether a datagram's sender is on one of the host's own networks (or loopback): the room's
// boundary. The interfaces are read again at most every kRefreshInterval, whatever the traffic, so
// a network that comes up is admitted within that time and a flood costs no system calls.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/src/pairing/local_networks.h"

namespace kestrune {

class LocalNetworkGate {
 public:
  static constexpr std::chrono::microseconds kRefreshInterval{2'000'000};

  explicit LocalNetworkGate(LocalSubnetLister lister) : lister_(std::move(lister)) {}

  // `now` is monotonic time. A listing that fails keeps the subnets listed before.
  bool admits(const std::string& address, std::chrono::microseconds now) {
    if (LocalNetworks::isLoopback(address)) return true;
    if (!refreshedAt_ || now - *refreshedAt_ >= kRefreshInterval || now < *refreshedAt_) {
      refreshedAt_ = now;
      if (auto listed = lister_ ? lister_() : std::nullopt) subnets_ = std::move(*listed);
    }
    return LocalNetworks::contains(subnets_, address);
  }

 private:
  LocalSubnetLister lister_;
  std::vector<LocalSubnet> subnets_;
  std::optional<std::chrono::microseconds> refreshedAt_;
};

}  // namespace kestrune
