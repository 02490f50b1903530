/*
 * Keeps two independent bounded tables: a list of heard devices searched linearly by key, and a
 * map of the last reply time per address. A sighting enters through put, which applies the relay
 * quota before it replaces or evicts, and leaves by eviction, by age or through take. Nothing here
 * reads a clock: callers pass the time, and expiry happens only when they call.
 */
#include "app/core/pairing/lan_radar_list.h"

#include <algorithm>

namespace kestrune {

const LanDiscoveredDevice* LanRadarList::find(const std::string& key) const {
  const auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Entry& entry) { return entry.first == key; });
  return it == devices_.end() ? nullptr : &it->second;
}

bool LanRadarList::mayList(const std::string& key, bool onRelay) const {
  if (!onRelay) return true;
  std::size_t relayed = 0;
  for (const auto& [listedKey, device] : devices_) {
    // An entry last heard on the LAN is skipped even under this key, so moving it to the relay
    // needs a free relay place.
    if (!device.heardOnRelay) continue;
    if (listedKey == key) return true;
    ++relayed;
  }
  return relayed < kMaxRelayDevices;
}

void LanRadarList::put(const std::string& key, LanDiscoveredDevice device) {
  if (!mayList(key, device.heardOnRelay)) return;
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Entry& entry) { return entry.first == key; });
  // Replacing comes before the size check, so refreshing a listed phone never evicts another.
  if (it != devices_.end()) {
    it->second = std::move(device);
    return;
  }
  if (devices_.size() >= kMaxDevices) {
    devices_.erase(std::min_element(devices_.begin(), devices_.end(), [](const Entry& a, const Entry& b) {
      return a.second.lastSeenMs < b.second.lastSeenMs;
    }));
  }
  devices_.emplace_back(key, std::move(device));
}

std::optional<LanDiscoveredDevice> LanRadarList::take(const std::string& deviceId, const std::string& remoteIp) {
  // A copy, because the erase below destroys the entry it came from. An exact key match wins over
  // a match by id or address.
  std::optional<LanDiscoveredDevice> found;
  for (const auto& [key, device] : devices_) {
    if (key == deviceId) found = device;
  }
  if (!found) {
    for (const auto& [key, device] : devices_) {
      if (device.deviceId == deviceId || (device.deviceId == device.localAddress && device.localAddress == remoteIp)) {
        found = device;
        break;
      }
    }
  }
  std::erase_if(devices_, [&](const Entry& entry) {
    const auto& device = entry.second;
    return entry.first == deviceId || device.deviceId == deviceId ||
           (!remoteIp.empty() && device.deviceId == device.localAddress && device.localAddress == remoteIp);
  });
  return found;
}

std::size_t LanRadarList::dropStale(std::int64_t nowMs, const std::function<bool(const LanDiscoveredDevice&)>& playing) {
  return std::erase_if(devices_, [&](const Entry& entry) {
    // Strictly greater: an entry 7500 ms old stays, one 7501 ms old goes.
    return nowMs - entry.second.lastSeenMs > kLifetimeMs || (playing && playing(entry.second));
  });
}

bool LanRadarList::mayAnswerBeaconFrom(const std::string& address, Instant now) {
  // The answer goes to a port the sender names: one per address and second, however many ports
  // or beacons it uses. The room's own beacon reaches everybody every second anyway.
  if (auto it = beaconRepliedAt_.find(address); it != beaconRepliedAt_.end()) {
    // A refusal leaves the stored time alone, so a sender beaconing every 300 ms is still answered
    // at 1200 ms.
    if (now - it->second < kBeaconReplyInterval) return false;
    it->second = now;
    return true;
  }
  // Expired entries go first to free places; if 64 remain, a new address is refused.
  dropExpiredBeaconReplies(now);
  if (beaconRepliedAt_.size() >= kMaxBeaconReplySources) return false;
  beaconRepliedAt_.emplace(address, now);
  return true;
}

void LanRadarList::dropExpiredBeaconReplies(Instant now) {
  std::erase_if(beaconRepliedAt_, [&](const auto& entry) { return now - entry.second >= kBeaconReplyInterval; });
}

}  // namespace kestrune
