// The frames the network thread could not route on its own land here: a phone's first frame when
// it did not pair with its server id, one of a phone coming back, or a stranger's. The room credits
// it to a player (or refuses it), brings the slot up and hands the frame back to the frame path,
// which relays it and takes the phone's next frames alone. A playing phone's frames from a new port
// the frame path relays at once; they come here only for the room to learn the port.
#include <algorithm>
#include <cstdio>

#include "app/core/pairing/pairing_room_service.h"
#include "core/src/dsu/dsu_packet_parser.h"

namespace kestrune {

void PairingRoomService::handlePadDatagram(const UdpDatagram& datagram, int relayedFor) {
  const auto packet = DsuPacketParser::parseServerPadPacket(datagram.data);
  if (!packet) return;
  if (players_.hasCooldowns() && (players_.isWithinCooldown(dsuDeviceIdOf(packet->senderId), now()) ||
                                  players_.isWithinCooldown(datagram.sender.address, now()))) {
    return;
  }
  // Only phones that paired with the key (or joined with it) are credited; an unknown streamer
  // gets no slot.
  const auto player = resolvePlayerForPadPacket(*packet, datagram.sender);
  if (!player) return;
  handlePadFrame(*player, *packet, datagram.sender, *player == relayedFor);
}

std::optional<int> PairingRoomService::resolvePlayerForPadPacket(const DsuParsedPadPacket& packet,
                                                                 const UdpEndpoint& source) {
  // A phone may move to another port, never to another address: a server id seen on the LAN does
  // not let another machine drive the player.
  const auto fromAddressOfSlot = [&](int player) {
    return players_.slot(player).remoteIp == source.address;
  };
  if (auto player = players_.playerOfServerId(packet.senderId)) {
    if (fromAddressOfSlot(*player)) return player;
    return std::nullopt;
  }
  const auto learn = [&](int player) {
    players_.mapServerIdToPlayer(packet.senderId, player);
    return player;
  };
  // A phone that paired before (evicted or let go) coming back to its own slot.
  const std::string deviceId = dsuDeviceIdOf(packet.senderId);
  if (auto player = players_.playerOfDeviceId(deviceId)) {
    if (players_.slot(*player).deviceId == deviceId && fromAddressOfSlot(*player)) return learn(*player);
    return std::nullopt;
  }
  // A phone that joined with the key streams from the endpoint it joined from.
  if (auto player = players_.playerAtEndpoint(source);
      player && !players_.hasServerId(*player) && fromAddressOfSlot(*player)) {
    return learn(*player);
  }
  return std::nullopt;
}

void PairingRoomService::handlePadFrame(int n, const DsuParsedPadPacket& packet, const UdpEndpoint& source,
                                        bool relayed) {
  const DsuPadState& s = packet.padState;
  const RoomPlayerSlot& current = players_.slot(n);
  const bool wasDisconnected = !current.isConnected;

  const std::optional<UdpEndpoint> previous = players_.endpoint(n);
  if (previous != source) {
    players_.setEndpoint(n, source,
                         current.deviceId ? current.deviceId : std::optional(dsuDeviceIdOf(packet.senderId)));
  }
  players_.noteSeen(n, now());

  bool changed = false;
  // Unless the slot was rebuilt since anything it shows changed, it is rebuilt now; motion changes
  // with every frame either way.
  if (wasDisconnected || !players_.isVerified(n)) changed = refreshStreamingSlot(n, packet.senderId, source.address);
  players_.setMotion(n, s.gyroscope().x, s.gyroscope().y, s.gyroscope().z);

  if (wasDisconnected) {
    const RoomPlayerSlot& slot = players_.slot(n);
    mountInNativeBridge(*slot.deviceId, *slot.playerName, n, [] {});
    secondScreen_->broadcastStateToPhones(n);
    addConnectionEvent(true, slot);
  }
  // The routes first, then the frame: from here on the frame path takes this phone's frames alone.
  const bool endpointChanged = !previous || previous->port != source.port;
  if (!relayed) {
    toFramePath([n, s, endpointChanged](RoomFramePath& path) { path.acceptFrame(n, s, endpointChanged); });
  } else if (endpointChanged) {
    // Relayed already; the keep-alives follow the phone to its new port.
    renewKeepAlive(n, true);
  }
  if (changed) emit();
}

bool PairingRoomService::refreshStreamingSlot(int n, std::optional<std::uint32_t> serverId,
                                              const std::optional<std::string>& address) {
  const RoomPlayerSlot& current = players_.slot(n);
  const std::string deviceId =
      current.deviceId.value_or(serverId ? dsuDeviceIdOf(*serverId) : "DEV-" + std::to_string(n));
  const LanDiscoveredDevice* remembered = players_.rememberedDevice(deviceId);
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
  players_.setRebuiltSlot(n, std::move(next));
  return changed;
}

}  // namespace kestrune
