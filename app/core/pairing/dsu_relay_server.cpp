// The DSU server emulators read controllers from: the base relay port serves players 1..4 as
// slots 0..3, the next port players 5..8 and is open only while one of them is connected or
// reserved. Towards the phones the room is a DSU client: it keeps subscribing to their pad data
// and forwards rumble to them.
#include <arpa/inet.h>

#include <algorithm>

#include "app/core/pairing/pairing_room_service.h"
#include "core/src/dsu/dsu_packet_builder.h"
#include "core/src/dsu/dsu_packet_parser.h"

namespace kestrune {
namespace {

DsuPadState defaultPadState() {
  DsuPadState::Fields fields;
  fields.battery = 5;
  fields.connectionType = 1;
  fields.model = 2;
  return DsuPadState(fields);
}

int batteryCodeOf(int percent) {
  const int value = std::clamp(percent, 0, 100);
  if (value == 0) return 0;
  if (value <= 10) return 1;
  if (value <= 35) return 2;
  if (value <= 65) return 3;
  if (value <= 90) return 4;
  return 5;
}

bool isIpv4Address(const std::string& text) {
  in_addr parsed{};
  return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

void addPortOnce(std::vector<int>& ports, int port) {
  if (port > 0 && std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
}

}  // namespace

std::vector<int> PairingRoomService::phonePortsFor(const UdpEndpoint& endpoint, int listeningPort) const {
  std::vector<int> ports;
  addPortOnce(ports, endpoint.port);
  addPortOnce(ports, listeningPort);
  // A phone on another machine may sit behind a firewall that only lets the well-known ports in.
  if (!isLoopbackOrHostAddress(endpoint.address)) {
    addPortOnce(ports, state_.roomPort);
    addPortOnce(ports, boundRoomPort());
    addPortOnce(ports, kPhoneDsuPort);
  }
  return ports;
}

std::uint32_t PairingRoomService::relayServerIdForPort(int port) const {
  return (static_cast<std::uint32_t>(port) & 0xFFFF) ^ state_.relayRunId;
}

void PairingRoomService::ensureInternalRelayPort(int port) {
  if (state_.relayPorts.count(port)) return;
  const UdpBindOptions options{.reuseAddress = false, .broadcast = false};
  auto socket = transport_->bind("0.0.0.0", static_cast<uint16_t>(port), options);
  if (!socket) socket = transport_->bind("127.0.0.1", static_cast<uint16_t>(port), options);
  if (!socket) return;  // tried again at the next sync
  socket->setReceiveHandler([this, port](UdpDatagram&& datagram) { handleRelayClientDatagram(port, datagram); });
  state_.relayPorts[port].socket = std::move(socket);
}

void PairingRoomService::closeRelayPort(int port) { state_.relayPorts.erase(port); }

void PairingRoomService::syncInternalRelayPorts() {
  ensureInternalRelayPort(state_.baseRelayPort);
  bool upperInUse = false;
  for (int player = 5; player <= RoomState::kPlayers; ++player) {
    const auto& slot = state_.slots[player - 1];
    upperInUse = upperInUse || slot.isConnected || slot.isReconnectReserved;
  }
  if (upperInUse) {
    ensureInternalRelayPort(state_.baseRelayPort + 1);
  } else {
    closeRelayPort(state_.baseRelayPort + 1);
  }
}

int PairingRoomService::playerForRelaySlot(int port, int slot) const {
  const int clamped = std::clamp(slot, 0, 3);
  return std::clamp(port == state_.baseRelayPort ? clamped + 1 : clamped + 5, 1, RoomState::kPlayers);
}

int PairingRoomService::batteryCodeForPlayer(int playerNumber) const {
  if (const auto& pad = state_.padStates[playerNumber]) return pad->battery();
  return batteryCodeOf(state_.slots[playerNumber - 1].batteryPercent);
}

std::vector<int> PairingRoomService::resolveTargetRelaySlots(const DsuClientRequest& request) {
  if (request.registrationFlags == 0) return {0, 1, 2, 3};
  std::vector<int> slots;
  if (request.registrationFlags & 1) slots.push_back(std::clamp(request.slot, 0, 3));
  if (request.registrationFlags & 2) {
    for (int slot = 0; slot < 4; ++slot) {
      if (DsuPacketBuilder::slotMac(slot) == request.mac) {
        if (std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(slot);
        break;
      }
    }
  }
  if (slots.empty()) return {0, 1, 2, 3};
  return slots;
}

void PairingRoomService::handleRelayClientDatagram(int port, const UdpDatagram& datagram) {
  // Every request is answered to its sender only, and never to the room itself.
  if (isOwnSocket(datagram.sender)) return;
  const auto request = DsuPacketParser::parseClientRequest(datagram.data);
  if (!request) return;
  auto relay = state_.relayPorts.find(port);
  if (relay == state_.relayPorts.end() || !relay->second.socket) return;
  RoomSocket& socket = *relay->second.socket;
  const std::uint32_t serverId = relayServerIdForPort(port);
  const UdpEndpoint& source = datagram.sender;

  // Controller and motor information share their fields: what the phone last reported, else the
  // defaults of a connected pad.
  using ReplyBuilder = std::vector<std::uint8_t> (*)(int, int, int, bool, std::uint32_t, std::int64_t);
  const auto replyForSlots = [&](ReplyBuilder build, const std::vector<int>& slots) {
    for (int requested : slots) {
      const int slot = std::clamp(requested, 0, 3);
      const int player = playerForRelaySlot(port, slot);
      const auto& pad = state_.padStates[player];
      socket.send(build(batteryCodeForPlayer(player), pad ? pad->connectionType() : 1, pad ? pad->model() : 2,
                        state_.slots[player - 1].isConnected, serverId, slot),
                  source);
    }
  };

  switch (request->messageType) {
    case dsu::kTypeVersion:
      socket.send(DsuPacketBuilder::buildVersionResponse(serverId), source);
      break;
    case dsu::kTypePortInfo:
      replyForSlots(&DsuPacketBuilder::buildPortInfoResponse, request->slots);
      break;
    case dsu::kTypePadData: {
      const auto slots = resolveTargetRelaySlots(*request);
      if (!subscribeRelayClient(port, *request, source, slots)) break;
      for (int slot : slots) {
        const int player = playerForRelaySlot(port, slot);
        if (!state_.slots[player - 1].isConnected) continue;
        const auto counter = ++state_.relayPacketCounters[player];
        const auto prepared =
            ensureValidRelayPadState(player, state_.padStates[player].value_or(defaultPadState()));
        socket.send(DsuPacketBuilder::buildPadDataResponse(counter, serverId, slot, prepared), source);
      }
      break;
    }
    case dsu::kTypeMotorInfo:
      replyForSlots(&DsuPacketBuilder::buildMotorInfoResponse, resolveTargetRelaySlots(*request));
      break;
    case dsu::kTypeRumble:
      for (int slot : resolveTargetRelaySlots(*request)) {
        const int player = playerForRelaySlot(port, slot);
        const auto& endpoint = state_.playerEndpoints[player];
        if (!endpoint || !state_.roomSocket) continue;
        const auto rumble = DsuPacketBuilder::buildClientRumbleRequest(serverId, request->intensity, request->motorId);
        sendDirect(rumble, *endpoint);
        const int listening = state_.playerListeningPorts[player];
        if (listening > 0 && listening != endpoint->port) {
          sendDirect(rumble, {endpoint->address, static_cast<uint16_t>(listening)});
        }
      }
      break;
    default:
      break;
  }
}

bool PairingRoomService::subscribeRelayClient(int port, const DsuClientRequest& request, const UdpEndpoint& source,
                                              const std::vector<int>& slots) {
  auto& subscribers = state_.relayPorts[port].subscribers;
  std::uint8_t mask = 0;
  for (int slot : slots) mask |= std::uint8_t(1u << slot);
  const RoomInstant current = now();
  auto it = std::find_if(subscribers.begin(), subscribers.end(),
                         [&](const DsuRelaySubscriber& s) { return s.endpoint == source; });
  if (it != subscribers.end()) {
    it->lastSeen = current;
    if (request.registrationFlags != 0) {
      it->slotMask |= mask;
    } else {
      it->subscribeAll = true;
    }
    return true;
  }
  // Emulators that keep asking keep their place: a newcomer only gets one that has lapsed, and one
  // machine gets only a few.
  const auto lapsed = [&](const DsuRelaySubscriber& s) { return current - s.lastSeen > kSubscriberLifetime; };
  if (subscribers.size() >= kMaxSubscribersPerPort) std::erase_if(subscribers, lapsed);
  const auto fromSameAddress = std::count_if(subscribers.begin(), subscribers.end(), [&](const DsuRelaySubscriber& s) {
    return s.endpoint.address == source.address && !lapsed(s);
  });
  if (subscribers.size() >= kMaxSubscribersPerPort ||
      static_cast<std::size_t>(fromSameAddress) >= kMaxSubscribersPerAddress) {
    return false;
  }
  subscribers.push_back({source, request.registrationFlags == 0, mask, current});
  return true;
}

DsuPadState PairingRoomService::ensureValidRelayPadState(int playerNumber, const DsuPadState& state) {
  std::int64_t timestamp = now().count();
  auto& last = state_.lastRelayTimestampsUs[playerNumber];
  if (last && *last >= timestamp) timestamp = *last + 1000;
  last = timestamp;
  const DsuVector3& a = state.accelerometer();
  const DsuVector3& g = state.gyroscope();
  // Emulators expect gravity on -y and the phone's axes turned into the pad's.
  const DsuVector3 accel = (a.x == 0 && a.y == 0 && a.z == 0) ? DsuVector3{0, -1, 0} : DsuVector3{-a.x, -a.z, a.y};
  return state.copyWith(accel, DsuVector3{g.x, g.z, g.y}, timestamp);
}

void PairingRoomService::relayPadStateToSubscribers(int playerNumber, const DsuPadState& state) {
  const int port = playerNumber >= 5 ? state_.baseRelayPort + 1 : state_.baseRelayPort;
  auto relay = state_.relayPorts.find(port);
  if (relay == state_.relayPorts.end() || !relay->second.socket || relay->second.subscribers.empty()) return;
  const auto counter = ++state_.relayPacketCounters[playerNumber];
  const auto prepared = ensureValidRelayPadState(playerNumber, state);
  const int slot = (playerNumber - 1) & 3;
  const auto bytes = DsuPacketBuilder::buildPadDataResponse(counter, relayServerIdForPort(port), slot, prepared);
  const RoomInstant current = now();
  bool stale = false;
  auto& receivers = state_.fanOutScratch;
  receivers.clear();
  for (const auto& subscriber : relay->second.subscribers) {
    if (current - subscriber.lastSeen > kSubscriberLifetime) {
      stale = true;
      continue;
    }
    if (subscriber.subscribeAll || (subscriber.slotMask & (1u << slot))) receivers.push_back(subscriber.endpoint);
  }
  // One buffer for every emulator, handed to the kernel in one call.
  relay->second.socket->sendToAll(bytes, receivers);
  if (stale) {
    std::erase_if(relay->second.subscribers,
                  [&](const DsuRelaySubscriber& s) { return current - s.lastSeen > kSubscriberLifetime; });
  }
}

std::vector<std::uint8_t> PairingRoomService::keepAliveRequest() const {
  return DsuPacketBuilder::buildClientPadDataRequest(state_.session ? state_.session->cid : sessionSenderId());
}

void PairingRoomService::renewKeepAlive(int playerNumber, bool force) {
  const auto& endpoint = state_.playerEndpoints[playerNumber];
  if (!endpoint || !state_.roomSocket) return;
  const RoomInstant current = now();
  auto& sentAt = state_.keepAliveSentAt[playerNumber];
  if (!force && sentAt && current - *sentAt < kKeepAliveRenewal) return;
  sentAt = current;
  state_.pingPending[playerNumber] = true;
  const auto request = keepAliveRequest();
  for (int port : phonePortsFor(*endpoint, state_.playerListeningPorts[playerNumber])) {
    sendDirect(request, {endpoint->address, static_cast<uint16_t>(port)});
  }
}

void PairingRoomService::sendPhoneKeepAliveSubscriptions() {
  if (!state_.roomSocket) return;
  for (int player = 1; player <= RoomState::kPlayers; ++player) renewKeepAlive(player, false);
  // Reserved phones are invited back to stream.
  const auto request = keepAliveRequest();
  for (const auto& slot : state_.slots) {
    if (!slot.isReconnectReserved || slot.isConnected || !slot.remoteIp || slot.remoteIp->empty()) continue;
    const std::string key = slot.deviceId.value_or(*slot.remoteIp);
    if (isWithinDisconnectCooldown(key) || isWithinDisconnectCooldown(*slot.remoteIp)) continue;
    if (!isIpv4Address(*slot.remoteIp)) continue;
    std::vector<int> ports;
    if (const auto* remembered = rememberedDevice(key)) addPortOnce(ports, remembered->listeningPort);
    addPortOnce(ports, kPhoneDsuPort);
    addPortOnce(ports, kDefaultRoomPort);
    for (int port : ports) sendDirect(request, {*slot.remoteIp, static_cast<uint16_t>(port)});
  }
}

void PairingRoomService::forwardRumbleToPhone(const app::NativeRumbleEvent& event) {
  const auto player = static_cast<int>(event.playerNumber);
  if (player < 1 || player > RoomState::kPlayers || !state_.roomSocket) return;
  const auto& endpoint = state_.playerEndpoints[player];
  if (!endpoint) return;
  const auto rumble = DsuPacketBuilder::buildClientRumbleRequest(
      sessionSenderId(), std::max(event.leftMotorIntensity, event.rightMotorIntensity), 0);
  enqueueOrSendDatagram(rumble, *endpoint);
  const int listening = state_.playerListeningPorts[player];
  if (listening > 0 && listening != endpoint->port) {
    enqueueOrSendDatagram(rumble, {endpoint->address, static_cast<uint16_t>(listening)});
  }
}

}  // namespace kestrune
