/*
 * Turns the room service's snapshot into the value the screens read, and answers small questions
 * about it. fromSnapshot copies the plain fields, then settles the lifecycle, the QR text and the
 * address to type in, which have fallbacks. Until a first snapshot exists, initial supplies
 * placeholders. The query methods only read the fields, and operator== tells whether two such
 * values count as the same.
 */
#include "app/core/pairing/pairing_room_state.h"

#include <algorithm>

#include "core/src/localization/app_string_accessors.h"

namespace kestrune {

namespace {

// The order of the checks decides which state wins: a socket that is not ready hides everything
// else, and an expired session is reported even while players are connected.
PairingConnectionLifecycle deriveLifecycle(const PairingRoomSnapshot& snapshot, std::int64_t nowMs) {
  if (!snapshot.isRoomSocketReady) return PairingConnectionLifecycle::disconnected;
  if (snapshot.session && snapshot.session->isExpired(nowMs)) return PairingConnectionLifecycle::expired;
  bool anyConnected = std::any_of(snapshot.players.begin(), snapshot.players.end(),
                                  [](const RoomPlayerSlot& slot) { return slot.isConnected; });
  return anyConnected ? PairingConnectionLifecycle::connected : PairingConnectionLifecycle::waitingForConnection;
}

}  // namespace

// Milliseconds since the Unix epoch from the system clock, which can jump when the machine's time
// is set. A caller that passes its own nowMs must use the same scale.
std::int64_t PairingRoomState::currentWallMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

PairingRoomState PairingRoomState::initial() {
  PairingRoomState state;
  state.payload.version = 1;
  state.payload.hostName = "Kestrune-Host";
  state.payload.hostIps = {"127.0.0.1"};
  state.payload.port = 26759;
  state.payload.sessionKey = "INITIALIZING";
  state.payload.issuedAtMs = 0;
  state.payload.slot = 0;
  state.lifecycle = PairingConnectionLifecycle::disconnected;
  state.qrUri = "kestrune://pair?status=initial";
  state.manualPairingAddress = "127.0.0.1:26759";
  state.storedQrToken = "KTK1.INITIALIZING.00000000";
  for (int number = 1; number <= 8; ++number) {
    RoomPlayerSlot slot;
    slot.playerNumber = number;
    state.players.push_back(slot);
  }
  state.deckButtons = defaultDeckButtons();
  state.openRelayPorts = {26760};
  return state;
}

PairingRoomState PairingRoomState::fromSnapshot(const PairingRoomSnapshot& snapshot,
                                                std::optional<PairingConnectionLifecycle> lifecycleOverride,
                                                std::int64_t nowMs) {
  PairingRoomState state;
  state.payload = snapshot.payload;
  state.session = snapshot.session;
  state.players = snapshot.players;
  state.deckButtons = snapshot.deckButtons;
  state.liveState = snapshot.liveState;
  state.isRoomSocketReady = snapshot.isRoomSocketReady;
  state.openRelayPorts = snapshot.openRelayPorts;
  state.blockedRelayPorts = snapshot.blockedRelayPorts;
  state.refusedRelayPort = snapshot.refusedRelayPort;
  state.refusedRoomPort = snapshot.refusedRoomPort;
  state.layoutsNotSent = snapshot.layoutsNotSent;
  state.playersNotHeard = snapshot.playersNotHeard;
  state.roomPort = snapshot.roomPort;
  state.baseRelayPort = snapshot.baseRelayPort;
  state.persona = snapshot.persona;
  state.rawVirtualGamepadEnabled = snapshot.isVirtualGamepadEnabled;
  state.lastTriggeredAction = snapshot.lastTriggeredAction;
  state.discoveredDevices = snapshot.discoveredDevices;

  // An override wins outright. Disconnected is also the default value of the snapshot's field, so
  // it is worked out again from the socket, session and slots. Any other lifecycle is taken as
  // given: connected stays connected here even if the session has expired by nowMs.
  if (lifecycleOverride) {
    state.lifecycle = *lifecycleOverride;
  } else if (snapshot.lifecycle == PairingConnectionLifecycle::disconnected) {
    state.lifecycle = deriveLifecycle(snapshot, nowMs);
  } else {
    state.lifecycle = snapshot.lifecycle;
  }

  // Both text fields get the same string, so encryptedQrToken() gives the same answer whichever
  // one it picks.
  const std::string& qrText = snapshot.qrUri.empty() ? snapshot.encryptedQrToken : snapshot.qrUri;
  state.qrUri = qrText;
  state.storedQrToken = qrText;

  if (!snapshot.manualPairingAddress.empty()) {
    state.manualPairingAddress = snapshot.manualPairingAddress;
  } else if (snapshot.session) {
    state.manualPairingAddress = snapshot.session->ip + ":" + std::to_string(snapshot.session->p);
  } else if (!snapshot.payload.hostIps.empty()) {
    state.manualPairingAddress = snapshot.payload.hostIps.front() + ":" + std::to_string(snapshot.payload.port);
  }
  return state;
}

int PairingRoomState::connectedPlayerCount() const {
  return static_cast<int>(
      std::count_if(players.begin(), players.end(), [](const RoomPlayerSlot& slot) { return slot.isConnected; }));
}

std::chrono::milliseconds PairingRoomState::sessionRemainingTime(std::int64_t nowMs) const {
  return session ? session->remainingTime(nowMs) : std::chrono::milliseconds(0);
}

std::string PairingRoomState::outputModeSummary() const {
  if (isBaseDsuPortBlocked()) {
    const std::string dsu = AppStringAccessors::desktopOutputDsuNotStarted(baseRelayPort);
    if (!isVirtualGamepadEnabled()) return dsu;
    std::string pad = virtualGamepadSummary(persona);
    // Cuts from " + DSU" to the end, so "Xbox 360 + DSU" becomes "Xbox 360" before the port text
    // is joined on. Each text from virtualGamepadSummary must contain that piece: if find fails,
    // erase throws std::out_of_range.
    pad.erase(pad.find(" + DSU"));
    return pad + "  ·  " + dsu;
  }
  if (!isVirtualGamepadEnabled()) return AppStringAccessors::desktopOutputDsuOnly(baseRelayPort);
  return virtualGamepadSummary(persona);
}

bool PairingRoomState::isDsuPortBlocked(int port) const {
  return std::find(blockedRelayPorts.begin(), blockedRelayPorts.end(), port) != blockedRelayPorts.end();
}

bool PairingRoomState::isLayoutNotSent(int playerNumber) const {
  return std::find(layoutsNotSent.begin(), layoutsNotSent.end(), playerNumber) != layoutsNotSent.end();
}

bool PairingRoomState::isNotHeard(int playerNumber) const {
  return std::find(playersNotHeard.begin(), playersNotHeard.end(), playerNumber) != playersNotHeard.end();
}

std::string PairingRoomState::virtualGamepadSummary(app::NativeGamepadPersona persona) {
  switch (persona) {
    case app::NativeGamepadPersona::dualsense:
      return "DualShock 4 + DSU";
    case app::NativeGamepadPersona::xboxSeries:
      return "Xbox 360 + DSU";
    // Catches each persona besides the two above, so a newly added one shows the Switch Pro text
    // until it gets its own case.
    default:
      return "Switch Pro + DSU";
  }
}

// The fields are listed by hand, so one added to the struct must be added here too, or states that
// differ just in it compare equal.
bool PairingRoomState::operator==(const PairingRoomState& other) const {
  return payload == other.payload && session == other.session && lifecycle == other.lifecycle &&
         qrUri == other.qrUri && manualPairingAddress == other.manualPairingAddress && players == other.players &&
         deckButtons == other.deckButtons && liveState == other.liveState &&
         isRoomSocketReady == other.isRoomSocketReady && openRelayPorts == other.openRelayPorts &&
         blockedRelayPorts == other.blockedRelayPorts && refusedRelayPort == other.refusedRelayPort &&
         refusedRoomPort == other.refusedRoomPort &&
         layoutsNotSent == other.layoutsNotSent && playersNotHeard == other.playersNotHeard &&
         roomPort == other.roomPort && baseRelayPort == other.baseRelayPort && persona == other.persona &&
         isVirtualGamepadEnabled() == other.isVirtualGamepadEnabled() &&
         lastTriggeredAction == other.lastTriggeredAction && discoveredDevices == other.discoveredDevices;
}

}  // namespace kestrune
