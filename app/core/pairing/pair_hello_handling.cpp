// A phone that scanned the QR code proves it knows the session secret with a signed pair hello;
// the room gives it a slot and answers with a signed ack naming its DSU slot, then shows a fresh
// code. A second phone on a code the playing phone paired from is refused, and the desktop told.
#include <algorithm>
#include <cstdio>

#include "app/core/pairing/pairing_room_service.h"

namespace kestrune {

void PairingRoomService::handlePairHelloDatagram(const UdpDatagram& datagram) {
  const std::int64_t current = nowMs();
  if (state_.session) {
    if (auto hello = DsuPairingHandshakeCodec::verifyMobilePairHelloPacket(*state_.session, datagram.data, current)) {
      const DsuPairingSession session = *state_.session;
      if (isFirstSightOrSameSender(datagram, session.exp + kHelloGraceMs)) {
        handlePairHello(*hello, datagram.sender, session);
      } else if (playsElsewhere(*hello, datagram.sender)) {
        refuseSpentCode(*hello, datagram.sender, session);
      }
      return;
    }
  }
  // The session a rotation replaced still pairs until 60 s after its own expiry.
  if (state_.previousSession) {
    if (auto hello = DsuPairingHandshakeCodec::verifyMobilePairHelloPacket(*state_.previousSession, datagram.data,
                                                                          current - kHelloGraceMs)) {
      const DsuPairingSession session = *state_.previousSession;
      if (isFirstSightOrSameSender(datagram, session.exp + kHelloGraceMs)) {
        handlePairHello(*hello, datagram.sender, session);
      } else if (playsElsewhere(*hello, datagram.sender)) {
        refuseSpentCode(*hello, datagram.sender, session);
      }
      return;
    }
  }
  // An older code a phone paired from: only a second phone on it, while that phone plays, is answered.
  auto& spent = state_.spentSessions;
  std::erase_if(spent, [&](const DsuPairingSession& session) { return session.isExpired(current - kHelloGraceMs); });
  for (const DsuPairingSession& session : spent) {
    if (auto hello = DsuPairingHandshakeCodec::verifyMobilePairHelloPacket(session, datagram.data, current - kHelloGraceMs)) {
      if (playsElsewhere(*hello, datagram.sender)) refuseSpentCode(*hello, datagram.sender, DsuPairingSession(session));
      return;
    }
  }
}

bool PairingRoomService::isFirstSightOrSameSender(const UdpDatagram& datagram, std::int64_t validUntilMs) {
  // A hello carries no nonce and no time of its own: its signed bytes are the same every time a
  // phone sends it. Whoever sent them first owns them while they can pair; from anywhere else
  // they are a replay, even when the phone has left meanwhile.
  const std::int64_t current = nowMs();
  auto& seen = state_.acceptedHellos;
  std::erase_if(seen, [&](const AcceptedPairHello& entry) { return entry.validUntilMs < current; });
  AcceptedPairHello hello;
  const auto tagAt = datagram.data.begin() + (DsuPairingHandshakeCodec::kHelloSize - hello.tag.size());
  std::copy(tagAt, tagAt + hello.tag.size(), hello.tag.begin());
  const auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& entry) { return entry.tag == hello.tag; });
  if (it != seen.end()) return it->address == datagram.sender.address;
  if (seen.size() >= kMaxAcceptedHellos) {
    seen.erase(std::min_element(seen.begin(), seen.end(),
                                [](const auto& a, const auto& b) { return a.validUntilMs < b.validUntilMs; }));
  }
  hello.address = datagram.sender.address;
  hello.validUntilMs = validUntilMs;
  seen.push_back(std::move(hello));
  return true;
}

void PairingRoomService::sendPairAck(const std::vector<std::uint8_t>& ack, const std::string& address,
                                     const std::vector<int>& ports) {
  if (!state_.roomSocket) return;
  for (int port : ports) enqueueOrSendDatagram(ack, {address, static_cast<uint16_t>(port)});
}

void PairingRoomService::cancelAckResends(int playerNumber) { state_.ackResendTimers[playerNumber].clear(); }

bool PairingRoomService::playsElsewhere(const DsuParsedPairHello& hello, const UdpEndpoint& source) const {
  const std::string deviceId = dsuDeviceIdOf(hello.senderId);
  return std::any_of(players_.slots().begin(), players_.slots().end(), [&](const RoomPlayerSlot& slot) {
    return slot.isConnected && slot.deviceId == deviceId && slot.remoteIp != source.address;
  });
}

void PairingRoomService::refuseSpentCode(const DsuParsedPairHello& hello, const UdpEndpoint& source,
                                         const DsuPairingSession& session) {
  // Signed with the code the phone used, so the phone can trust the refusal; answered each time, as
  // the phone asks (no larger than the hello it answers).
  sendDirect(DsuPairingHandshakeCodec::buildDesktopPairAckPacket(0, hello.senderId, session,
                                                                 DsuPairingHandshakeCodec::kStatusRoomFull),
             source);
  constexpr std::size_t kMaxTold = 8;
  const RoomInstant current = now();
  std::erase_if(spentCodeTold_, [&](const auto& entry) { return current - entry.second >= std::chrono::minutes(1); });
  if (spentCodeTold_.count(source.address) || spentCodeTold_.size() >= kMaxTold) return;
  spentCodeTold_.emplace(source.address, current);
  addCrossDeviceEvent(DesktopSpentCodeEvent{source.address});
}

void PairingRoomService::handlePairHello(const DsuParsedPairHello& hello, const UdpEndpoint& source,
                                         const DsuPairingSession& session) {
  const std::string deviceId = dsuDeviceIdOf(hello.senderId);

  int player = players_.findPlayerOfDevice(deviceId, source.address);
  if (player != 0) {
    const RoomPlayerSlot& slot = players_.slot(player);
    if (slot.isConnected && slot.deviceId != deviceId) {
      player = 0;  // that slot belongs to someone else now
    } else if (slot.isConnected && slot.remoteIp != source.address) {
      // Every phone derives its DSU id from the code it scanned: this is a second phone on the code
      // the playing one paired from (or a replay of that phone's hello, which carries no
      // freshness). It gets no slot of the playing phone's.
      refuseSpentCode(hello, source, session);
      return;
    }
  }

  players_.endCooldown(deviceId);
  players_.endCooldown(source.address);
  const auto discovered = radar_.take(deviceId, source.address);
  std::optional<LanDiscoveredDevice> profile;
  if (const auto* remembered = players_.rememberedDevice(deviceId)) {
    profile = *remembered;
  } else {
    profile = discovered;
  }

  if (player == 0) {
    const int requested = std::clamp(hello.slot, 0, 3) + 1;
    const RoomPlayerSlot& wanted = players_.slot(requested);
    if (!wanted.isConnected && !wanted.isReconnectReserved) player = requested;
  }
  if (player == 0) player = players_.firstFreeOrUnconnectedPlayer();
  if (player == 0) {
    const auto full = DsuPairingHandshakeCodec::buildDesktopPairAckPacket(
        0, hello.senderId, session, DsuPairingHandshakeCodec::kStatusRoomFull);
    sendDirect(full, source);
    tellRoomFull(deviceId, profile ? profile->effectiveDisplayName() : std::string("Kestrune Mobile"));
    return;
  }

  const RoomPlayerSlot old = players_.slot(player);
  const bool same = old.deviceId == deviceId;
  releaseSlotFromOtherDevices(player, deviceId);
  players_.mapDeviceToPlayer(deviceId, player);
  players_.mapServerIdToPlayer(hello.senderId, player);
  players_.noteSeen(player, now());
  players_.setEndpoint(player, source, deviceId);
  if (hello.port > 0) players_.setListeningPort(player, hello.port);

  RoomPlayerSlot slot = PlayerSlotTable::emptySlot(player, old.activeLayout);
  slot.isConnected = true;
  slot.deviceId = deviceId;
  slot.remoteIp = source.address;
  slot.pingMs = kNoPing;
  const std::string defaultName = "Oyuncu " + std::to_string(player);
  if (profile && !isGenericPlayerName(profile->playerName)) {
    slot.playerName = profile->playerName;
  } else if (same && !isGenericPlayerName(old.playerName)) {
    slot.playerName = old.playerName;
  } else {
    slot.playerName = defaultName;
  }
  if (profile && !isGenericModelName(profile->deviceModelName)) {
    slot.deviceModelName = profile->deviceModelName;
  } else if (same && !isGenericModelName(old.deviceModelName)) {
    slot.deviceModelName = old.deviceModelName;
  } else {
    slot.deviceModelName = "Kestrune Mobile";
  }
  if (profile) {
    slot.batteryPercent = profile->batteryPercent;
    slot.avatarUrl = profile->avatarUrl;
    slot.cardBackgroundId = profile->cardBackgroundId;
  } else if (same) {
    slot.batteryPercent = old.batteryPercent;
    slot.avatarUrl = old.avatarUrl;
    slot.cardBackgroundId = old.cardBackgroundId;
  }
  players_.setSlot(player, slot);
  if (!old.isConnected) addConnectionEvent(true, slot);

  mountInNativeBridge(deviceId, *slot.playerName, player, [this, player, deviceId, hello, source, session] {
    syncInternalRelayPorts();
    // The phone may have left while the gamepad was being made.
    if (players_.slot(player).deviceId != deviceId || !players_.slot(player).isConnected) return;
    const auto ack = DsuPairingHandshakeCodec::buildDesktopPairAckPacket((player - 1) & 3, hello.senderId, session,
                                                                         DsuPairingHandshakeCodec::kStatusAccepted);
    const auto ports = phonePortsFor(source, hello.port);
    // The route first: the phone streams the moment it has the ack, and its first frames should
    // find the frame path ready for them rather than wait for this thread.
    syncRoutes();
    sendPairAck(ack, source.address, ports);
    renewKeepAlive(player, true);
    // Lost acks are sent again; the timers belong to the player and stop when it leaves.
    auto resend = [this, player, deviceId, ack, address = source.address, ports] {
      const RoomPlayerSlot& current = players_.slot(player);
      if (snapshots_.isClosed() || !state_.roomSocket || !current.isConnected || current.deviceId != deviceId) return;
      sendPairAck(ack, address, ports);
      renewKeepAlive(player, true);
    };
    auto& timers = state_.ackResendTimers[player];
    timers.clear();
    timers.push_back(timers_->oneShot(std::chrono::milliseconds(150), resend));
    timers.push_back(timers_->oneShot(std::chrono::milliseconds(600), resend));
    sendPlayerAssignmentNotice(player);
    // Only the phone that joined needs the deck: the others have it.
    pushDeckConfigToPlayer(player);
    secondScreen_->broadcastStateToPhones(player);
    // The code on the screen is spent once a phone paired from it (the next phone of that code
    // would have this one's DSU id): the screen shows a fresh one, as its refresh button does.
    if (state_.session && state_.session->sec == session.sec) {
      auto& spent = state_.spentSessions;
      if (spent.size() >= kMaxSpentSessions) spent.erase(spent.begin());
      spent.push_back(session);
      initializeRoom(/*preserveConnectedPlayers=*/true, /*regenerateSessionKey=*/true);
      return;  // that emitted
    }
    emit();
  });
}

}  // namespace kestrune
