// The control side of the DSU server and of the phones' subscriptions: which DSU ports are open
// (the base relay port always, the next one while one of players 5..8 is connected or reserved),
// the keep-alives to reserved phones, and rumble from the desktop's games to the phones. The
// server itself and the playing phones' keep-alives run on the network thread
// (dsu_relay_server.cpp, room_frame_path.cpp).
#include <arpa/inet.h>

#include <algorithm>

#include "app/core/pairing/pairing_room_service.h"
#include "app/core/pairing/phone_ports.h"
#include "core/src/common/log_domains.h"
#include "core/src/dsu/dsu_packet_builder.h"

namespace kestrune {
namespace {

bool isIpv4Address(const std::string& text) {
  in_addr parsed{};
  return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

}  // namespace

std::vector<int> PairingRoomService::phonePortsFor(const UdpEndpoint& endpoint, int listeningPort) const {
  return kestrune::phonePortsFor(endpoint, listeningPort, state_.roomPort, boundRoomPort(), state_.payload.hostIps);
}

std::uint32_t PairingRoomService::relayServerIdForPort(int port) const {
  return (static_cast<std::uint32_t>(port) & 0xFFFF) ^ state_.relayRunId;
}

std::unique_ptr<RoomSocket> PairingRoomService::bindRelaySocket(int port) {
  const UdpBindOptions options{.reuseAddress = false, .broadcast = false};
  auto socket = transport_->bind("0.0.0.0", static_cast<uint16_t>(port), options);
  if (!socket) socket = transport_->bind("127.0.0.1", static_cast<uint16_t>(port), options);
  return socket;
}

void PairingRoomService::ensureInternalRelayPort(int port) {
  if (state_.relayPorts.count(port)) return;
  auto socket = bindRelaySocket(port);
  if (!socket) {
    // Tried again at the next sync; until then the screens say that emulators cannot hear it.
    if (state_.blockedRelayPorts.insert(port).second) {
      g_log(log_domain::kRoom, G_LOG_LEVEL_WARNING, "DSU port %d is in use by another program; not serving it", port);
    }
    return;
  }
  adoptRelaySocket(port, std::move(socket));
}

void PairingRoomService::adoptRelaySocket(int port, std::unique_ptr<RoomSocket> socket) {
  state_.blockedRelayPorts.erase(port);
  state_.relayPorts.insert(port);
  syncRoutes();
  // Shared for the hand-over only: the frame path owns it from here on.
  network_->post([path = framePath_.get(), port, socket = std::shared_ptr<RoomSocket>(std::move(socket))]() mutable {
    path->adoptRelaySocket(port, std::move(socket));
  });
}

void PairingRoomService::closeRelayPort(int port) {
  state_.blockedRelayPorts.erase(port);  // no longer needed
  if (!state_.relayPorts.erase(port)) return;
  // Closed before this returns: the port may be bound again at once.
  network_->runAndWait([this, port] { framePath_->closeRelaySocket(port); });
}

void PairingRoomService::closeAllRelayPorts() {
  state_.blockedRelayPorts.clear();
  const auto ports = state_.relayPorts;
  for (int port : ports) closeRelayPort(port);
}

std::vector<int> PairingRoomService::neededRelayPorts(int base) const {
  bool upperInUse = false;
  for (int player = 5; player <= RoomState::kPlayers; ++player) {
    const auto& slot = players_.slot(player);
    upperInUse = upperInUse || slot.isConnected || slot.isReconnectReserved;
  }
  if (upperInUse) return {base, base + 1};
  return {base};
}

void PairingRoomService::syncInternalRelayPorts() {
  const auto needed = neededRelayPorts(state_.baseRelayPort);
  for (int port : needed) ensureInternalRelayPort(port);
  if (needed.size() == 1) closeRelayPort(state_.baseRelayPort + 1);
}

std::vector<std::uint8_t> PairingRoomService::keepAliveRequest() const {
  return DsuPacketBuilder::buildClientPadDataRequest(state_.session ? state_.session->cid : sessionSenderId());
}

void PairingRoomService::renewKeepAlive(int playerNumber, bool force) {
  toFramePath([playerNumber, force, at = now()](RoomFramePath& path) { path.renewKeepAlive(playerNumber, force, at); });
}

void PairingRoomService::sendPhoneKeepAliveSubscriptions() {
  if (!state_.roomSocket) return;
  // Playing phones: the frame path renews what is due on the tick.
  // Reserved phones are invited back to stream.
  const auto request = keepAliveRequest();
  for (const auto& slot : players_.slots()) {
    if (!slot.isReconnectReserved || slot.isConnected || !slot.remoteIp || slot.remoteIp->empty()) continue;
    const std::string key = slot.deviceId.value_or(*slot.remoteIp);
    if (players_.isWithinCooldown(key, now()) || players_.isWithinCooldown(*slot.remoteIp, now())) continue;
    if (!isIpv4Address(*slot.remoteIp)) continue;
    std::vector<int> ports;
    if (const auto* remembered = players_.rememberedDevice(key)) addPortOnce(ports, remembered->listeningPort);
    addPortOnce(ports, kPhoneDsuPort);
    addPortOnce(ports, kDefaultRoomPort);
    for (int port : ports) sendDirect(request, {*slot.remoteIp, static_cast<uint16_t>(port)});
  }
}

void PairingRoomService::forwardRumbleToPhone(const app::NativeRumbleEvent& event) {
  const auto player = static_cast<int>(event.playerNumber);
  if (player < 1 || player > RoomState::kPlayers || !state_.roomSocket) return;
  const auto& endpoint = players_.endpoint(player);
  if (!endpoint) return;
  // A game's force feedback reaches the phone only while rumble is on, at the player's strength.
  const auto intensity = shapeRumble(static_cast<int>(std::max(event.leftMotorIntensity, event.rightMotorIntensity)),
                                     state_.shaping);
  if (!intensity) return;
  const auto rumble = DsuPacketBuilder::buildClientRumbleRequest(sessionSenderId(), *intensity, 0);
  enqueueOrSendDatagram(rumble, *endpoint);
  const int listening = players_.listeningPort(player);
  if (listening > 0 && listening != endpoint->port) {
    enqueueOrSendDatagram(rumble, {endpoint->address, static_cast<uint16_t>(listening)});
  }
}

}  // namespace kestrune
