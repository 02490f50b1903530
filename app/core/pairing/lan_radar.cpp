// The room announcing itself on the local network every second, so phones find it without the QR
// code, and the radar's list of phones heard lately.
#include <algorithm>

#include "app/core/pairing/pairing_room_service.h"
#include "app/core/pairing/room_text_utils.h"
#include "core/src/common/stranger_intake.h"

namespace kestrune {
namespace {

std::vector<std::string> dotParts(const std::string& address) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = address.find('.', start);
    parts.push_back(address.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// "a.b.c." of an IPv4 address outside 127.0.0.0/8, or nothing.
std::optional<std::string> lanPrefix(const std::string& address) {
  const auto parts = dotParts(address);
  if (parts.size() != 4 || parts[0] == "127") return std::nullopt;
  return parts[0] + "." + parts[1] + "." + parts[2] + ".";
}

}  // namespace

std::vector<std::string> PairingRoomService::lanBeaconBroadcastTargets(const std::vector<std::string>& hostIps) {
  std::vector<std::string> targets{"255.255.255.255"};
  for (const auto& ip : hostIps) {
    const auto prefix = lanPrefix(ip);
    if (!prefix) continue;
    // Networks are taken as /24: phones on home routers sit there, and a wider broadcast is
    // filtered by most of them anyway.
    const std::string target = *prefix + "255";
    if (std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(target);
  }
  return targets;
}

std::optional<std::string> PairingRoomService::findMatchingLanIp(const std::vector<std::string>& hostIps,
                                                                  const std::vector<std::string>& remoteIps) {
  for (const auto& remote : remoteIps) {
    const auto prefix = lanPrefix(remote);
    if (!prefix) continue;
    for (const auto& host : hostIps) {
      if (host.starts_with(*prefix) && host != remote) return remote;
    }
  }
  return std::nullopt;
}

PairingRoomService::PhoneSighting PairingRoomService::notePhoneSighting(const std::string& deviceId, const std::string& address,
                                           const std::optional<std::string>& avatarUrl,
                                           const std::optional<std::string>& cardBackgroundId,
                                           const std::string& playerName, const std::string& model,
                                           int listeningPort, int battery, bool onRelay) {
  // The profile of a device that holds a slot is only taken from the address it plays from.
  const auto& slots = players_.slots();
  const bool heldElsewhere = std::any_of(slots.begin(), slots.end(), [&](const RoomPlayerSlot& slot) {
    return slot.deviceId == deviceId && slot.remoteIp && slot.remoteIp != address;
  });
  if (heldElsewhere) return PhoneSighting::ignored;
  const auto identity = reconcileIncomingPhoneIdentity(avatarUrl, cardBackgroundId, playerName);
  const std::string cleanModel = intake::deviceName(model);
  battery = std::clamp(battery, 0, 100);
  players_.rememberProfile(deviceId, identity.playerName, cleanModel, address, identity.avatarUrl,
                           identity.cardBackgroundId, battery, true, listeningPort, nowMs());

  // A beacon only updates a slot from the address that slot plays from: an id heard on the LAN
  // (or on the relay) must not let anyone rename a player.
  int matched = 0;
  for (const auto& slot : slots) {
    const bool sameDevice = slot.deviceId == deviceId || (deviceId == address && slot.remoteIp == address);
    if (sameDevice && slot.remoteIp == address) {
      matched = slot.playerNumber;
      break;
    }
  }
  if (matched != 0) {
    const RoomPlayerSlot& slot = players_.slot(matched);
    RoomPlayerSlot updated = slot;
    updated.batteryPercent = battery;
    if (!identity.playerName.empty()) updated.playerName = identity.playerName;
    if (isGenericModelName(slot.deviceModelName) && !isGenericModelName(cleanModel)) {
      updated.deviceModelName = cleanModel;
    }
    updated.avatarUrl = identity.avatarUrl;
    updated.cardBackgroundId = identity.cardBackgroundId;
    if (!(updated == slot)) {
      players_.setSlot(matched, std::move(updated));
      emit();
    }
    if (players_.slot(matched).isConnected) return PhoneSighting::playing;
  }

  if (!radar_.mayList(deviceId, onRelay)) return PhoneSighting::ignored;  // the relay's few places are taken
  LanDiscoveredDevice device;
  device.deviceId = deviceId;
  device.playerName = identity.playerName;
  device.deviceModelName = cleanModel;
  device.localAddress = address;
  device.lastSeenMs = nowMs();
  device.listeningPort = listeningPort < 1 ? kPhoneDsuPort : listeningPort;
  device.avatarUrl = identity.avatarUrl;
  device.cardBackgroundId = identity.cardBackgroundId;
  device.batteryPercent = battery;
  device.heardOnRelay = onRelay;
  const LanDiscoveredDevice* old = radar_.find(deviceId);
  const bool changed = !old || old->playerName != device.playerName ||
                       old->deviceModelName != device.deviceModelName || old->avatarUrl != device.avatarUrl ||
                       old->cardBackgroundId != device.cardBackgroundId ||
                       old->batteryPercent != device.batteryPercent || old->localAddress != device.localAddress ||
                       old->heardOnRelay != device.heardOnRelay;
  radar_.put(deviceId, std::move(device));
  if (changed) emit();
  return PhoneSighting::listed;
}

void PairingRoomService::tickLanRadar() {
  if (!state_.roomSocket || !state_.roomSocketReady) return;
  const std::int64_t nowMillis = nowMs();

  const auto& slots = players_.slots();
  const auto heldByConnectedSlot = [&](const LanDiscoveredDevice& device) {
    return std::any_of(slots.begin(), slots.end(), [&](const RoomPlayerSlot& slot) {
      if (!slot.isConnected) return false;
      const bool ipKeyed = device.deviceId == device.localAddress;
      return slot.deviceId == device.deviceId || (ipKeyed && slot.remoteIp == device.localAddress);
    });
  };
  if (radar_.dropStale(nowMillis, heldByConnectedSlot) > 0) emit();
  if (!state_.session) return;

  const int port = boundRoomPort();
  const auto beacon = LanControlProtocolCodec::encodeHostBeacon(
      GamepadPersona::fromName(app::EnumValueName(state_.persona)), players_.connectedCount(),
      state_.payload.hostIps.empty() ? std::string() : state_.payload.hostIps.front(), state_.payload.hostName,
      isVirtualGamepadEnabled(), port, sessionKey());
  // Send failures are ignored: the next second tries again.
  for (const auto& target : lanBeaconBroadcastTargets(state_.payload.hostIps)) {
    sendDirect(beacon, {target, static_cast<uint16_t>(kPhoneDsuPort)});
    sendDirect(beacon, {target, static_cast<uint16_t>(kPhoneRoomPort)});
  }

  // Phones whose datagrams do not cross a broadcast still hear us on their own address, while they
  // are heard from (or play): a phone gone quiet for longer than the radar keeps it is not called.
  std::vector<std::pair<std::string, int>> known;
  const auto playsFrom = [&](const std::string& address) {
    return std::any_of(slots.begin(), slots.end(),
                       [&](const RoomPlayerSlot& slot) { return slot.isConnected && slot.remoteIp == address; });
  };
  const auto note = [&](const LanDiscoveredDevice& device) {
    if (device.localAddress.empty()) return;
    if (nowMillis - device.lastSeenMs > kDiscoveredLifetimeMs && !playsFrom(device.localAddress)) return;
    auto it = std::find_if(known.begin(), known.end(), [&](const auto& k) { return k.first == device.localAddress; });
    if (it == known.end()) {
      known.emplace_back(device.localAddress, device.listeningPort);
    } else {
      it->second = device.listeningPort;
    }
  };
  for (const auto& device : players_.rememberedDevices()) note(device);
  for (const auto& entry : radar_.entries()) note(entry.second);
  for (const auto& [address, listening] : known) {
    if (!room_text::isIpAddress(address)) continue;
    std::vector<int> ports;
    for (int candidate : {listening, kPhoneDsuPort, kPhoneRoomPort}) {
      if (candidate > 0 && std::find(ports.begin(), ports.end(), candidate) == ports.end()) ports.push_back(candidate);
    }
    for (int p : ports) sendDirect(beacon, {address, static_cast<uint16_t>(p)});
  }

  ensureRealtimeLanBridge();
  if (nowMillis - state_.lastRealtimeBeaconMs >= kRealtimeBeaconIntervalMs) {
    state_.lastRealtimeBeaconMs = nowMillis;
    broadcastRealtimeHostBeacon(port);
  }
}

}  // namespace kestrune
