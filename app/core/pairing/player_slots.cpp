// The eight player slots: who a phone is, which slot it gets (join, pair hello, demo), how a slot
// is kept for a phone that left, and how silent phones are evicted, players let go or swapped.
#include <glib.h>

#include <algorithm>

#include "app/core/pairing/pairing_room_service.h"
#include "app/core/pairing/room_text_utils.h"
#include "core/src/common/text_sanitize.h"
#include "core/src/common/stranger_intake.h"

namespace kestrune {
namespace {

// The three demo tables are read with one shared index, so entry k of each belongs to the same
// demo phone. That index is taken modulo 8, so a change of length has to be made in all three
// tables and in the modulo together.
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

PairingRoomService::PhoneIdentity PairingRoomService::reconcileIncomingPhoneIdentity(
    const std::optional<std::string>& avatarUrl, const std::optional<std::string>& cardBackgroundId,
    const std::string& playerName) {
  return {room_text::asciiTrimmedOrNone(avatarUrl), room_text::asciiTrimmedOrNone(cardBackgroundId),
          intake::deviceName(playerName)};
}

// ---- device and server id tables ----------------------------------------------------------------

void PairingRoomService::releaseSlotFromOtherDevices(int playerNumber, const std::string& newDeviceId) {
  // One phone per slot: the device that held it no longer reaches it.
  if (!players_.releaseFromOtherDevices(playerNumber, newDeviceId)) return;
  // Reached only when the slot changes hands. A phone that rejoins its own slot has already
  // returned, so its pending resends and its state in the frame path carry on.
  cancelAckResends(playerNumber);
  toFramePath([playerNumber](RoomFramePath& path) { path.clearPlayer(playerNumber); });
}

// Drops the phone's runtime state in the table, the frame path, the second screen and the bridge,
// but leaves the slot's contents alone, so the caller still has to write a reserved or empty slot
// with setSlot. The number indexes arrays unchecked and must be 1 to 8.
void PairingRoomService::clearPlayerRuntime(int playerNumber) {
  players_.clearRuntime(playerNumber);
  state_.notHeard[playerNumber] = false;
  toFramePath([playerNumber](RoomFramePath& path) { path.clearPlayer(playerNumber); });
  cancelAckResends(playerNumber);
  secondScreen_->handlePlayerDisconnected(playerNumber);
  bridge_.unmountVirtualController(playerNumber);
}

// Wraps a continuation that may run after the service is gone. The weak pointer does not keep the
// flag alive, and an expired or false flag turns the call into a no-op. The bool is ignored, so
// the body runs whether or not a controller was made.
std::function<void(bool)> PairingRoomService::guarded(Continuation body) {
  return [alive = std::weak_ptr<bool>(alive_), body = std::move(body)](bool) {
    if (auto flag = alive.lock(); flag && *flag) body();
  };
}

// Writes the id as eight uppercase hex digits padded with zeros, the form acceptServerIdOfDevice
// reads back: 0x1A2B becomes "DSU-00001A2B". Its twelve characters and the terminator fit the
// buffer.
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
  // disconnectPlayer starts a cooldown under both the device id and the address, so both have to
  // end here; either one left running would still count against a phone that has just been given a
  // slot.
  players_.endCooldown(deviceId);
  players_.endCooldown(remoteIp);
  const auto discovered = radar_.take(deviceId, remoteIp);
  const auto givenAvatar = room_text::asciiTrimmedOrNone(avatarUrl);
  const auto givenCard = room_text::asciiTrimmedOrNone(cardBackgroundId);
  // The trimmed values only decide whether the caller gave something; blank text falls back to
  // what the radar knew. The identity is passed as not authoritative, so a generic name here does
  // not replace a real one remembered earlier.
  players_.rememberProfile(deviceId, playerName, deviceModelName, remoteIp,
                           givenAvatar ? avatarUrl : discovered ? discovered->avatarUrl : std::nullopt,
                           givenCard ? cardBackgroundId : discovered ? discovered->cardBackgroundId : std::nullopt,
                           batteryPercent ? batteryPercent
                           : discovered   ? std::optional<int>(discovered->batteryPercent)
                                          : std::nullopt,
                           false, 0, nowMs());
  // The remembered entry is copied because the pointer leads into the table's own vector, which
  // later calls may change. What the radar knew serves only when no profile is remembered.
  std::optional<LanDiscoveredDevice> profile;
  if (const auto* remembered = players_.rememberedDevice(deviceId)) {
    profile = *remembered;
  } else {
    profile = discovered;
  }
  const auto avatar = givenAvatar ? givenAvatar : profile ? profile->avatarUrl : std::nullopt;
  const auto card = givenCard ? givenCard : profile ? profile->cardBackgroundId : std::nullopt;
  // Tells a known battery level from the default of 100 set below, so a returning phone without a
  // reading can keep the level its slot showed. Only the caller's value is clamped: 130 becomes
  // 100 and -5 becomes 0.
  const bool hasBattery = batteryPercent.has_value() || profile.has_value();
  const int battery = batteryPercent ? std::clamp(*batteryPercent, 0, 100) : profile ? profile->batteryPercent : 100;

  int player = players_.findPlayerOfDevice(deviceId, remoteIp);
  // The player may have been found through its slot or its reservation alone; adding the mapping
  // lets playerOfDeviceId answer for this device from now on.
  if (player != 0 && !players_.playerOfDeviceId(deviceId)) players_.mapDeviceToPlayer(deviceId, player);

  // Builds the last step of an assignment, run once the mount has answered. It reads the slot
  // again at that moment and compares it with the copy taken before the change: a newly connected
  // player gives a connection event, one already connected gives a profile event only if name,
  // avatar or card differ.
  const auto finish = [this, then = std::move(then)](int n, bool wasConnected, RoomPlayerSlot previous) {
    return guarded([this, n, wasConnected, previous, then] {
      syncInternalRelayPorts();
      emit();
      const RoomPlayerSlot& slot = players_.slot(n);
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
    // A copy, not a reference, since setSlot overwrites the slot while the old values are still
    // needed for the fallbacks and for the comparison in finish.
    const RoomPlayerSlot old = players_.slot(player);
    const bool same = old.deviceId == deviceId;
    // The slot is reused when nobody is connected in it or this same device is. If another device
    // plays there, control falls through to the search for a free slot: a phone mapped to player 3
    // may then get player 5, and its mapping moves along.
    if (!old.isConnected || same) {
      RoomPlayerSlot slot = PlayerSlotTable::emptySlot(player, old.activeLayout);
      slot.isConnected = true;
      slot.deviceId = deviceId;
      slot.remoteIp = remoteIp;
      slot.pingMs = kNoPing;
      // The first name that carries information wins: the caller's, then the profile's, then the
      // one this device already showed. A phone that reports "Player 2" therefore keeps the real
      // name it is remembered by. The model below follows the same order.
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
      // Avatar, card and battery are carried over from the old slot only for the same device, so a
      // phone taking over a reserved slot does not show the picture of the one before it.
      slot.avatarUrl = avatar ? avatar : same ? old.avatarUrl : std::nullopt;
      slot.cardBackgroundId = card ? card : same ? old.cardBackgroundId : std::nullopt;
      slot.batteryPercent = hasBattery ? battery : same ? old.batteryPercent : 100;
      // Has to run before setSlot. The release does nothing when the slot already belongs to the
      // new device, so with the new id written first the former device would keep its mapping and
      // server ids. The new server id is accepted afterwards for the same reason, as the release
      // drops those of the slot.
      releaseSlotFromOtherDevices(player, deviceId);
      players_.setSlot(player, slot);
      players_.acceptServerIdOfDevice(deviceId, player);
      // The slot is already stored at this point because the mount reads the display name from it,
      // and because the continuation can run before this call returns when virtual gamepads are
      // off.
      mountInNativeBridge(deviceId, *slot.playerName, player,
                          [done = finish(player, old.isConnected, old)] { done(true); });
      return;
    }
  }

  player = players_.firstFreeOrUnconnectedPlayer();
  // All eight players are connected, so the device gets no slot. The continuation still runs, and
  // a caller that needs a slot has to look it up rather than take the call as success.
  if (player == 0) {
    if (then) then();
    return;
  }
  const RoomPlayerSlot old = players_.slot(player);
  // The slot may still be reserved for another phone, whose mapping and server ids go first; the
  // new mapping and server id are added only after that.
  releaseSlotFromOtherDevices(player, deviceId);
  players_.mapDeviceToPlayer(deviceId, player);
  players_.acceptServerIdOfDevice(deviceId, player);
  RoomPlayerSlot slot = PlayerSlotTable::emptySlot(player);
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
  players_.setSlot(player, slot);
  mountInNativeBridge(deviceId, *slot.playerName, player, [done = finish(player, false, old)] { done(true); });
}

// ---- leaving ------------------------------------------------------------------------------------

bool PairingRoomService::evictInactivePlayers(RoomInstant now) {
  // Unlike disconnectPlayer, eviction sends no leave message and starts no cooldown, so a phone
  // that only fell silent can come back at once.
  const std::vector<int> silent = players_.silentPlayers(now, kEvictAfter);
  if (silent.empty()) return false;
  for (int player : silent) {
    clearPlayerRuntime(player);
    const RoomPlayerSlot& old = players_.slot(player);
    RoomPlayerSlot next = old;
    // A slot with a device id stays reserved with its name and layout, which lets
    // findPlayerOfDevice lead the phone back to it. Without an id there is nobody to keep it for,
    // and only the layout survives.
    if (old.deviceId && !old.deviceId->empty()) {
      next.isConnected = false;
      next.isReconnectReserved = true;
      next.gyroPitch = next.gyroYaw = next.gyroRoll = 0;
    } else {
      next = PlayerSlotTable::emptySlot(player, old.activeLayout);
    }
    players_.setSlot(player, next);
    // The event takes the copy, because old refers into the table and shows the new contents after
    // setSlot.
    addConnectionEvent(false, next);
  }
  syncInternalRelayPorts();
  emit();
  return true;
}

PairingRoomSnapshot PairingRoomService::disconnectPlayer(int playerNumber, bool forgetDevice) {
  // The range is checked first because slot() subtracts one and indexes without a check of its
  // own.
  if (playerNumber < 1 || playerNumber > RoomState::kPlayers) return currentSnapshot();
  // Slot, endpoint and listening port are copied before clearPlayerRuntime wipes them; the leave
  // message, the cooldowns and the radar entry below depend on them.
  const RoomPlayerSlot old = players_.slot(playerNumber);
  const auto endpoint = players_.endpoint(playerNumber);
  const int listening = players_.listeningPort(playerNumber);
  if (old.isConnected && endpoint && state_.roomSocket) {
    const auto leave = LanControlProtocolCodec::encodeLeave(old.deviceId.value_or("HOST"), playerNumber,
                                                            SecondScreenLink::nextLanSequence(), sessionKey());
    // The leave goes once to each distinct port the phone may listen on: the one it sends from,
    // its announced port if there is one, and the usual DSU port. If the announced port equals
    // either of the others, two datagrams go out instead of three.
    std::vector<int> ports{endpoint->port};
    if (listening > 0 && listening != endpoint->port) ports.push_back(listening);
    if (std::find(ports.begin(), ports.end(), kPhoneDsuPort) == ports.end()) ports.push_back(kPhoneDsuPort);
    for (int port : ports) sendDirect(leave, {endpoint->address, static_cast<uint16_t>(port)});
  }
  clearPlayerRuntime(playerNumber);
  if (old.deviceId) players_.startCooldown(*old.deviceId, now());
  if (old.remoteIp) players_.startCooldown(*old.remoteIp, now());

  RoomPlayerSlot next;
  // Forgetting the device removes its mapping and empties the slot. Otherwise a slot with an id is
  // kept reserved, with motion back at zero, and a slot without one is emptied.
  if (forgetDevice) {
    if (old.deviceId) players_.forgetDevice(*old.deviceId);
    next = PlayerSlotTable::emptySlot(playerNumber);
  } else if (old.deviceId && !old.deviceId->empty()) {
    next = old;
    next.isConnected = false;
    next.isReconnectReserved = true;
    next.gyroPitch = next.gyroYaw = next.gyroRoll = 0;
  } else {
    next = PlayerSlotTable::emptySlot(playerNumber);
  }
  players_.setSlot(playerNumber, next);

  // Puts the phone back among the discovered devices with the profile it played under, so it can
  // be picked again and assignOrRestoreDevice finds its avatar and card. Without a device id the
  // address serves as the key.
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
    radar_.put(device.deviceId, device);
  }
  if (old.isConnected) addConnectionEvent(false, old);
  syncInternalRelayPorts();
  emit();
  return currentSnapshot();
}

PairingRoomSnapshot PairingRoomService::swapPlayers(int a, int b) {
  if (a == b || a < 1 || b < 1 || a > RoomState::kPlayers || b > RoomState::kPlayers) return currentSnapshot();
  // The table is swapped first, since the notices and mounts below look up slot and endpoint by
  // player number and must find the new occupant. Timers and the not-heard flags live outside the
  // table and are swapped separately.
  players_.swapPlayers(a, b);
  std::swap(state_.ackResendTimers[a], state_.ackResendTimers[b]);
  std::swap(state_.notHeard[a], state_.notHeard[b]);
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
  // The explicit std::function<void(bool)> type selects the other overload; a bare lambda would
  // leave the choice to conversion rules. The result of the mount is dropped, so the continuation
  // must not be empty.
  mountInNativeBridge(deviceId, playerName, playerNumber, std::function<void(bool)>([then = std::move(then)](bool) { then(); }));
}

void PairingRoomService::mountInNativeBridge(const std::string& deviceId, const std::string& playerName,
                                             int playerNumber, std::function<void(bool)> then) {
  // With virtual gamepads off there is nothing to mount, and the continuation is called at once as
  // if it had worked, so joining goes on the same way.
  if (!isVirtualGamepadEnabled()) {
    then(true);
    return;
  }
  const int personaIndex = static_cast<int>(state_.persona);
  const char* label = personaIndex == 0 ? "DualShock 4" : personaIndex == 1 ? "Xbox" : "Switch Pro";
  app::VirtualControllerMountRequest request;
  request.playerNumber = playerNumber;
  request.persona = state_.persona;
  request.deviceId = deviceId;
  // For players 1 to 8 the name comes from the stored slot and the playerName argument is not
  // used, so the slot has to be written before the mount.
  request.displayName = playerNumber >= 1 && playerNumber <= RoomState::kPlayers
                            ? formatVirtualControllerName(players_.slot(playerNumber), label)
                            : "Kestrune #" + std::to_string(playerNumber) + " \u2022 " + playerName + " (" + label + ")";
  request.enableGyroscope = true;
  request.enableRumble = true;
  bridge_.mountVirtualController(request, [alive = std::weak_ptr<bool>(alive_), then = std::move(then)](bool made) {
    if (auto flag = alive.lock(); flag && *flag) then(made);
  });
}

void PairingRoomService::syncMountedSlotInNativeBridge(int playerNumber) {
  // Brings the bridge in line with the slot. After player 1 trades places with the empty slot 4,
  // the call for 4 mounts a controller and the call for 1 removes one.
  if (!isVirtualGamepadEnabled() || playerNumber < 1 || playerNumber > RoomState::kPlayers) return;
  const RoomPlayerSlot& slot = players_.slot(playerNumber);
  if (slot.isConnected) {
    mountInNativeBridge(slot.deviceId.value_or("DEV-" + std::to_string(playerNumber)),
                        slot.playerName.value_or("Oyuncu " + std::to_string(playerNumber)), playerNumber, [] {});
  } else {
    bridge_.unmountVirtualController(playerNumber);
  }
}

// ---- demo players -------------------------------------------------------------------------------

PairingRoomSnapshot PairingRoomService::simulateFriendJoinOrReconnect() {
  // A reserved slot is filled before a new demo phone is made up, lowest player number first. The
  // return right after the assignment matters, as the assignment rewrites the slot the loop refers
  // to.
  for (const auto& slot : players_.slots()) {
    if (slot.isReconnectReserved && !slot.isConnected && slot.deviceId) {
      const int n = slot.playerNumber;
      assignOrRestoreDevice(*slot.deviceId, slot.deviceModelName.value_or("Kestrune Mobile"),
                            slot.playerName.value_or("Oyuncu " + std::to_string(n)),
                            slot.remoteIp.value_or("192.168.1." + std::to_string(n + 100)), std::nullopt, std::nullopt,
                            std::nullopt, nullptr);
      return currentSnapshot();
    }
  }
  // The counter gives each new demo phone its own id while the profile repeats every eight: 8
  // gives "DEV-6D" (109 in hex) with profile 0 again. The last part of the address runs from 110
  // to 149 and repeats after forty.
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
  // A player without an endpoint, such as a demo phone, cannot be reached and is skipped, so no
  // layout delivery is noted for it either.
  if (!PlayerSlotTable::isPlayer(playerNumber) || !players_.endpoint(playerNumber)) return;
  const RoomPlayerSlot& slot = players_.slot(playerNumber);
  const auto notice = LanControlProtocolCodec::encodeJoinedNotice(
      slot.activeLayout, GamepadPersona::fromName(app::EnumValueName(state_.persona)), state_.payload.hostName,
      isVirtualGamepadEnabled(), std::to_string(playerNumber) + ". Oyuncu olarak ba\u011Fland\u0131n", playerNumber,
      SecondScreenLink::nextLanSequence(), sessionKey());
  sendRawDatagramToPlayer(playerNumber, notice);
  // The notice carries the slot's layout: the phone has it now.
  noteLayoutDelivery(playerNumber, true);
}

}  // namespace kestrune
