// The room socket's read side: which datagram family arrived, the LAN control messages with their
// gates and acknowledgements, and the sends every queued writer makes (through RoomOutgoingQueue).
#include <algorithm>

#include "app/core/pairing/pairing_room_service.h"
#include "app/core/pairing/room_text_utils.h"
#include "core/src/common/stranger_intake.h"

namespace kestrune {
namespace {

bool isPairHello(std::span<const std::uint8_t> data) {
  if (data.size() < DsuPairingHandshakeCodec::kHelloSize) return false;
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 | std::uint32_t(data[at + 2]) << 16 |
           std::uint32_t(data[at + 3]) << 24;
  };
  return u32(0) == dsu::kServerMagic && u32(16) == dsu::kTypePairHello;
}

}  // namespace

void PairingRoomService::listenToRoomSocket() {
  // The network thread reads the socket; what is not a routed phone's frame comes back here.
  network_->post([path = framePath_.get(), socket = state_.roomSocket] { path->adoptRoomSocket(socket); });
}

void PairingRoomService::handleIncomingDatagram(UdpDatagram&& datagram) {
  const auto& data = datagram.data;
  if (data.empty()) return;
  // The room key travels in the clear (LAN beacons, the relay's shared channel), so it opens the
  // room only to the host's own networks and loopback: from anywhere else a join, a pair hello or
  // any other message is dropped without an answer (an answer would carry the key, or make this
  // host a reflector). Phones playing from the LAN are routed by the frame path and never wait here.
  if (!localNetworks_.admits(datagram.sender.address, now())) return;
  if (data[0] == '{') {
    // Whatever happens to it, a JSON datagram never reaches the binary families.
    if (auto message = LanControlProtocolCodec::tryDecode(data)) handleLanControlMessage(*message, datagram.sender);
    return;
  }
  if (isPairHello(data)) {
    handlePairHelloDatagram(datagram);
    return;
  }
  handlePadDatagram(datagram);
}

void PairingRoomService::handleLanControlMessage(const LanControlMessage& message, const UdpEndpoint& source) {
  const bool keyOk = isAcceptedKey(message.key());
  const auto knownPlayer = players_.playerAtEndpoint(source);
  // The ack carries the room key, so it goes only to whoever already holds a key or plays here.
  const auto seq = message.seq();
  if (seq && *seq > 0 && message.type() != LanControlAckMessage::kType && state_.roomSocket &&
      (keyOk || knownPlayer)) {
    sendDirect(LanControlProtocolCodec::encodeAck(*seq, message.type(), sessionKey()), source);
  }
  if (!state_.deduplicator.shouldProcess(lanEndpointKey(source.address, source.port), message,
                                         clock_->monotonicMillis().count())) {
    return;
  }
  const bool trusted = keyOk || knownPlayer.has_value();
  if (const auto* beacon = message.as<LanDeviceBeaconMessage>()) {
    handlePhoneBeacon(*beacon, source);
  } else if (const auto* join = message.as<LanControlJoinMessage>()) {
    handleJoin(*join, source);
  } else if (const auto* leave = message.as<LanControlLeaveMessage>()) {
    if (trusted) handleLeave(*leave, source, keyOk);
  } else if (const auto* control = message.as<LanSecondScreenControlMessage>()) {
    if (trusted) handleSecondScreenControl(*control, source, keyOk);
  } else if (message.as<LanControlDeckSyncRequestMessage>()) {
    if (!trusted) return;
    // The phone that asks gets the deck even if it was sent a moment ago; a phone that does not
    // play yet has no endpoint, and the others are sent only what they lack.
    if (knownPlayer) {
      pushDeckConfigToPlayer(*knownPlayer);
    } else {
      pushDeckConfigToPhones(false);
    }
    secondScreen_->broadcastStateToPhones();
  } else if (const auto* trigger = message.as<LanControlDeckTriggerMessage>()) {
    if (trusted) handleDeckTrigger(*trigger, source);
  } else if (const auto* mode = message.as<LanControlOutputModeMessage>()) {
    // Stricter than the other gates: the mode is saved, so only a playing phone may change it.
    handleOutputModeRequest(*mode, source);
  }
}

void PairingRoomService::handlePhoneBeacon(const LanDeviceBeaconMessage& beacon, const UdpEndpoint& source) {
  const std::string& deviceId = beacon.deviceId.empty() ? source.address : beacon.deviceId;
  // Every picture a device names (its avatar, its card's background) passes the same allowance.
  const auto avatar = state_.announcedPictures.admit(source.address, beacon.avatarUrl, now());
  const auto background = state_.announcedPictures.admit(source.address, beacon.cardBackgroundId, now());
  if (notePhoneSighting(deviceId, source.address, avatar, background, beacon.playerName,
                        beacon.deviceModelName, beacon.listeningPort, beacon.batteryPercent,
                        /*onRelay=*/false) == PhoneSighting::ignored) {
    return;
  }
  if (!state_.session || !state_.roomSocket || !radar_.mayAnswerBeaconFrom(source.address, now())) return;
  const int connected = players_.connectedCount();
  const auto reply = LanControlProtocolCodec::encodeHostBeacon(
      GamepadPersona::fromName(app::EnumValueName(state_.persona)), connected,
      state_.payload.hostIps.empty() ? std::string() : state_.payload.hostIps.front(), state_.payload.hostName,
      isVirtualGamepadEnabled(), boundRoomPort(), sessionKey());
  const int listening = beacon.listeningPort < 1 ? source.port : beacon.listeningPort;
  sendDirect(reply, {source.address, static_cast<uint16_t>(listening)});
  if (listening != source.port) sendDirect(reply, source);
}

void PairingRoomService::handleJoin(const LanControlJoinMessage& join, const UdpEndpoint& source) {
  const std::string deviceId = join.deviceId.empty() ? lanEndpointKey(source.address, source.port) : join.deviceId;
  // The current key (or the previous one within its grace), or the very endpoint this device
  // already plays from. A device id on its own opens nothing.
  const auto knownPlayer = players_.playerAtEndpoint(source);
  const bool sameEndpoint = knownPlayer && players_.playerOfDeviceId(deviceId) == knownPlayer;
  if (!isAcceptedKey(join.key) && !sameEndpoint) return;

  // A phone with no slot of its own finds the room full: refused as a pair hello is (status 1), with
  // a leave that says why, and the desktop is told. Nothing of the phone is kept.
  const int own = players_.findPlayerOfDevice(deviceId, source.address);
  const bool hasSlot = own != 0 && (!players_.slot(own).isConnected || players_.slot(own).deviceId == deviceId);
  if (!hasSlot && players_.firstFreeOrUnconnectedPlayer() == 0) {
    sendDirect(LanControlProtocolCodec::encodeLeave(deviceId, 0, SecondScreenLink::nextLanSequence(), sessionKey(),
                                                    "room_full"),
               source);
    const std::string name = intake::deviceName(join.playerName);
    tellRoomFull(deviceId, isGenericPlayerName(name) ? intake::deviceName(join.deviceModelName) : name);
    return;
  }

  const auto identity = reconcileIncomingPhoneIdentity(state_.announcedPictures.admit(source.address, join.avatarUrl, now()),
                                                       state_.announcedPictures.admit(source.address, join.cardBackgroundId, now()),
                                                       join.playerName);
  const std::string model = intake::deviceName(join.deviceModelName);
  players_.rememberProfile(deviceId, identity.playerName, model, source.address, identity.avatarUrl,
                           identity.cardBackgroundId, join.batteryPercent, true, 0, nowMs());
  assignOrRestoreDevice(deviceId, model, identity.playerName, source.address, identity.avatarUrl,
                        join.batteryPercent, identity.cardBackgroundId, [this, deviceId, source] {
                          const auto mapped = players_.playerOfDeviceId(deviceId);
                          if (!mapped) return;
                          const int player = *mapped;
                          players_.noteSeen(player, now());
                          players_.setEndpoint(player, source, deviceId);
                          renewKeepAlive(player, true);
                          sendPlayerAssignmentNotice(player);
                          pushDeckConfigToPlayer(player);
                          emit();
                          secondScreen_->broadcastStateToPhones(player);
                        });
}

void PairingRoomService::tellRoomFull(const std::string& deviceId, const std::string& playerName) {
  if (roomFullTold_ == deviceId && roomFullToldAt_ && now() - *roomFullToldAt_ < std::chrono::minutes(1)) return;
  roomFullTold_ = deviceId;
  roomFullToldAt_ = now();
  addCrossDeviceEvent(DesktopRoomFullEvent{playerName});
}

void PairingRoomService::handleLeave(const LanControlLeaveMessage& leave, const UdpEndpoint& source, bool keyOk) {
  int player = 0;
  if (keyOk) {
    if (!leave.deviceId.empty()) {
      for (const auto& slot : players_.slots()) {
        if (slot.isConnected && slot.deviceId == leave.deviceId) {
          player = slot.playerNumber;
          break;
        }
      }
      if (player == 0) player = players_.playerOfDeviceId(leave.deviceId).value_or(0);
    }
    if (player < 1 || player > RoomState::kPlayers) {
      player = 0;
      for (int p = 1; p <= RoomState::kPlayers; ++p) {
        if (players_.endpoint(p) == source) {
          player = p;
          break;
        }
      }
    }
    if (player == 0) player = leave.playerNumber;
  } else {
    // Without the key only the phone's own slot can be left.
    player = players_.playerAtEndpoint(source).value_or(0);
  }
  disconnectPlayer(player, false);
}

void PairingRoomService::handleSecondScreenControl(const LanSecondScreenControlMessage& message,
                                                   const UdpEndpoint& source, bool keyOk) {
  // Without the key a phone speaks only for its own player.
  const int player = keyOk ? std::clamp(message.playerNumber, 1, RoomState::kPlayers)
                           : players_.playerAtEndpoint(source).value_or(0);
  if (player == 0) return;
  const auto change =
      secondScreen_->handleViewerControl(player, message.isViewing, message.qualityProfile, message.aspectRatioPreset);
  if (change.opened) {
    addCrossDeviceEvent(DesktopSecondScreenViewerOpenedEvent{player});
  } else if (change.configChanged) {
    addCrossDeviceEvent(DesktopSecondScreenViewerConfigChangedEvent{player, change.summary});
  }
}

// ---- sending ------------------------------------------------------------------------------------

void PairingRoomService::sendDirect(std::span<const std::uint8_t> bytes, const UdpEndpoint& to) {
  if (state_.roomSocket && to.port > 0 && !isOwnSocket(to)) state_.roomSocket->send(bytes, to);
}

void PairingRoomService::enqueueOrSendDatagram(std::vector<std::uint8_t> bytes, const UdpEndpoint& to) {
  if (to.port == 0 || isOwnSocket(to)) return;
  outgoing_->send(std::move(bytes), to);
}

void PairingRoomService::sendRawDatagramToPlayer(int playerNumber, std::span<const std::uint8_t> bytes) {
  if (playerNumber < 1 || playerNumber > RoomState::kPlayers || bytes.empty() || !state_.roomSocket) return;
  const auto& endpoint = players_.endpoint(playerNumber);
  if (!endpoint) return;
  enqueueOrSendDatagram({bytes.begin(), bytes.end()}, *endpoint);
  // JSON messages also reach the phone's own listening port; binary fragments do not.
  const int listening = players_.listeningPort(playerNumber);
  if (bytes[0] == '{' && listening > 0 && listening != endpoint->port) {
    enqueueOrSendDatagram({bytes.begin(), bytes.end()}, {endpoint->address, static_cast<uint16_t>(listening)});
  }
}

void PairingRoomService::sendFrameToPlayers(const std::vector<int>& playerNumbers,
                                            RoomFragmentSender::Datagrams datagrams) {
  if (!state_.roomSocket || !datagrams) return;
  RoomFragmentSender::Burst burst{state_.roomSocket, {}, std::move(datagrams)};
  for (int player : playerNumbers) {
    if (player < 1 || player > RoomState::kPlayers) continue;
    const auto& endpoint = players_.endpoint(player);
    if (endpoint && endpoint->port != 0 && !isOwnSocket(*endpoint)) burst.receivers.push_back(*endpoint);
  }
  fragmentSender_.send(std::move(burst));
}

}  // namespace kestrune
