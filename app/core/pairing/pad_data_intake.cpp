// Every controller frame a phone's DSU server sends lands here: the room credits it to a player,
// keeps the slot alive and passes the frame on to emulators, the second screen and, when virtual
// gamepads are on, the native host. This runs once per frame of every phone.
#include <algorithm>
#include <cstdio>

#include "app/core/pairing/pairing_room_service.h"
#include "core/src/dsu/dsu_packet_parser.h"

namespace kestrune {
namespace {

app::VirtualControllerFrame toVirtualControllerFrame(int playerNumber, const DsuPadState& s) {
  app::VirtualControllerFrame frame;
  frame.playerNumber = playerNumber;
  frame.buttonMask1 = s.buttons1();
  frame.buttonMask2 = s.buttons2();
  frame.homeButton = s.homePressed();
  frame.touchClickButton = s.touchButtonPressed();
  frame.leftStickX = s.leftStickX();
  frame.leftStickY = s.leftStickY();
  frame.rightStickX = s.rightStickX();
  frame.rightStickY = s.rightStickY();
  frame.l2Analog = s.analogL2();
  frame.r2Analog = s.analogR2();
  frame.gyroPitch = s.gyroscope().x;
  frame.gyroYaw = s.gyroscope().z;
  frame.gyroRoll = s.gyroscope().y;
  frame.accelX = -s.accelerometer().x;
  frame.accelY = -s.accelerometer().z;
  frame.accelZ = s.accelerometer().y;
  frame.timestampUs = s.motionTimestampUs();
  frame.touch1Active = s.touch1().active;
  frame.touch1Id = s.touch1().id;
  frame.touch1X = s.touch1().x;
  frame.touch1Y = s.touch1().y;
  frame.touch2Active = s.touch2().active;
  frame.touch2Id = s.touch2().id;
  frame.touch2X = s.touch2().x;
  frame.touch2Y = s.touch2().y;
  return frame;
}

}  // namespace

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
  state_.padStates[n] = s;
  RoomPlayerSlot& current = state_.slots[n - 1];
  const bool wasDisconnected = !current.isConnected;
  const RoomInstant at = now();

  const std::optional<UdpEndpoint> previous = state_.playerEndpoints[n];
  if (previous != source) {
    setPlayerEndpoint(n, source, current.deviceId ? current.deviceId : std::optional(dsuDeviceIdOf(packet.senderId)));
  }
  state_.lastSeenAt[n] = at;
  // The first frame after a keep-alive tells how long the phone took to hear it and answer.
  std::optional<double> ping;
  if (state_.pingPending[n] && state_.keepAliveSentAt[n]) {
    state_.pingPending[n] = false;
    ping = std::max(double((at - *state_.keepAliveSentAt[n]).count()), 1.0) / 1000.0;
  }
  renewKeepAlive(n, !previous || previous->port != source.port);

  bool changed = false;
  if (!wasDisconnected && state_.slotVerifiedAtEpoch[n] == state_.metadataEpoch) {
    // Nothing the slot shows but motion can have changed since it was last rebuilt.
    current.gyroPitch = s.gyroscope().x;
    current.gyroYaw = s.gyroscope().y;
    current.gyroRoll = s.gyroscope().z;
    if (ping) current.pingMs = *ping;
  } else {
    const std::string deviceId = current.deviceId.value_or(dsuDeviceIdOf(packet.senderId));
    const LanDiscoveredDevice* remembered = rememberedDevice(deviceId);
    RoomPlayerSlot next = current;
    next.isConnected = true;
    next.isReconnectReserved = false;
    next.deviceId = deviceId;
    if (isGenericPlayerName(current.playerName)) {
      next.playerName = remembered && !isGenericPlayerName(remembered->playerName)
                            ? remembered->playerName
                            : "Oyuncu " + std::to_string(n);
    }
    if (isGenericModelName(current.deviceModelName)) {
      next.deviceModelName = remembered && !isGenericModelName(remembered->deviceModelName)
                                 ? remembered->deviceModelName
                                 : std::string("Kestrune Mobile");
    }
    if (!current.remoteIp) next.remoteIp = source.address;
    if (remembered) next.batteryPercent = remembered->batteryPercent;
    next.gyroPitch = s.gyroscope().x;
    next.gyroYaw = s.gyroscope().y;
    next.gyroRoll = s.gyroscope().z;
    if (ping) next.pingMs = *ping;
    if (!next.avatarUrl && remembered) next.avatarUrl = remembered->avatarUrl;
    if (!next.cardBackgroundId && remembered) next.cardBackgroundId = remembered->cardBackgroundId;
    changed = current.hasConnectionMetadataChanged(next);
    current = std::move(next);
    state_.slotVerifiedAtEpoch[n] = state_.metadataEpoch;
  }

  if (wasDisconnected) {
    mountInNativeBridge(*current.deviceId, *current.playerName, n, [] {});
    secondScreen_->broadcastStateToPhones(n);
    addConnectionEvent(true, current);
  }
  relayPadStateToSubscribers(n, s);
  secondScreen_->handlePlayerTouch(n, s.touch1());
  if (isVirtualGamepadEnabled()) bridge_.pushControllerFrame(toVirtualControllerFrame(n, s));
  if (changed) emit();
}

}  // namespace kestrune
