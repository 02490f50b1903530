// The frames the network thread could not route on its own land here: a phone's first frame, one
// from a new port, or a stranger's. The room credits it to a player (or refuses it), brings the
// slot up and hands the frame back to the frame path, which relays it and takes the phone's
// next frames alone.
#include <algorithm>
#include <cstdio>

#include "app/core/pairing/pairing_room_service.h"
#include "core/src/dsu/dsu_packet_parser.h"

namespace kestrune {

void PairingRoomService::handlePadDatagram(const UdpDatagram& datagram) {
  const auto packet = DsuPacketParser::parseServerPadPacket(datagram.data);
  if (!packet) return;
  if (!state_.disconnectCooldowns.empty() &&
      (isWithinDisconnectCooldown(dsuDeviceIdOf(packet->senderId)) ||
       isWithinDisconnectCooldown(datagram.sender.address))) {
    return;
  }
  // Only phones that paired with the key (or joined with it) are credited; an unknown streamer
  // gets no slot.
  const auto player = resolvePlayerForPadPacket(*packet, datagram.sender);
  if (!player) return;
  handlePadFrame(*player, *packet, datagram.sender);
}

std::optional<int> PairingRoomService::resolvePlayerForPadPacket(const DsuParsedPadPacket& packet,
                                                                 const UdpEndpoint& source) {
  // A phone may move to another port, never to another address: a server id seen on the LAN does
  // not let another machine drive the player.
  const auto fromAddressOfSlot = [&](int player) {
    return state_.slots[player - 1].remoteIp == source.address;
  };
  if (auto it = state_.playerByServerId.find(packet.senderId); it != state_.playerByServerId.end()) {
    if (fromAddressOfSlot(it->second)) return it->second;
    return std::nullopt;
  }
  const auto learn = [&](int player) {
    state_.playerByServerId[packet.senderId] = player;
    return player;
  };
  const auto hasServerId = [&](int player) {
    return std::any_of(state_.playerByServerId.begin(), state_.playerByServerId.end(),
                       [&](const auto& entry) { return entry.second == player; });
  };
  // A phone that paired before (evicted or let go) coming back to its own slot.
  if (auto it = state_.playerByDeviceId.find(dsuDeviceIdOf(packet.senderId)); it != state_.playerByDeviceId.end()) {
    const int player = it->second;
    const RoomPlayerSlot& slot = state_.slots[player - 1];
    if (slot.deviceId == it->first && fromAddressOfSlot(player)) return learn(player);
    return std::nullopt;
  }
  // A phone that joined with the key streams from the endpoint it joined from.
  if (auto player = playerAtEndpoint(source); player && !hasServerId(*player) && fromAddressOfSlot(*player)) {
    return learn(*player);
  }
  return std::nullopt;
}

void PairingRoomService::handlePadFrame(int n, const DsuParsedPadPacket& packet, const UdpEndpoint& source) {
  const DsuPadState& s = packet.padState;
  RoomPlayerSlot& current = state_.slots[n - 1];
  const bool wasDisconnected = !current.isConnected;

  const std::optional<UdpEndpoint> previous = state_.playerEndpoints[n];
  if (previous != source) {
    setPlayerEndpoint(n, source, current.deviceId ? current.deviceId : std::optional(dsuDeviceIdOf(packet.senderId)));
  }
  state_.lastSeenAt[n] = now();

  bool changed = false;
  if (!wasDisconnected && state_.slotVerifiedAtEpoch[n] == state_.metadataEpoch) {
    // Nothing the slot shows but motion can have changed since it was last rebuilt.
    current.gyroPitch = s.gyroscope().x;
    current.gyroYaw = s.gyroscope().y;
    current.gyroRoll = s.gyroscope().z;
  } else {
    changed = refreshStreamingSlot(n, packet.senderId, source.address);
    state_.slots[n - 1].gyroPitch = s.gyroscope().x;
    state_.slots[n - 1].gyroYaw = s.gyroscope().y;
    state_.slots[n - 1].gyroRoll = s.gyroscope().z;
  }

  if (wasDisconnected) {
    const RoomPlayerSlot& slot = state_.slots[n - 1];
    mountInNativeBridge(*slot.deviceId, *slot.playerName, n, [] {});
    secondScreen_->broadcastStateToPhones(n);
    addConnectionEvent(true, slot);
  }
  // The routes first, then the frame: from here on the frame path takes this phone's frames alone.
  const bool endpointChanged = !previous || previous->port != source.port;
  toFramePath([n, s, endpointChanged](RoomFramePath& path) { path.acceptFrame(n, s, endpointChanged); });
  if (changed) emit();
}

bool PairingRoomService::refreshStreamingSlot(int n, std::optional<std::uint32_t> serverId,
                                              const std::optional<std::string>& address) {
  RoomPlayerSlot& current = state_.slots[n - 1];
  const std::string deviceId =
      current.deviceId.value_or(serverId ? dsuDeviceIdOf(*serverId) : "DEV-" + std::to_string(n));
  const LanDiscoveredDevice* remembered = rememberedDevice(deviceId);
  RoomPlayerSlot next = current;
  next.isConnected = true;
  next.isReconnectReserved = false;
  next.deviceId = deviceId;
  if (isGenericPlayerName(current.playerName)) {
    next.playerName = remembered && !isGenericPlayerName(remembered->playerName) ? remembered->playerName
                                                                                   : "Oyuncu " + std::to_string(n);
  }
  if (isGenericModelName(current.deviceModelName)) {
    next.deviceModelName = remembered && !isGenericModelName(remembered->deviceModelName)
                               ? remembered->deviceModelName
                               : std::string("Kestrune Mobile");
  }
  if (!current.remoteIp) next.remoteIp = address;
  if (remembered) next.batteryPercent = remembered->batteryPercent;
  if (!next.avatarUrl && remembered) next.avatarUrl = remembered->avatarUrl;
  if (!next.cardBackgroundId && remembered) next.cardBackgroundId = remembered->cardBackgroundId;
  const bool changed = current.hasConnectionMetadataChanged(next);
  current = std::move(next);
  state_.slotVerifiedAtEpoch[n] = state_.metadataEpoch;
  return changed;
}

}  // namespace kestrune
