// The eight player slots: who a phone is, which slot it gets (join, pair hello, demo), how a slot
// is kept for a phone that left, and how silent phones are evicted, players let go or swapped.
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include "app/core/pairing/pairing_room_service.h"
#include "app/core/pairing/room_text_utils.h"
#include "core/src/common/text_sanitize.h"

namespace kestrune {
namespace {

std::optional<std::string> nonBlank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = text::trimmedAscii(*text);
  if (value.empty()) return std::nullopt;
  return value;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool isIpKeyed(const std::optional<std::string>& deviceId, const std::optional<std::string>& address) {
  return !deviceId || (address && deviceId == address);
}

constexpr std::array<const char*, 8> kDemoNames{"Deniz", "Mira", "Kaan", "Elif", "Jonas", "Aiko", "Luca", "Selin"};
constexpr std::array<const char*, 8> kDemoModels{"AYN Thor",         "iPhone 16 Pro", "AYN Odin 2 Mini",
                                                 "Galaxy S24 Ultra", "Retroid Pocket 5", "Pixel 9 Pro",
                                                 "iPhone 16",        "Nothing Phone (2)"};
constexpr std::array<const char*, 8> kDemoCards{"cyber_cockpit_grid",     "midnight_aurora_horizon",
                                                "crimson_samurai_edge",   "emerald_circuit_matrix",
                                                "solar_flare_overdrive",  "arctic_glacier_glass",
                                                "royal_violet_nebula",    "gold_champions_crest"};

}  // namespace

// ---- names and identities -----------------------------------------------------------------------

bool PairingRoomService::isGenericPlayerName(const std::optional<std::string>& name) {
  if (!name) return true;
  const std::string value = text::trimmedAscii(*name);
  if (value.empty() || lowered(value) == "kestrune mobile") return true;
  static const std::regex pattern("^(oyuncu|player|p)(\\s*\\d+)?$", std::regex::icase);
  return std::regex_match(value, pattern);
}

bool PairingRoomService::isGenericModelName(const std::optional<std::string>& model) {
  if (!model) return true;
  const std::string value = text::trimmedAscii(*model);
  return value.empty() || lowered(value) == "kestrune mobile";
}

RoomPlayerSlot PairingRoomService::resetSlot(int playerNumber, RemoteLayoutPreset layout) {
  RoomPlayerSlot slot;
  slot.playerNumber = playerNumber;
  slot.activeLayout = layout;
  slot.pingMs = kNoPing;
  return slot;
}

void PairingRoomService::setSlot(int playerNumber, RoomPlayerSlot slot) {
  state_.slots[playerNumber - 1] = std::move(slot);
  ++state_.metadataEpoch;
}

PairingRoomService::PhoneIdentity PairingRoomService::reconcileIncomingPhoneIdentity(
    const std::optional<std::string>& avatarUrl, const std::optional<std::string>& cardBackgroundId,
    const std::string& playerName) {
  return {nonBlank(avatarUrl), nonBlank(cardBackgroundId), room_text::cleanName(playerName)};
}

const LanDiscoveredDevice* PairingRoomService::rememberedDevice(const std::string& deviceId) const {
  for (const auto& device : state_.rememberedDevices) {
    if (device.deviceId == deviceId) return &device;
  }
  return nullptr;
}

void PairingRoomService::rememberDeviceProfile(const std::string& deviceId,
                                               const std::optional<std::string>& playerName,
                                               const std::optional<std::string>& deviceModelName,
                                               const std::string& remoteIp,
                                               const std::optional<std::string>& avatarUrl,
                                               const std::optional<std::string>& cardBackgroundId,
                                               std::optional<int> batteryPercent, bool authoritativeIdentity,
                                               int listeningPort) {
  if (deviceId.empty()) return;
  auto& devices = state_.rememberedDevices;
  auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.deviceId == deviceId; });
  const std::optional<LanDiscoveredDevice> previous =
      it == devices.end() ? std::nullopt : std::optional<LanDiscoveredDevice>(*it);
  LanDiscoveredDevice next;
  next.deviceId = deviceId;
  const std::string givenName = text::trimmedAscii(playerName.value_or(""));
  if (authoritativeIdentity) {
    next.playerName = !givenName.empty() ? givenName : previous ? previous->playerName : "";
  } else {
    const bool keepOld = isGenericPlayerName(givenName) && previous && !isGenericPlayerName(previous->playerName);
    next.playerName = keepOld ? previous->playerName : givenName;
  }
  const std::string givenModel = text::trimmedAscii(deviceModelName.value_or(""));
  const bool keepModel = isGenericModelName(givenModel) && previous && !isGenericModelName(previous->deviceModelName);
  next.deviceModelName = keepModel ? previous->deviceModelName : givenModel;
  if (authoritativeIdentity) {
    next.avatarUrl = nonBlank(avatarUrl);
    next.cardBackgroundId = nonBlank(cardBackgroundId).value_or("cyber_nebula");
  } else {
    next.avatarUrl = nonBlank(avatarUrl) ? nonBlank(avatarUrl) : previous ? previous->avatarUrl : std::nullopt;
    next.cardBackgroundId =
        nonBlank(cardBackgroundId) ? nonBlank(cardBackgroundId) : previous ? previous->cardBackgroundId : std::nullopt;
  }
  next.batteryPercent = batteryPercent ? std::clamp(*batteryPercent, 0, 100) : previous ? previous->batteryPercent : 100;
  next.localAddress = !remoteIp.empty() ? remoteIp : previous ? previous->localAddress : "";
  next.listeningPort = listeningPort >= 1 ? listeningPort : previous ? previous->listeningPort : kPhoneDsuPort;
  next.lastSeenMs = nowMs();
  ++state_.metadataEpoch;
  if (it != devices.end()) {
    *it = std::move(next);
    return;
  }
  if (devices.size() >= kMaxRememberedDevices) {
    // Bounded: the profile heard least recently goes, unless a slot still shows it.
    auto oldest = devices.end();
    for (auto candidate = devices.begin(); candidate != devices.end(); ++candidate) {
      const bool inSlot = std::any_of(state_.slots.begin(), state_.slots.end(),
                                      [&](const RoomPlayerSlot& s) { return s.deviceId == candidate->deviceId; });
      if (!inSlot && (oldest == devices.end() || candidate->lastSeenMs < oldest->lastSeenMs)) oldest = candidate;
    }
    if (oldest == devices.end()) return;
    devices.erase(oldest);
  }
  devices.push_back(std::move(next));
}

void PairingRoomService::putDiscoveredDevice(const std::string& key, LanDiscoveredDevice device) {
  auto& devices = state_.discoveredDevices;
  auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& entry) { return entry.first == key; });
  if (it != devices.end()) {
    it->second = std::move(device);
    return;
  }
  if (devices.size() >= kMaxDiscoveredDevices) {
    devices.erase(std::min_element(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
      return a.second.lastSeenMs < b.second.lastSeenMs;
    }));
  }
  devices.emplace_back(key, std::move(device));
}

std::optional<LanDiscoveredDevice> PairingRoomService::takeDiscoveredDevice(const std::string& deviceId,
                                                                            const std::string& remoteIp) {
  auto& devices = state_.discoveredDevices;
  std::optional<LanDiscoveredDevice> found;
  for (const auto& [key, device] : devices) {
    if (key == deviceId) found = device;
  }
  if (!found) {
    for (const auto& [key, device] : devices) {
      if (device.deviceId == deviceId || (device.deviceId == device.localAddress && device.localAddress == remoteIp)) {
        found = device;
        break;
      }
    }
  }
  std::erase_if(devices, [&](const auto& entry) {
    const auto& device = entry.second;
    return entry.first == deviceId || device.deviceId == deviceId ||
           (!remoteIp.empty() && device.deviceId == device.localAddress && device.localAddress == remoteIp);
  });
  return found;
}

// ---- device and server id tables ----------------------------------------------------------------

void PairingRoomService::mapDeviceToPlayer(const std::string& deviceId, int playerNumber) {
  state_.playerByDeviceId[deviceId] = playerNumber;
  if (state_.playerByDeviceId.size() <= kMaxKnownDeviceIds) return;
  // Bounded: devices whose slot has since gone to someone else are forgotten first.
  std::erase_if(state_.playerByDeviceId, [&](const auto& entry) {
    return entry.first != deviceId && state_.slots[entry.second - 1].deviceId != entry.first;
  });
}

void PairingRoomService::acceptServerIdOfDevice(const std::string& deviceId, int playerNumber) {
  if (!deviceId.starts_with("DSU-") || deviceId.size() != 12) return;
  const std::string hex = deviceId.substr(4);
  if (!std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); })) return;
  state_.playerByServerId[static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16))] = playerNumber;
}

void PairingRoomService::forgetPlayerServerIds(int playerNumber) {
  std::erase_if(state_.playerByServerId, [&](const auto& entry) { return entry.second == playerNumber; });
}

void PairingRoomService::releaseSlotFromOtherDevices(int playerNumber, const std::string& newDeviceId) {
  if (state_.slots[playerNumber - 1].deviceId == newDeviceId) return;
  // One phone per slot: the device that held it no longer reaches it.
  std::erase_if(state_.playerByDeviceId,
                [&](const auto& entry) { return entry.second == playerNumber && entry.first != newDeviceId; });
  forgetPlayerServerIds(playerNumber);
  cancelAckResends(playerNumber);
  toFramePath([playerNumber](RoomFramePath& path) { path.clearPlayer(playerNumber); });
}

void PairingRoomService::setPlayerEndpoint(int playerNumber, const UdpEndpoint& endpoint,
                                           const std::optional<std::string>& deviceId) {
  if (endpoint.port == 0) return;
  for (int other = 1; other <= RoomState::kPlayers; ++other) {
    if (other == playerNumber) continue;
    const bool sameEndpoint = state_.playerEndpoints[other] == endpoint;
    const bool sameDevice = deviceId && !deviceId->empty() && state_.slots[other - 1].deviceId == deviceId;
    if (sameEndpoint || sameDevice) {
      state_.playerEndpoints[other].reset();
      state_.playerListeningPorts[other] = 0;
    }
  }
  state_.playerEndpoints[playerNumber] = endpoint;
}

bool PairingRoomService::isWithinDisconnectCooldown(const std::string& key) {
  if (key.empty()) return false;
  auto it = state_.disconnectCooldowns.find(key);
  if (it == state_.disconnectCooldowns.end()) return false;
  if (now() - it->second < kDisconnectCooldown) return true;
  state_.disconnectCooldowns.erase(it);
  return false;
}

void PairingRoomService::startDisconnectCooldown(const std::string& key) {
  if (key.empty()) return;
  if (state_.disconnectCooldowns.size() >= kMaxCooldowns && !state_.disconnectCooldowns.count(key)) {
    state_.disconnectCooldowns.erase(std::min_element(
        state_.disconnectCooldowns.begin(), state_.disconnectCooldowns.end(),
        [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  state_.disconnectCooldowns[key] = now();
}

void PairingRoomService::clearPlayerRuntime(int playerNumber) {
  state_.playerEndpoints[playerNumber].reset();
  state_.playerListeningPorts[playerNumber] = 0;
  state_.lastSeenAt[playerNumber].reset();
  forgetPlayerServerIds(playerNumber);
  toFramePath([playerNumber](RoomFramePath& path) { path.clearPlayer(playerNumber); });
  cancelAckResends(playerNumber);
  secondScreen_->handlePlayerDisconnected(playerNumber);
  bridge_.unmountVirtualController(playerNumber);
}

std::function<void(bool)> PairingRoomService::guarded(Continuation body) {
  return [alive = std::weak_ptr<bool>(alive_), body = std::move(body)](bool) {
    if (auto flag = alive.lock(); flag && *flag) body();
  };
}

int PairingRoomService::findPlayerOfDevice(const std::string& deviceId, const std::string& remoteIp) const {
  if (auto it = state_.playerByDeviceId.find(deviceId); it != state_.playerByDeviceId.end()) return it->second;
  for (const auto& slot : state_.slots) {
    if (slot.deviceId == deviceId) return slot.playerNumber;
  }
  // A reservation for this device, or for its address when the reservation has no real id.
  for (const auto& slot : state_.slots) {
    if (!slot.isConnected && slot.isReconnectReserved &&
        (slot.deviceId == deviceId || (isIpKeyed(slot.deviceId, slot.remoteIp) && slot.remoteIp == remoteIp))) {
      return slot.playerNumber;
    }
  }
  return 0;
}

int PairingRoomService::firstFreeOrUnconnectedPlayer() const {
  for (const auto& slot : state_.slots) {
    if (!slot.isConnected && !slot.isReconnectReserved) return slot.playerNumber;
  }
  // With no free slot left, a reservation gives way.
  for (const auto& slot : state_.slots) {
    if (!slot.isConnected) return slot.playerNumber;
  }
  return 0;
}

std::string PairingRoomService::dsuDeviceIdOf(std::uint32_t serverId) {
  char text[16];
  std::snprintf(text, sizeof text, "DSU-%08X", static_cast<unsigned>(serverId));
  return text;
}

// ---- assignment ---------------------------------------------------------------------------------

void PairingRoomService::assignOrRestoreDevice(const std::string& deviceId,
                                               const std::optional<std::string>& deviceModelName,
                                               const std::optional<std::string>& playerName,
                                               const std::string& remoteIp,
                                               const std::optional<std::string>& avatarUrl,
                                               std::optional<int> batteryPercent,
                                               const std::optional<std::string>& cardBackgroundId, Continuation then) {
  state_.disconnectCooldowns.erase(deviceId);
  state_.disconnectCooldowns.erase(remoteIp);
  const auto discovered = takeDiscoveredDevice(deviceId, remoteIp);
  rememberDeviceProfile(deviceId, playerName, deviceModelName, remoteIp,
                        nonBlank(avatarUrl) ? avatarUrl : discovered ? discovered->avatarUrl : std::nullopt,
                        nonBlank(cardBackgroundId) ? cardBackgroundId
                        : discovered               ? discovered->cardBackgroundId
                                                   : std::nullopt,
                        batteryPercent ? batteryPercent
                        : discovered   ? std::optional<int>(discovered->batteryPercent)
                                       : std::nullopt);
  std::optional<LanDiscoveredDevice> profile;
  if (const auto* remembered = rememberedDevice(deviceId)) {
    profile = *remembered;
  } else {
    profile = discovered;
  }
  const auto avatar = nonBlank(avatarUrl) ? nonBlank(avatarUrl) : profile ? profile->avatarUrl : std::nullopt;
  const auto card = nonBlank(cardBackgroundId) ? nonBlank(cardBackgroundId)
                    : profile                  ? profile->cardBackgroundId
                                               : std::nullopt;
  const bool hasBattery = batteryPercent.has_value() || profile.has_value();
  const int battery = batteryPercent ? std::clamp(*batteryPercent, 0, 100) : profile ? profile->batteryPercent : 100;

  int player = findPlayerOfDevice(deviceId, remoteIp);
  if (player != 0 && !state_.playerByDeviceId.count(deviceId)) mapDeviceToPlayer(deviceId, player);

  const auto finish = [this, then = std::move(then)](int n, bool wasConnected, RoomPlayerSlot previous) {
    return guarded([this, n, wasConnected, previous, then] {
      syncInternalRelayPorts();
      emit();
      const RoomPlayerSlot& slot = state_.slots[n - 1];
      if (!wasConnected) {
        addConnectionEvent(true, slot);
      } else if (slot.playerName.value_or("") != previous.playerName.value_or("") ||
                 slot.avatarUrl != previous.avatarUrl || slot.cardBackgroundId != previous.cardBackgroundId) {
        addCrossDeviceEvent(
            DesktopPlayerProfileUpdatedEvent{n, slot.playerName.value_or(""), slot.avatarUrl, slot.cardBackgroundId});
      }
      if (then) then();
    });
  };

  if (player != 0) {
    const RoomPlayerSlot old = state_.slots[player - 1];
    const bool same = old.deviceId == deviceId;
    if (!old.isConnected || same) {
      RoomPlayerSlot slot = resetSlot(player, old.activeLayout);
      slot.isConnected = true;
      slot.deviceId = deviceId;
      slot.remoteIp = remoteIp;
      slot.pingMs = kNoPing;
      if (!isGenericPlayerName(playerName)) {
        slot.playerName = text::trimmedAscii(*playerName);
      } else if (profile && !isGenericPlayerName(profile->playerName)) {
        slot.playerName = profile->playerName;
      } else if (same && !isGenericPlayerName(old.playerName)) {
        slot.playerName = old.playerName;
      } else {
        slot.playerName = old.playerName.value_or("Oyuncu " + std::to_string(player));
      }
      if (!isGenericModelName(deviceModelName)) {
        slot.deviceModelName = text::trimmedAscii(*deviceModelName);
      } else if (profile && !isGenericModelName(profile->deviceModelName)) {
        slot.deviceModelName = profile->deviceModelName;
      } else if (same && !isGenericModelName(old.deviceModelName)) {
        slot.deviceModelName = old.deviceModelName;
      } else {
        slot.deviceModelName = old.deviceModelName.value_or("Kestrune Mobile");
      }
      slot.avatarUrl = avatar ? avatar : same ? old.avatarUrl : std::nullopt;
      slot.cardBackgroundId = card ? card : same ? old.cardBackgroundId : std::nullopt;
      slot.batteryPercent = hasBattery ? battery : same ? old.batteryPercent : 100;
      releaseSlotFromOtherDevices(player, deviceId);
      setSlot(player, slot);
      acceptServerIdOfDevice(deviceId, player);
      mountInNativeBridge(deviceId, *slot.playerName, player,
                          [done = finish(player, old.isConnected, old)] { done(true); });
      return;
    }
  }

  player = firstFreeOrUnconnectedPlayer();
  if (player == 0) {
    if (then) then();
    return;
  }
  const RoomPlayerSlot old = state_.slots[player - 1];
  releaseSlotFromOtherDevices(player, deviceId);
  mapDeviceToPlayer(deviceId, player);
  acceptServerIdOfDevice(deviceId, player);
  RoomPlayerSlot slot = resetSlot(player);
  slot.isConnected = true;
  slot.deviceId = deviceId;
  slot.remoteIp = remoteIp;
  slot.pingMs = kNoPing;
  slot.playerName = !isGenericPlayerName(playerName)                        ? text::trimmedAscii(*playerName)
                    : profile && !isGenericPlayerName(profile->playerName) ? profile->playerName
                                                                            : "Oyuncu " + std::to_string(player);
  slot.deviceModelName = !isGenericModelName(deviceModelName)                       ? text::trimmedAscii(*deviceModelName)
                         : profile && !isGenericModelName(profile->deviceModelName) ? profile->deviceModelName
                                                                                    : "Kestrune Mobile";
  slot.batteryPercent = battery;
  slot.avatarUrl = avatar;
  slot.cardBackgroundId = card;
  setSlot(player, slot);
  mountInNativeBridge(deviceId, *slot.playerName, player, [done = finish(player, false, old)] { done(true); });
}

// ---- leaving ------------------------------------------------------------------------------------

bool PairingRoomService::evictInactivePlayers(RoomInstant now) {
  std::vector<int> silent;
  for (int player = 1; player <= RoomState::kPlayers; ++player) {
    const auto& seen = state_.lastSeenAt[player];
    if (state_.slots[player - 1].isConnected && seen && now - *seen > kEvictAfter) silent.push_back(player);
  }
  if (silent.empty()) return false;
  for (int player : silent) {
    clearPlayerRuntime(player);
    const RoomPlayerSlot& old = state_.slots[player - 1];
    RoomPlayerSlot next = old;
    if (old.deviceId && !old.deviceId->empty()) {
      next.isConnected = false;
      next.isReconnectReserved = true;
      next.gyroPitch = next.gyroYaw = next.gyroRoll = 0;
    } else {
      next = resetSlot(player, old.activeLayout);
    }
    setSlot(player, next);
    addConnectionEvent(false, next);
  }
  syncInternalRelayPorts();
  emit();
  return true;
}

PairingRoomSnapshot PairingRoomService::disconnectPlayer(int playerNumber, bool forgetDevice) {
  if (playerNumber < 1 || playerNumber > RoomState::kPlayers) return currentSnapshot();
  const RoomPlayerSlot old = state_.slots[playerNumber - 1];
  const auto endpoint = state_.playerEndpoints[playerNumber];
  const int listening = state_.playerListeningPorts[playerNumber];
  if (old.isConnected && endpoint && state_.roomSocket) {
    const auto leave = LanControlProtocolCodec::encodeLeave(old.deviceId.value_or("HOST"), playerNumber,
                                                            SecondScreenLink::nextLanSequence(), sessionKey());
    std::vector<int> ports{endpoint->port};
    if (listening > 0 && listening != endpoint->port) ports.push_back(listening);
    if (std::find(ports.begin(), ports.end(), kPhoneDsuPort) == ports.end()) ports.push_back(kPhoneDsuPort);
    for (int port : ports) sendDirect(leave, {endpoint->address, static_cast<uint16_t>(port)});
  }
  clearPlayerRuntime(playerNumber);
  if (old.deviceId) startDisconnectCooldown(*old.deviceId);
  if (old.remoteIp) startDisconnectCooldown(*old.remoteIp);

  RoomPlayerSlot next;
  if (forgetDevice) {
    if (old.deviceId) state_.playerByDeviceId.erase(*old.deviceId);
    next = resetSlot(playerNumber);
  } else if (old.deviceId && !old.deviceId->empty()) {
    next = old;
    next.isConnected = false;
    next.isReconnectReserved = true;
    next.gyroPitch = next.gyroYaw = next.gyroRoll = 0;
  } else {
    next = resetSlot(playerNumber);
  }
  setSlot(playerNumber, next);

  if (old.isConnected && old.remoteIp && !old.remoteIp->empty()) {
    LanDiscoveredDevice device;
    device.deviceId = old.deviceId.value_or(*old.remoteIp);
    device.playerName = old.playerName.value_or("");
    device.deviceModelName = old.deviceModelName.value_or("Kestrune Mobile");
    device.localAddress = *old.remoteIp;
    device.lastSeenMs = nowMs();
    device.listeningPort = listening > 0 ? listening : kPhoneDsuPort;
    device.avatarUrl = old.avatarUrl;
    device.cardBackgroundId = old.cardBackgroundId;
    device.batteryPercent = old.batteryPercent;
    putDiscoveredDevice(device.deviceId, device);
  }
  if (old.isConnected) addConnectionEvent(false, old);
  syncInternalRelayPorts();
  emit();
  return currentSnapshot();
}

PairingRoomSnapshot PairingRoomService::swapPlayers(int a, int b) {
  if (a == b || a < 1 || b < 1 || a > RoomState::kPlayers || b > RoomState::kPlayers) return currentSnapshot();
  RoomPlayerSlot slotA = state_.slots[a - 1];
  RoomPlayerSlot slotB = state_.slots[b - 1];
  slotA.playerNumber = b;
  slotB.playerNumber = a;
  setSlot(a, std::move(slotB));
  setSlot(b, std::move(slotA));
  const auto swapValue = [&](int& value) {
    if (value == a) {
      value = b;
    } else if (value == b) {
      value = a;
    }
  };
  for (auto& [id, player] : state_.playerByServerId) swapValue(player);
  for (auto& [id, player] : state_.playerByDeviceId) swapValue(player);
  std::swap(state_.playerEndpoints[a], state_.playerEndpoints[b]);
  std::swap(state_.playerListeningPorts[a], state_.playerListeningPorts[b]);
  std::swap(state_.lastSeenAt[a], state_.lastSeenAt[b]);
  std::swap(state_.ackResendTimers[a], state_.ackResendTimers[b]);
  toFramePath([a, b](RoomFramePath& path) { path.swapPlayers(a, b); });
  sendPlayerAssignmentNotice(a);
  sendPlayerAssignmentNotice(b);
  syncMountedSlotInNativeBridge(a);
  syncMountedSlotInNativeBridge(b);
  syncInternalRelayPorts();
  addCrossDeviceEvent(DesktopPlayerSwappedEvent{a, b});
  emit();
  return currentSnapshot();
}

// ---- virtual gamepads ---------------------------------------------------------------------------

void PairingRoomService::mountInNativeBridge(const std::string& deviceId, const std::string& playerName,
                                             int playerNumber, Continuation then) {
  if (!isVirtualGamepadEnabled()) {
    then();
    return;
  }
  const int personaIndex = static_cast<int>(state_.persona);
  const char* label = personaIndex == 0 ? "DualShock 4" : personaIndex == 1 ? "Xbox" : "Switch Pro";
  app::VirtualControllerMountRequest request;
  request.playerNumber = playerNumber;
  request.persona = state_.persona;
  request.deviceId = deviceId;
  request.displayName = playerNumber >= 1 && playerNumber <= RoomState::kPlayers
                            ? formatVirtualControllerName(state_.slots[playerNumber - 1], label)
                            : "Kestrune #" + std::to_string(playerNumber) + " \u2022 " + playerName + " (" + label + ")";
  request.enableGyroscope = true;
  request.enableRumble = true;
  bridge_.mountVirtualController(request, guarded(std::move(then)));
}

void PairingRoomService::syncMountedSlotInNativeBridge(int playerNumber) {
  if (!isVirtualGamepadEnabled() || playerNumber < 1 || playerNumber > RoomState::kPlayers) return;
  const RoomPlayerSlot& slot = state_.slots[playerNumber - 1];
  if (slot.isConnected) {
    mountInNativeBridge(slot.deviceId.value_or("DEV-" + std::to_string(playerNumber)),
                        slot.playerName.value_or("Oyuncu " + std::to_string(playerNumber)), playerNumber, [] {});
  } else {
    bridge_.unmountVirtualController(playerNumber);
  }
}

// ---- demo players -------------------------------------------------------------------------------

PairingRoomSnapshot PairingRoomService::simulateFriendJoinOrReconnect() {
  for (const auto& slot : state_.slots) {
    if (slot.isReconnectReserved && !slot.isConnected && slot.deviceId) {
      const int n = slot.playerNumber;
      assignOrRestoreDevice(*slot.deviceId, slot.deviceModelName.value_or("Kestrune Mobile"),
                            slot.playerName.value_or("Oyuncu " + std::to_string(n)),
                            slot.remoteIp.value_or("192.168.1." + std::to_string(n + 100)), std::nullopt, std::nullopt,
                            std::nullopt, nullptr);
      return currentSnapshot();
    }
  }
  const int i = state_.demoCounter++;
  char id[24];
  std::snprintf(id, sizeof id, "DEV-%X", i + 101);
  const int k = i % 8;
  assignOrRestoreDevice(id, std::string(kDemoModels[k]), std::string(kDemoNames[k]),
                        "192.168.1." + std::to_string(((i + 1) % 40) + 110), std::nullopt, std::nullopt,
                        std::string(kDemoCards[k]), nullptr);
  return currentSnapshot();
}

// ---- messages to one phone ----------------------------------------------------------------------

void PairingRoomService::sendPlayerAssignmentNotice(int playerNumber) {
  if (playerNumber < 1 || playerNumber > RoomState::kPlayers || !state_.playerEndpoints[playerNumber]) return;
  const RoomPlayerSlot& slot = state_.slots[playerNumber - 1];
  const auto notice = LanControlProtocolCodec::encodeJoinedNotice(
      slot.activeLayout, GamepadPersona::fromName(app::EnumValueName(state_.persona)), state_.payload.hostName,
      isVirtualGamepadEnabled(), std::to_string(playerNumber) + ". Oyuncu olarak ba\u011Fland\u0131n", playerNumber,
      SecondScreenLink::nextLanSequence(), sessionKey());
  sendRawDatagramToPlayer(playerNumber, notice);
  // The notice carries the slot's layout: the phone has it now.
  noteLayoutDelivery(playerNumber, true);
}

}  // namespace kestrune
