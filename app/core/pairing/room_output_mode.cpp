// How the room presents phones to the desktop: virtual gamepads on or off and their persona,
// chosen in the settings, the command center or by a playing phone.
#include "app/core/pairing/pairing_room_service.h"

namespace kestrune {

void PairingRoomService::configureOutputMode(std::optional<bool> isVirtualGamepadEnabled,
                                             std::optional<app::NativeGamepadPersona> persona,
                                             std::optional<int> triggeredByPlayerNumber, SnapshotDone done) {
  const bool wasEnabled = this->isVirtualGamepadEnabled();
  const auto previousPersona = state_.persona;
  // Stored before anything is awaited: datagrams handled meanwhile already see the new mode.
  state_.virtualGamepadEnabled = isVirtualGamepadEnabled.value_or(false);
  if (persona) state_.persona = *persona;
  savePersistedPorts();
  const bool enabled = this->isVirtualGamepadEnabled();

  auto finish = [this, wasEnabled, previousPersona, enabled, triggeredByPlayerNumber, done = std::move(done)] {
    for (int player = 1; player <= RoomState::kPlayers; ++player) {
      if (players_.slot(player).isConnected) sendPlayerAssignmentNotice(player);
    }
    if (enabled != wasEnabled || (enabled && state_.persona != previousPersona) || triggeredByPlayerNumber) {
      addCrossDeviceEvent(DesktopOutputModeUpdatedEvent{enabled, state_.persona, triggeredByPlayerNumber});
    }
    emit();
    if (done) done(currentSnapshot());
  };
  if (!enabled) {
    bridge_.unmountAllControllers([alive = std::weak_ptr<bool>(alive_), finish = std::move(finish)] {
      if (auto flag = alive.lock(); flag && *flag) finish();
    });
    return;
  }
  mountConnectedSlotsFrom(1, std::move(finish));
}

// One mount after the other, in player order, so the desktop numbers the gamepads as the room does.
void PairingRoomService::mountConnectedSlotsFrom(int playerNumber, Continuation then) {
  for (int player = playerNumber; player <= RoomState::kPlayers; ++player) {
    const RoomPlayerSlot& slot = players_.slot(player);
    if (!slot.isConnected) continue;
    mountInNativeBridge(slot.deviceId.value_or("DEV-" + std::to_string(player)),
                        slot.playerName.value_or("Oyuncu " + std::to_string(player)), player,
                        [this, player, then = std::move(then)]() mutable {
                          mountConnectedSlotsFrom(player + 1, std::move(then));
                        });
    return;
  }
  then();
}

void PairingRoomService::handleOutputModeRequest(const LanControlOutputModeMessage& request,
                                                 const UdpEndpoint& source) {
  // The mode is a saved desktop setting: only a phone playing here, from its own endpoint, may
  // change it, and it speaks for its own player whatever number it names.
  const auto player = players_.playerAtEndpoint(source);
  if (!player || !players_.slot(*player).isConnected) return;
  std::optional<app::NativeGamepadPersona> persona;
  for (int index = 0; auto candidate = app::EnumFromIndex<app::NativeGamepadPersona>(index); ++index) {
    if (app::EnumValueName(*candidate) == request.persona.name()) persona = candidate;
  }
  configureOutputMode(request.virtualGamepadEnabled, persona, *player);
}

}  // namespace kestrune
