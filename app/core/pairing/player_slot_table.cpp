/*
 * Keeps the player slots together with the lookups that lead from a device id, a DSU server id or
 * a network endpoint to a player number, and also last-heard times, remembered profiles and
 * cooldowns. Player numbers start at 1 and are not range-checked: slots_ is indexed by number
 * minus one, the other per-player arrays by the number itself. When a slot changes hands,
 * releaseFromOtherDevices must run before setSlot writes the new device id, since it compares
 * against the old one, and before the new phone's server ids are mapped, since it clears them.
 */
#include "app/core/pairing/player_slot_table.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "core/src/common/ascii_number.h"
#include "app/core/pairing/room_text_utils.h"
#include "core/src/common/text_sanitize.h"

namespace kestrune {
namespace {

std::string slotTableLowered(std::string text) {
  return ascii::lower(text);
}

bool slotTableIsIpKeyed(const std::optional<std::string>& deviceId, const std::optional<std::string>& address) {
  return !deviceId || (address && deviceId == address);
}

}  // namespace

PlayerSlotTable::PlayerSlotTable() {
  for (int player = 1; player <= kPlayers; ++player) slots_[player - 1] = emptySlot(player);
}

RoomPlayerSlot PlayerSlotTable::emptySlot(int playerNumber, RemoteLayoutPreset layout) {
  RoomPlayerSlot slot;
  slot.playerNumber = playerNumber;
  slot.activeLayout = layout;
  slot.pingMs = 0;  // no measurement yet
  return slot;
}

// Missing and blank names count as generic, as do "Player 3", "p2" and "OYUNCU" in any letter
// case. The pattern must match the whole trimmed name, so "Paul" and "Player One" are real names.
bool PlayerSlotTable::isGenericPlayerName(const std::optional<std::string>& name) {
  if (!name) return true;
  const std::string value = text::trimmedAscii(*name);
  if (value.empty() || slotTableLowered(value) == "kestrune mobile") return true;
  // Static, so the pattern is compiled once, on the first call that gets this far.
  static const std::regex pattern("^(oyuncu|player|p)(\\s*\\d+)?$", std::regex::icase);
  return std::regex_match(value, pattern);
}

bool PlayerSlotTable::isGenericModelName(const std::optional<std::string>& model) {
  if (!model) return true;
  const std::string value = text::trimmedAscii(*model);
  return value.empty() || slotTableLowered(value) == "kestrune mobile";
}

// ---- the slots ----------------------------------------------------------------------------------

void PlayerSlotTable::setSlot(int playerNumber, RoomPlayerSlot slot) {
  slots_[playerNumber - 1] = std::move(slot);
  // Raising the epoch puts the value recorded for each player in verifiedAtEpoch_ behind it.
  ++metadataEpoch_;
}

// Stores the slot and records the current epoch for it without raising that epoch; raising it here
// would outdate the records of all other players each time one slot is rebuilt.
void PlayerSlotTable::setRebuiltSlot(int playerNumber, RoomPlayerSlot slot) {
  slots_[playerNumber - 1] = std::move(slot);
  verifiedAtEpoch_[playerNumber] = metadataEpoch_;
}

// Writes in place and leaves the epoch alone, as setPing does, so new readings do not outdate the
// verified slots.
void PlayerSlotTable::setMotion(int playerNumber, double pitch, double yaw, double roll) {
  RoomPlayerSlot& slot = slots_[playerNumber - 1];
  slot.gyroPitch = pitch;
  slot.gyroYaw = yaw;
  slot.gyroRoll = roll;
}

void PlayerSlotTable::setPing(int playerNumber, double pingMs) { slots_[playerNumber - 1].pingMs = pingMs; }

int PlayerSlotTable::connectedCount() const {
  return static_cast<int>(
      std::count_if(slots_.begin(), slots_.end(), [](const RoomPlayerSlot& slot) { return slot.isConnected; }));
}

// With player 1 connected, 2 reserved and 3 free, this gives 3; if 3 and all after it are
// connected too, it gives 2. The result is 0 when everyone is connected, and must be checked
// before it is used as a player number.
int PlayerSlotTable::firstFreeOrUnconnectedPlayer() const {
  for (const auto& slot : slots_) {
    if (!slot.isConnected && !slot.isReconnectReserved) return slot.playerNumber;
  }
  // With no free slot left, a reservation gives way.
  for (const auto& slot : slots_) {
    if (!slot.isConnected) return slot.playerNumber;
  }
  return 0;
}

// The device map is asked first and its answer is returned without a look at the slot, then the
// slots' own ids, then reservations. Returns 0 when nothing matches.
int PlayerSlotTable::findPlayerOfDevice(const std::string& deviceId, const std::string& remoteIp) const {
  if (auto it = playerByDeviceId_.find(deviceId); it != playerByDeviceId_.end()) return it->second;
  for (const auto& slot : slots_) {
    if (slot.deviceId == deviceId) return slot.playerNumber;
  }
  // A reservation for this device, or for its address when the reservation has no real id.
  for (const auto& slot : slots_) {
    // The address counts only when the reservation holds no real id, because a different phone can
    // turn up later under the same address.
    if (!slot.isConnected && slot.isReconnectReserved &&
        (slot.deviceId == deviceId || (slotTableIsIpKeyed(slot.deviceId, slot.remoteIp) && slot.remoteIp == remoteIp))) {
      return slot.playerNumber;
    }
  }
  return 0;
}

// ---- devices and DSU server ids -----------------------------------------------------------------

std::optional<int> PlayerSlotTable::playerOfDeviceId(const std::string& deviceId) const {
  const auto it = playerByDeviceId_.find(deviceId);
  if (it == playerByDeviceId_.end()) return std::nullopt;
  return it->second;
}

void PlayerSlotTable::mapDeviceToPlayer(const std::string& deviceId, int playerNumber) {
  playerByDeviceId_[deviceId] = playerNumber;
  if (playerByDeviceId_.size() <= kMaxKnownDeviceIds) return;
  // Bounded: devices whose slot has since gone to someone else are forgotten first.
  std::erase_if(playerByDeviceId_, [&](const auto& entry) {
    // The id just mapped is spared because its slot may not carry it yet. What survives is at most
    // one entry for each slot plus this one.
    return entry.first != deviceId && slots_[entry.second - 1].deviceId != entry.first;
  });
}

void PlayerSlotTable::forgetDevice(const std::string& deviceId) { playerByDeviceId_.erase(deviceId); }

std::optional<int> PlayerSlotTable::playerOfServerId(std::uint32_t serverId) const {
  const auto it = playerByServerId_.find(serverId);
  if (it == playerByServerId_.end()) return std::nullopt;
  return it->second;
}

// The map is keyed by server id and one player may own several, so the values have to be scanned.
bool PlayerSlotTable::hasServerId(int playerNumber) const {
  return std::any_of(playerByServerId_.begin(), playerByServerId_.end(),
                     [&](const auto& entry) { return entry.second == playerNumber; });
}

void PlayerSlotTable::mapServerIdToPlayer(std::uint32_t serverId, int playerNumber) {
  playerByServerId_[serverId] = playerNumber;
}

// Takes the server id out of a device id made of "DSU-" and eight hex digits: "DSU-0000001F" maps
// server id 31 to the player. Ids of another form are ignored.
void PlayerSlotTable::acceptServerIdOfDevice(const std::string& deviceId, int playerNumber) {
  if (!deviceId.starts_with("DSU-") || deviceId.size() != 12) return;
  const std::string hex = deviceId.substr(4);
  // Checked first because std::stoul throws on text with no digits and stops quietly at the first
  // bad character. Eight hex digits always fit in 32 bits.
  if (!std::all_of(hex.begin(), hex.end(), ascii::isXDigit)) return;
  playerByServerId_[static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16))] = playerNumber;
}

void PlayerSlotTable::forgetServerIds(int playerNumber) {
  std::erase_if(playerByServerId_, [&](const auto& entry) { return entry.second == playerNumber; });
}

// Returns whether the slot changes hands, which includes a slot that had no device. The endpoint
// and last-heard time are left as they were.
bool PlayerSlotTable::releaseFromOtherDevices(int playerNumber, const std::string& newDeviceId) {
  if (slots_[playerNumber - 1].deviceId == newDeviceId) return false;
  // One phone per slot: the device that held it no longer reaches it.
  std::erase_if(playerByDeviceId_,
                [&](const auto& entry) { return entry.second == playerNumber && entry.first != newDeviceId; });
  forgetServerIds(playerNumber);
  return true;
}

// ---- where phones are reached -------------------------------------------------------------------

bool PlayerSlotTable::anyEndpoint() const {
  // Entry 0 is skipped because players are numbered from 1.
  return std::any_of(endpoints_.begin() + 1, endpoints_.end(), [](const auto& endpoint) { return endpoint.has_value(); });
}

// The address alone is not enough, as several senders can share one. The port must be the one the
// phone sent from or the one it listens on: for a phone at port 50000 that listens on 26761, both
// ports lead to its player.
std::optional<int> PlayerSlotTable::playerAtEndpoint(const UdpEndpoint& source) const {
  for (int player = 1; player <= kPlayers; ++player) {
    const auto& endpoint = endpoints_[player];
    if (!endpoint || endpoint->address != source.address) continue;
    if (endpoint->port == source.port || listeningPorts_[player] == source.port) return player;
  }
  return std::nullopt;
}

void PlayerSlotTable::setEndpoint(int playerNumber, const UdpEndpoint& endpoint,
                                  const std::optional<std::string>& deviceId) {
  // Without a port there is nowhere to send, so the endpoint already stored is kept.
  if (endpoint.port == 0) return;
  for (int other = 1; other <= kPlayers; ++other) {
    if (other == playerNumber) continue;
    const bool sameEndpoint = endpoints_[other] == endpoint;
    // A missing or empty id must not count as a match, or a phone without an id would clear the
    // endpoints of other slots that also have none.
    const bool sameDevice = deviceId && !deviceId->empty() && slots_[other - 1].deviceId == deviceId;
    if (sameEndpoint || sameDevice) {
      // One phone belongs to one player. A leftover entry under a lower number would be found
      // first by playerAtEndpoint and credit the phone to the wrong player.
      endpoints_[other].reset();
      listeningPorts_[other] = 0;
    }
  }
  endpoints_[playerNumber] = endpoint;
}

// ---- when phones were last heard ----------------------------------------------------------------

void PlayerSlotTable::noteSeenNoEarlierThan(int playerNumber, Instant at) {
  auto& seen = lastSeenAt_[playerNumber];
  // The time only moves forward, so a report that arrives late cannot make a phone look silent for
  // longer than it was.
  if (!seen || *seen < at) seen = at;
}

// Gives each phone that has a last-heard time a full limit again. Players without one stay unset,
// so silentPlayers still passes over them.
void PlayerSlotTable::renewEverySeen(Instant at) {
  for (auto& seen : lastSeenAt_) {
    if (seen) seen = at;
  }
}

std::vector<int> PlayerSlotTable::silentPlayers(Instant now, std::chrono::microseconds limit) const {
  std::vector<int> silent;
  for (int player = 1; player <= kPlayers; ++player) {
    const auto& seen = lastSeenAt_[player];
    // A connected player with no last-heard time is not reported, and neither is one whose silence
    // equals the limit exactly.
    if (slots_[player - 1].isConnected && seen && now - *seen > limit) silent.push_back(player);
  }
  return silent;
}

// The slot and the device map are left alone, so findPlayerOfDevice can still lead a returning
// phone to this player; forgetDevice removes that link.
void PlayerSlotTable::clearRuntime(int playerNumber) {
  endpoints_[playerNumber].reset();
  listeningPorts_[playerNumber] = 0;
  lastSeenAt_[playerNumber].reset();
  forgetServerIds(playerNumber);
}

// Moves everything tied to the two players, so each phone keeps its data under its new number.
// verifiedAtEpoch_ needs no swap, because the epoch raised by setSlot puts both records behind.
void PlayerSlotTable::swapPlayers(int a, int b) {
  RoomPlayerSlot slotA = slots_[a - 1];
  RoomPlayerSlot slotB = slots_[b - 1];
  slotA.playerNumber = b;
  slotB.playerNumber = a;
  setSlot(a, std::move(slotB));
  setSlot(b, std::move(slotA));
  // The second test runs only if the first fails. With a = 1 and b = 3, a 1 becomes 3 and must not
  // then be turned back into 1.
  const auto swapValue = [&](int& value) {
    if (value == a) {
      value = b;
    } else if (value == b) {
      value = a;
    }
  };
  for (auto& [id, player] : playerByServerId_) swapValue(player);
  for (auto& [id, player] : playerByDeviceId_) swapValue(player);
  std::swap(endpoints_[a], endpoints_[b]);
  std::swap(listeningPorts_[a], listeningPorts_[b]);
  std::swap(lastSeenAt_[a], lastSeenAt_[b]);
}

// ---- remembered profiles ------------------------------------------------------------------------

const LanDiscoveredDevice* PlayerSlotTable::rememberedDevice(const std::string& deviceId) const {
  for (const auto& device : remembered_) {
    // The pointer leads into remembered_, so use it before the next rememberProfile, which can
    // overwrite, move or erase the entry.
    if (device.deviceId == deviceId) return &device;
  }
  return nullptr;
}

// Builds a fresh profile from what was given, filling gaps from the one stored under the same id.
// With authoritativeIdentity the given name, avatar and card replace the old ones; otherwise a gap
// means the value is unknown.
void PlayerSlotTable::rememberProfile(const std::string& deviceId, const std::optional<std::string>& playerName,
                                      const std::optional<std::string>& deviceModelName, const std::string& remoteIp,
                                      const std::optional<std::string>& avatarUrl,
                                      const std::optional<std::string>& cardBackgroundId,
                                      std::optional<int> batteryPercent, bool authoritativeIdentity,
                                      int listeningPort, std::int64_t nowMs) {
  if (deviceId.empty()) return;
  auto& devices = remembered_;
  auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.deviceId == deviceId; });
  const std::optional<LanDiscoveredDevice> previous =
      it == devices.end() ? std::nullopt : std::optional<LanDiscoveredDevice>(*it);
  LanDiscoveredDevice next;
  next.deviceId = deviceId;
  const std::string givenName = text::trimmedAscii(playerName.value_or(""));
  if (authoritativeIdentity) {
    // Even a generic name such as "Player 2" replaces a real one here; only a blank name falls
    // back to the stored one.
    next.playerName = !givenName.empty() ? givenName : previous ? previous->playerName : "";
  } else {
    // Without authority, "Player 2" or a blank does not displace a stored "Deniz", but it does
    // replace another generic name.
    const bool keepOld = isGenericPlayerName(givenName) && previous && !isGenericPlayerName(previous->playerName);
    next.playerName = keepOld ? previous->playerName : givenName;
  }
  const std::string givenModel = text::trimmedAscii(deviceModelName.value_or(""));
  const bool keepModel = isGenericModelName(givenModel) && previous && !isGenericModelName(previous->deviceModelName);
  next.deviceModelName = keepModel ? previous->deviceModelName : givenModel;
  const auto givenAvatar = room_text::asciiTrimmedOrNone(avatarUrl);
  const auto givenCard = room_text::asciiTrimmedOrNone(cardBackgroundId);
  if (authoritativeIdentity) {
    // A missing avatar clears the stored one, and a missing card resets to the default.
    next.avatarUrl = givenAvatar;
    next.cardBackgroundId = givenCard.value_or("cyber_nebula");
  } else {
    next.avatarUrl = givenAvatar ? givenAvatar : previous ? previous->avatarUrl : std::nullopt;
    next.cardBackgroundId = givenCard ? givenCard : previous ? previous->cardBackgroundId : std::nullopt;
  }
  // A reading is held to 0 to 100, so 130 is stored as 100. Without a reading the old value stays,
  // or 100 for a new device.
  next.batteryPercent = batteryPercent ? std::clamp(*batteryPercent, 0, 100) : previous ? previous->batteryPercent : 100;
  next.localAddress = !remoteIp.empty() ? remoteIp : previous ? previous->localAddress : "";
  next.listeningPort = listeningPort >= 1 ? listeningPort : previous ? previous->listeningPort : kPhoneDsuPort;
  next.lastSeenMs = nowMs;
  ++metadataEpoch_;
  if (it != devices.end()) {
    *it = std::move(next);
    return;
  }
  if (devices.size() >= kMaxRememberedDevices) {
    // Bounded: the profile heard least recently goes, unless a slot still shows it.
    auto oldest = devices.end();
    for (auto candidate = devices.begin(); candidate != devices.end(); ++candidate) {
      const bool inSlot = std::any_of(slots_.begin(), slots_.end(),
                                      [&](const RoomPlayerSlot& s) { return s.deviceId == candidate->deviceId; });
      // The strict comparison keeps the earlier entry when two were last seen at the same time.
      if (!inSlot && (oldest == devices.end() || candidate->lastSeenMs < oldest->lastSeenMs)) oldest = candidate;
    }
    // When a slot shows each remembered profile, the new one is dropped and the list stays within
    // its bound.
    if (oldest == devices.end()) return;
    devices.erase(oldest);
  }
  devices.push_back(std::move(next));
}

// ---- the cooldown after a phone was let go ------------------------------------------------------

bool PlayerSlotTable::isWithinCooldown(const std::string& key, Instant now) {
  if (key.empty()) return false;
  auto it = cooldowns_.find(key);
  if (it == cooldowns_.end()) return false;
  if (now - it->second < kDisconnectCooldown) return true;
  // An expired entry is removed as it is found, so asking can change the table. A cooldown ends
  // exactly at kDisconnectCooldown, the same boundary dropExpiredCooldowns uses.
  cooldowns_.erase(it);
  return false;
}

void PlayerSlotTable::startCooldown(const std::string& key, Instant now) {
  if (key.empty()) return;
  // Restarting a known key adds no entry, so nothing has to go. For a new key in a full table, the
  // cooldown that started earliest is dropped, being the nearest to its end.
  if (cooldowns_.size() >= kMaxCooldowns && !cooldowns_.count(key)) {
    cooldowns_.erase(std::min_element(cooldowns_.begin(), cooldowns_.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  cooldowns_[key] = now;
}

// Clears keys that nobody asks about again, which isWithinCooldown would never get to remove.
void PlayerSlotTable::dropExpiredCooldowns(Instant now) {
  std::erase_if(cooldowns_, [&](const auto& entry) { return now - entry.second >= kDisconnectCooldown; });
}

}  // namespace kestrune
