#pragma once
// What the room's radar has heard on the LAN and the relay (UI thread): the phones heard lately
// that do not play here, by the key they were heard under, and when each address last got an
// answer to its beacon. Both are fed by strangers, so both are bounded and age out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/protocol/room_models.h"

namespace kestrune {

class LanRadarList {
 public:
  static constexpr std::size_t kMaxDevices = 64;
  // Of those, heard on the relay: anyone on the shared channel can send beacons under as many ids
  // as they like, so only a few are listed, and one listed stays until it falls silent (a flood of
  // new ids does not push it out).
  static constexpr std::size_t kMaxRelayDevices = 4;
  static constexpr std::int64_t kLifetimeMs = 7'500;
  static constexpr std::size_t kMaxBeaconReplySources = 64;
  static constexpr std::chrono::microseconds kBeaconReplyInterval{1'000'000};
  using Instant = std::chrono::microseconds;  // monotonic time
  using Entry = std::pair<std::string, LanDiscoveredDevice>;

  const std::vector<Entry>& entries() const { return devices_; }
  const LanDiscoveredDevice* find(const std::string& key) const;
  // Whether a device heard under `key` may be listed: always, but for a new one heard on the relay
  // while kMaxRelayDevices of those are.
  bool mayList(const std::string& key, bool onRelay) const;
  // Adds or replaces the device under `key` (when `mayList`); when full, the one heard least
  // recently goes.
  void put(const std::string& key, LanDiscoveredDevice device);
  // The device a phone that now plays was listed as (by key, id, or the address an address-keyed
  // entry names), taken off the list with every other entry of it.
  std::optional<LanDiscoveredDevice> take(const std::string& deviceId, const std::string& remoteIp);
  // Drops devices not heard within kLifetimeMs, and those `playing` says play here; how many went.
  std::size_t dropStale(std::int64_t nowMs,
                        const std::function<bool(const LanDiscoveredDevice&)>& playing = nullptr);

  // Whether a beacon from `address` gets an answer now (and notes that it does): one per address
  // and kBeaconReplyInterval, for at most kMaxBeaconReplySources addresses at a time.
  bool mayAnswerBeaconFrom(const std::string& address, Instant now);
  void dropExpiredBeaconReplies(Instant now);

 private:
  std::vector<Entry> devices_;  // key -> device
  std::map<std::string, Instant> beaconRepliedAt_;
};

}  // namespace kestrune
