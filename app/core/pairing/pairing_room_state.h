#pragma once
// What the screens see of the pairing room: one immutable value built from the service's snapshot.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/core/pairing/pairing_room_snapshot.h"
#include "core/src/pairing/dsu_network_utils.h"

namespace kestrune {

struct PairingRoomState {
  PairingQrPayload payload;
  std::optional<DsuPairingSession> session;
  PairingConnectionLifecycle lifecycle = PairingConnectionLifecycle::disconnected;
  std::string qrUri;                 // the text the pairing QR code encodes
  std::string manualPairingAddress;  // "<ip>:<port>" to type into a phone, may be empty
  std::string storedQrToken;         // not compared: shown only when qrUri is empty
  std::vector<RoomPlayerSlot> players;
  std::vector<DeckButtonItem> deckButtons;
  QuickDeckLiveState liveState;
  bool isRoomSocketReady = false;
  std::vector<int> openRelayPorts;
  std::vector<int> blockedRelayPorts;  // needed but held by another program
  std::optional<int> refusedRelayPort;  // asked for by the last port change, held: nothing changed
  std::optional<int> refusedRoomPort;   // the same for the room port
  std::vector<int> layoutsNotSent;     // players whose shown layout did not reach their phone
  std::vector<int> playersNotHeard;    // connected players whose phones fell silent
  int roomPort = 26759;
  int baseRelayPort = 26760;
  app::NativeGamepadPersona persona = app::NativeGamepadPersona::dualsense;
  bool rawVirtualGamepadEnabled = false;
  std::optional<app::NativeDeckActionType> lastTriggeredAction;
  std::vector<LanDiscoveredDevice> discoveredDevices;

  // The room before its first snapshot: placeholder key and address, eight free slots.
  static PairingRoomState initial();
  // `lifecycleOverride` replaces the lifecycle; otherwise a snapshot saying "disconnected" is
  // derived again from its own fields.
  static PairingRoomState fromSnapshot(const PairingRoomSnapshot& snapshot,
                                       std::optional<PairingConnectionLifecycle> lifecycleOverride = std::nullopt,
                                       std::int64_t nowMs = currentWallMillis());

  int connectedPlayerCount() const;
  std::chrono::milliseconds sessionRemainingTime(std::int64_t nowMs = currentWallMillis()) const;
  bool isVirtualGamepadEnabled() const { return rawVirtualGamepadEnabled; }
  // qrUri, or the stored token when qrUri is empty.
  const std::string& encryptedQrToken() const { return qrUri.empty() ? storedQrToken : qrUri; }
  // "Xbox 360 + DSU" and the like with virtual gamepads on, else the DSU-only text with the relay port;
  // "DSU :26760 not started" (after the gamepad's name) while another program holds that port.
  std::string outputModeSummary() const;
  // Whether the DSU server of `port` could not be started (another program holds the port), so
  // emulators there hear nothing of this room.
  bool isDsuPortBlocked(int port) const;
  bool isBaseDsuPortBlocked() const { return isDsuPortBlocked(baseRelayPort); }
  bool isLayoutNotSent(int playerNumber) const;
  bool isNotHeard(int playerNumber) const;
  // Whether phones can reach the room at all: the machine has an address besides loopback. On no
  // network but its own the room offers only 127.0.0.1, which no phone reaches.
  bool isReachableFromLan() const { return DsuNetworkUtils::anyReachableAddress(payload.hostIps); }
  // "DualShock 4 + DSU", "Xbox 360 + DSU" or "Switch Pro + DSU".
  static std::string virtualGamepadSummary(app::NativeGamepadPersona persona);

  // Every field but storedQrToken.
  bool operator==(const PairingRoomState& other) const;

  static std::int64_t currentWallMillis();
};

}  // namespace kestrune
