#pragma once
// How many picture addresses one sender may have the desktop fetch. Every address a device
// announces (its avatar) is fetched, decoded and kept once something shows it; a sender that
// names a new address in every datagram would keep the picture fetcher busy without end.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace kestrune {

class AnnouncedPictureLimit {
 public:
  using Instant = std::chrono::microseconds;  // monotonic time
  // A phone names one avatar and changes it rarely; six a minute leave room for a user trying some.
  static constexpr std::size_t kAddressesPerWindow = 6;
  static constexpr Instant kWindow{60'000'000};
  static constexpr std::size_t kMaxSenders = 256;

  // `address` when `sender` (a LAN address, or one name for everything heard on the relay) may have it fetched: it named it within
  // the last minute, or named fewer than six addresses in that time. Otherwise none, as for a sender
  // that named no picture. A blank address is passed on as it is.
  std::optional<std::string> admit(const std::string& sender, const std::optional<std::string>& address, Instant now);

 private:
  struct Sender {
    std::deque<std::pair<std::string, Instant>> named;  // address, when it was last named
    Instant lastSeen{};
  };
  std::map<std::string, Sender> senders_;
};

}  // namespace kestrune
