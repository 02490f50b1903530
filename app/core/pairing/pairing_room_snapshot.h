#pragma once
// What the room service tells the screens: one immutable snapshot of the room, the connection
// records of players and the cross-device events that become notifications.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/core/bridge/kestrune_native_bridge_messages.h"
#include "app/core/pairing/deck_button_item.h"
#include "core/src/pairing/dsu_pairing_session.h"
#include "core/src/pairing/pairing_qr_payload.h"
#include "core/src/protocol/quick_deck_models.h"
#include "core/src/protocol/room_models.h"

namespace kestrune {

struct PairingRoomSnapshot {
  PairingQrPayload payload;
  std::string encryptedQrToken;
  std::vector<RoomPlayerSlot> players;  // players 1..8 in order
  std::vector<DeckButtonItem> deckButtons;
  QuickDeckLiveState liveState;
  bool isRoomSocketReady = false;
  std::vector<int> openRelayPorts;  // ascending
  // DSU ports the room needs but could not open (another program holds them), ascending.
  std::vector<int> blockedRelayPorts;
  // The DSU port the last port change asked for and could not open (another program holds it):
  // the room kept its ports, and kept them saved.
  std::optional<int> refusedRelayPort;
  // The room port the last port change asked for and could not open (another program holds it):
  // the room kept its ports, and kept them saved.
  std::optional<int> refusedRoomPort;
  // Players whose slot shows a layout that did not reach their phone.
  std::vector<int> layoutsNotSent;
  std::vector<int> playersNotHeard;  // connected players whose phones fell silent, ascending
  std::optional<app::NativeDeckActionType> lastTriggeredAction;
  std::vector<LanDiscoveredDevice> discoveredDevices;
  std::optional<DsuPairingSession> session;
  std::string qrUri;
  std::string manualPairingAddress;
  PairingConnectionLifecycle lifecycle = PairingConnectionLifecycle::disconnected;
  int roomPort = 26759;
  int baseRelayPort = 26760;
  app::NativeGamepadPersona persona = app::NativeGamepadPersona::dualsense;
  bool isVirtualGamepadEnabled = false;
  // Whether the host firewall lets the room's ports in, as it answered after the room started;
  // none while the answer is pending. Closed means phones on the LAN may not reach the room.
  std::optional<bool> isFirewallPortOpen;

  bool operator==(const PairingRoomSnapshot&) const = default;
};

// A phone took or regained a slot (true, the new slot), the desktop let it go (false, the old
// slot) or it fell silent (false, the reserved or reset slot).
struct PlayerConnectionEvent {
  bool isConnected = false;
  RoomPlayerSlot slot;
  bool operator==(const PlayerConnectionEvent&) const = default;
};

struct DesktopLayoutPushedEvent {
  int playerNumber = 1;
  std::string label;
  // Whether the push went out; a slot with no phone behind it keeps the layout for later.
  bool sent = true;
  bool operator==(const DesktopLayoutPushedEvent&) const = default;
};
struct DesktopOutputModeUpdatedEvent {
  bool isVirtualGamepadEnabled = false;
  app::NativeGamepadPersona persona = app::NativeGamepadPersona::dualsense;
  std::optional<int> triggeredByPlayerNumber;
  bool operator==(const DesktopOutputModeUpdatedEvent&) const = default;
};
// Virtual gamepads were asked for and could not be made: the room stays on DSU only and says why.
struct DesktopOutputModeRefusedEvent {
  enum class Reason {
    noDevice,      // the system has no /dev/uinput (the module is not loaded)
    noPermission,  // this session may not write to it
    notMade,       // the host could not make the gamepads for another reason
  };
  Reason reason = Reason::notMade;
  app::NativeGamepadPersona persona = app::NativeGamepadPersona::dualsense;  // the persona asked for
  std::optional<int> triggeredByPlayerNumber;
  bool operator==(const DesktopOutputModeRefusedEvent&) const = default;
};
struct DesktopPlayerProfileUpdatedEvent {
  int playerNumber = 1;
  std::string playerName;
  std::optional<std::string> avatarUrl;
  std::optional<std::string> cardBackgroundId;
  bool operator==(const DesktopPlayerProfileUpdatedEvent&) const = default;
};
struct DesktopPlayerSwappedEvent {
  int fromPlayerNumber = 1;
  int toPlayerNumber = 1;
  bool operator==(const DesktopPlayerSwappedEvent&) const = default;
};
struct DesktopQuickActionTriggeredByPhoneEvent {
  int playerNumber = 1;
  app::NativeDeckActionType actionType = app::NativeDeckActionType::mediaPlayPause;
  bool operator==(const DesktopQuickActionTriggeredByPhoneEvent&) const = default;
};
// The desktop could not carry out a quick action (from its own screen or a phone's).
struct DesktopQuickActionNotSentEvent {
  app::NativeDeckActionType actionType = app::NativeDeckActionType::mediaPlayPause;
  bool operator==(const DesktopQuickActionNotSentEvent&) const = default;
};
struct DesktopQuickDeckSyncedEvent {
  bool operator==(const DesktopQuickDeckSyncedEvent&) const = default;
};
struct DesktopSecondScreenViewerConfigChangedEvent {
  int playerNumber = 1;
  std::string summary;
  bool operator==(const DesktopSecondScreenViewerConfigChangedEvent&) const = default;
};
// A phone asked to join while all eight slots were taken, and was refused.
struct DesktopRoomFullEvent {
  std::string playerName;  // the phone's name, else its model
  bool operator==(const DesktopRoomFullEvent&) const = default;
};
// A second phone paired with a code another phone already paired from (every phone of one code
// has the same DSU id), and was turned away: it should scan the code the screen shows now.
struct DesktopSpentCodeEvent {
  std::string address;  // where the phone asked from
  bool operator==(const DesktopSpentCodeEvent&) const = default;
};
struct DesktopSecondScreenViewerOpenedEvent {
  int playerNumber = 1;
  bool operator==(const DesktopSecondScreenViewerOpenedEvent&) const = default;
};

using DesktopCrossDeviceEvent =
    std::variant<DesktopLayoutPushedEvent, DesktopOutputModeUpdatedEvent, DesktopPlayerProfileUpdatedEvent,
                 DesktopPlayerSwappedEvent, DesktopQuickActionTriggeredByPhoneEvent, DesktopQuickDeckSyncedEvent,
                 DesktopSecondScreenViewerConfigChangedEvent, DesktopSecondScreenViewerOpenedEvent, DesktopRoomFullEvent,
                 DesktopQuickActionNotSentEvent, DesktopSpentCodeEvent, DesktopOutputModeRefusedEvent>;

}  // namespace kestrune
