// The DSU server emulators read controllers from, on the network thread: the base relay port
// serves players 1..4 as slots 0..3, the next port players 5..8 (open only while one of them is
// connected or reserved; the control side opens and closes it).
#include <algorithm>

#include "app/core/pairing/room_frame_path.h"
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

}  // namespace

std::uint32_t RoomFramePath::relayServerIdForPort(int port) const {
  return (static_cast<std::uint32_t>(port) & 0xFFFF) ^ relayRunId_;
}

int RoomFramePath::playerForRelaySlot(int port, int slot) const {
  const int clamped = std::clamp(slot, 0, 3);
  return std::clamp(port == routes_.baseRelayPort ? clamped + 1 : clamped + 5, 1, RoomState::kPlayers);
}

int RoomFramePath::batteryCodeForPlayer(int playerNumber) const {
  if (const auto& pad = padStates_[playerNumber]) return shapeBatteryCode(pad->battery(), shaping_);
  return shapeBatteryCode(batteryCodeOf(routes_.players[playerNumber].batteryPercent), shaping_);
}

void RoomFramePath::handleRelayClientDatagram(int port, const UdpDatagram& datagram) {
  // Every request is answered to its sender only, and never to the room itself. A sender past its
  // budget is not heard at all.
  if (isOwnSocket(datagram.sender) || !requestBudget_.admit(datagram.sender.address, now())) return;
  const auto request = DsuPacketParser::parseClientRequest(datagram.data);
  if (!request) return;
  auto relay = relayPorts_.find(port);
  if (relay == relayPorts_.end() || !relay->second.socket) return;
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
      const auto& pad = padStates_[player];
      socket.send(build(batteryCodeForPlayer(player), pad ? pad->connectionType() : 1, pad ? pad->model() : 2,
                        routes_.players[player].connected, serverId, slot),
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
      bool isNew = false;
      Subscriber* subscriber = subscribeRelayClient(port, *request, source, slots, isNew);
      if (!subscriber) break;
      const RoomInstant current = now();
      for (int slot : slots) {
        const int player = playerForRelaySlot(port, slot);
        if (!routes_.players[player].connected) continue;
        // A client that asks again after every packet would otherwise get a reply per request:
        // the stream answers it anyway, so repeats get one at most every few milliseconds, and
        // never more often than the broadcast rate.
        auto& repliedAt = subscriber->lastPadReplyAt[static_cast<std::size_t>(slot)];
        const auto interval = std::max<std::chrono::microseconds>(kImmediatePadReplyInterval, shaping_.broadcastPeriod());
        if (!isNew && repliedAt && current - *repliedAt < interval) continue;
        repliedAt = current;
        const auto counter = ++relayPacketCounters_[player];
        const auto prepared = ensureValidRelayPadState(player, padStates_[player].value_or(defaultPadState()));
        socket.send(DsuPacketBuilder::buildPadDataResponse(counter, serverId, slot, prepared), source);
      }
      break;
    }
    case dsu::kTypeMotorInfo:
      replyForSlots(&DsuPacketBuilder::buildMotorInfoResponse, resolveTargetRelaySlots(*request));
      break;
    case dsu::kTypeRumble: {
      // With rumble off nothing reaches the phones; otherwise at the player's strength.
      const auto intensity = shapeRumble(request->intensity, shaping_);
      if (!intensity) break;
      for (int slot : resolveTargetRelaySlots(*request)) {
        const int player = playerForRelaySlot(port, slot);
        const auto& route = routes_.players[player];
        if (!route.endpoint || !roomSocket_) continue;
        const auto rumble = DsuPacketBuilder::buildClientRumbleRequest(serverId, *intensity, request->motorId);
        sendDirect(rumble, *route.endpoint);
        if (route.listeningPort > 0 && route.listeningPort != route.endpoint->port) {
          sendDirect(rumble, {route.endpoint->address, static_cast<uint16_t>(route.listeningPort)});
        }
      }
      break;
    }
    default:
      break;
  }
}

RoomFramePath::Subscriber* RoomFramePath::subscribeRelayClient(int port, const DsuClientRequest& request,
                                                               const UdpEndpoint& source,
                                                               const std::vector<int>& slots, bool& isNew) {
  auto& subscribers = relayPorts_[port].subscribers;
  std::uint8_t mask = 0;
  for (int slot : slots) mask |= std::uint8_t(1u << slot);
  const RoomInstant current = now();
  isNew = false;
  auto it = std::find_if(subscribers.begin(), subscribers.end(),
                         [&](const Subscriber& s) { return s.receiver.endpoint == source; });
  if (it != subscribers.end()) {
    const bool lapsed = current - it->lastSeen > RoomState::kSubscriberLifetime;
    it->lastSeen = current;
    if (request.registrationFlags != 0) {
      // A slot asked for the first time is a new subscription to it.
      isNew = lapsed || (it->slotMask & mask) != mask;
      it->slotMask |= mask;
    } else {
      isNew = lapsed || !it->subscribeAll;
      it->subscribeAll = true;
    }
    return &*it;
  }
  // Emulators that keep asking keep their place: a newcomer only gets one that has lapsed, one
  // address gets only a few, and other hosts never take the places kept for this machine's own.
  const auto lapsed = [&](const Subscriber& s) { return current - s.lastSeen > RoomState::kSubscriberLifetime; };
  if (subscribers.size() >= RoomState::kMaxSubscribersPerPort) std::erase_if(subscribers, lapsed);
  const auto fromSameAddress = std::count_if(subscribers.begin(), subscribers.end(), [&](const Subscriber& s) {
    return s.receiver.endpoint.address == source.address && !lapsed(s);
  });
  const bool local = isLoopbackOrHostAddress(source.address);
  const auto fromOtherHosts = local ? 0 : std::count_if(subscribers.begin(), subscribers.end(), [&](const Subscriber& s) {
    return !lapsed(s) && !isLoopbackOrHostAddress(s.receiver.endpoint.address);
  });
  if (subscribers.size() >= RoomState::kMaxSubscribersPerPort ||
      static_cast<std::size_t>(fromSameAddress) >= RoomState::kMaxSubscribersPerAddress ||
      static_cast<std::size_t>(fromOtherHosts) >= RoomState::kMaxSubscribersPerPort - RoomState::kLocalSubscriberPlaces) {
    return nullptr;
  }
  auto receiver = FanOutReceiver::of(source);
  if (!receiver) return nullptr;
  subscribers.push_back({std::move(*receiver), request.registrationFlags == 0, mask, current, {}});
  isNew = true;
  return &subscribers.back();
}

DsuPadState RoomFramePath::ensureValidRelayPadState(int playerNumber, const DsuPadState& state) {
  std::int64_t timestamp = now().count();
  auto& last = lastRelayTimestampsUs_[playerNumber];
  if (last && *last >= timestamp) timestamp = *last + 1000;
  last = timestamp;
  // Emulators expect gravity on -y and the phone's axes turned into the pad's; then the player's
  // settings.
  const DsuPadState shaped =
      shapePadState(turnIntoPadAxes(state, true), shaping_, routes_.players[playerNumber].portraitLayout);
  return shaped.copyWith(shaped.accelerometer(), shaped.gyroscope(), timestamp);
}

void RoomFramePath::relayPadStateToSubscribers(int playerNumber, const DsuPadState& state) {
  const int port = playerNumber >= 5 ? routes_.baseRelayPort + 1 : routes_.baseRelayPort;
  auto relay = relayPorts_.find(port);
  if (relay == relayPorts_.end() || !relay->second.socket || relay->second.subscribers.empty()) return;
  const auto counter = ++relayPacketCounters_[playerNumber];
  const auto prepared = ensureValidRelayPadState(playerNumber, state);
  const int slot = (playerNumber - 1) & 3;
  DsuPacketBuilder::writePadDataResponse(relayPacket_, counter, relayServerIdForPort(port), slot, prepared);
  const RoomInstant current = now();
  bool stale = false;
  auto& receivers = fanOutScratch_;
  receivers.clear();
  for (const auto& subscriber : relay->second.subscribers) {
    if (current - subscriber.lastSeen > RoomState::kSubscriberLifetime) {
      stale = true;
      continue;
    }
    if (subscriber.subscribeAll || (subscriber.slotMask & (1u << slot))) receivers.push_back(subscriber.receiver);
  }
  // One buffer for every emulator, handed to the kernel in one call.
  relay->second.socket->sendToAll(relayPacket_, receivers);
  if (stale) {
    std::erase_if(relay->second.subscribers,
                  [&](const Subscriber& s) { return current - s.lastSeen > RoomState::kSubscriberLifetime; });
  }
}

std::vector<int> RoomFramePath::resolveTargetRelaySlots(const DsuClientRequest& request) {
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

}  // namespace kestrune
