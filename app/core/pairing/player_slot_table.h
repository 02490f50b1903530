#pragma once
// The room's eight player slots and everything that says who plays in them: the slots themselves,
// which device and which DSU server id drive which player, where each phone is reached (endpoint,
// listening port), when it was last heard, the profiles remembered of phones, and the short
// cooldown a phone let go of gets before it may come back. The pairing room's control side
// (UI thread) owns one; the frame path sees it only through the routes the room publishes.
//
// The table keeps its own rules: a changed slot moves the metadata epoch on, one endpoint and one
// device drive one player, swapped players take their tables along, and every table fed from the
// network is bounded. Which slot a phone gets, and what the slot then shows, the room decides.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/core/platform/udp_socket.h"
#include "core/src/protocol/room_models.h"

namespace kestrune {

class PlayerSlotTable {
 public:
  static constexpr int kPlayers = 8;
  static constexpr int kPhoneDsuPort = 26760;
  static constexpr std::size_t kMaxKnownDeviceIds = 64;
  static constexpr std::size_t kMaxRememberedDevices = 64;
  static constexpr std::size_t kMaxCooldowns = 64;
  static constexpr std::chrono::microseconds kDisconnectCooldown{2'500'000};
  using Instant = std::chrono::microseconds;  // monotonic time
  using Slots = std::array<RoomPlayerSlot, kPlayers>;

  PlayerSlotTable();

  // A fresh slot for `playerNumber`: nobody in it, the given layout, no ping yet.
  static RoomPlayerSlot emptySlot(int playerNumber, RemoteLayoutPreset layout = RemoteLayoutPreset::standardGamepad);
  static bool isPlayer(int playerNumber) { return playerNumber >= 1 && playerNumber <= kPlayers; }

  // ---- the slots ----
  const Slots& slots() const { return slots_; }
  const RoomPlayerSlot& slot(int playerNumber) const { return slots_[playerNumber - 1]; }
  // Replaces a slot; what it shows may have changed, so every slot is verified again.
  void setSlot(int playerNumber, RoomPlayerSlot slot);
  // Motion and ping of a playing phone: not what the slot shows about its phone (the epoch stays).
  void setMotion(int playerNumber, double pitch, double yaw, double roll);
  void setPing(int playerNumber, double pingMs);
  int connectedCount() const;
  // A slot nobody holds or keeps, else one only kept (a reservation gives way); 0 when all play.
  int firstFreeOrUnconnectedPlayer() const;
  // The player a device already has (its mapping, its slot, or the reservation kept for it); 0.
  int findPlayerOfDevice(const std::string& deviceId, const std::string& remoteIp) const;

  // Whether the slot was rebuilt from the remembered facts since anything a slot or a remembered
  // profile shows last changed; frames need not rebuild it until then.
  bool isVerified(int playerNumber) const { return verifiedAtEpoch_[playerNumber] == metadataEpoch_; }
  // A slot rebuilt from those same facts: it is verified, and the other slots stay verified.
  void setRebuiltSlot(int playerNumber, RoomPlayerSlot slot);

  // ---- devices and DSU server ids ----
  std::optional<int> playerOfDeviceId(const std::string& deviceId) const;
  void mapDeviceToPlayer(const std::string& deviceId, int playerNumber);
  void forgetDevice(const std::string& deviceId);
  std::optional<int> playerOfServerId(std::uint32_t serverId) const;
  bool hasServerId(int playerNumber) const;
  const std::unordered_map<std::uint32_t, int>& playerByServerId() const { return playerByServerId_; }
  void mapServerIdToPlayer(std::uint32_t serverId, int playerNumber);
  // A "DSU-XXXXXXXX" device id names its server id: its pad data drives the player.
  void acceptServerIdOfDevice(const std::string& deviceId, int playerNumber);
  void forgetServerIds(int playerNumber);
  // A slot taken over by another device: the devices and server ids that drove it no longer do.
  // False (nothing done) when the slot already belongs to `newDeviceId`.
  bool releaseFromOtherDevices(int playerNumber, const std::string& newDeviceId);

  // ---- where phones are reached ----
  const std::optional<UdpEndpoint>& endpoint(int playerNumber) const { return endpoints_[playerNumber]; }
  int listeningPort(int playerNumber) const { return listeningPorts_[playerNumber]; }
  bool anyEndpoint() const;
  // The player whose phone sends from `source` (its endpoint, or its listening port on that address).
  std::optional<int> playerAtEndpoint(const UdpEndpoint& source) const;
  // The player's endpoint; any other player reached there, or held by the same device, loses its own.
  void setEndpoint(int playerNumber, const UdpEndpoint& endpoint, const std::optional<std::string>& deviceId);
  void setListeningPort(int playerNumber, int port) { listeningPorts_[playerNumber] = port; }

  // ---- when phones were last heard ----
  std::optional<Instant> lastSeenAt(int playerNumber) const { return lastSeenAt_[playerNumber]; }
  void noteSeen(int playerNumber, Instant at) { lastSeenAt_[playerNumber] = at; }
  // Keeps the later of the two.
  void noteSeenNoEarlierThan(int playerNumber, Instant at);
  // After a jump of the clock: everybody heard from counts as heard now.
  void renewEverySeen(Instant at);
  // Connected players not heard for longer than `limit`.
  std::vector<int> silentPlayers(Instant now, std::chrono::microseconds limit) const;

  // A player's phone is gone: no endpoint, listening port, time heard or server id stays.
  void clearRuntime(int playerNumber);
  // Players a and b trade slots, devices, server ids, endpoints, ports and times heard.
  void swapPlayers(int a, int b);

  // ---- remembered profiles ----
  const LanDiscoveredDevice* rememberedDevice(const std::string& deviceId) const;
  const std::vector<LanDiscoveredDevice>& rememberedDevices() const { return remembered_; }
  // What a phone says about itself, merged with what is remembered: a generic name or model keeps a
  // real one heard before unless the phone speaks with authority (a join, a beacon of its own).
  void rememberProfile(const std::string& deviceId, const std::optional<std::string>& playerName,
                       const std::optional<std::string>& deviceModelName, const std::string& remoteIp,
                       const std::optional<std::string>& avatarUrl, const std::optional<std::string>& cardBackgroundId,
                       std::optional<int> batteryPercent, bool authoritativeIdentity, int listeningPort,
                       std::int64_t nowMs);

  // ---- the cooldown after a phone was let go ----
  bool hasCooldowns() const { return !cooldowns_.empty(); }
  // True while `key` (a device id or an address) is cooling down; a cooldown over is dropped.
  bool isWithinCooldown(const std::string& key, Instant now);
  void startCooldown(const std::string& key, Instant now);
  void endCooldown(const std::string& key) { cooldowns_.erase(key); }
  void dropExpiredCooldowns(Instant now);

  // Names and models that carry no information ("Player 2", "Kestrune Mobile", blank).
  static bool isGenericPlayerName(const std::optional<std::string>& name);
  static bool isGenericModelName(const std::optional<std::string>& model);

 private:
  template <class T>
  using PerPlayer = std::array<T, kPlayers + 1>;  // by player number; index 0 unused

  Slots slots_;
  // Moves on with every change of what a slot or a remembered profile shows.
  std::uint64_t metadataEpoch_ = 1;
  PerPlayer<std::uint64_t> verifiedAtEpoch_{};
  std::map<std::string, int> playerByDeviceId_;
  // Phone DSU server ids whose pad data is taken, and whose player they drive.
  std::unordered_map<std::uint32_t, int> playerByServerId_;
  PerPlayer<std::optional<UdpEndpoint>> endpoints_;
  PerPlayer<int> listeningPorts_{};  // 0 = none
  PerPlayer<std::optional<Instant>> lastSeenAt_;
  std::vector<LanDiscoveredDevice> remembered_;  // by deviceId
  std::map<std::string, Instant> cooldowns_;
};

}  // namespace kestrune
