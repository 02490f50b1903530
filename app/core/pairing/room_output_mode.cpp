// How the room presents phones to the desktop: virtual gamepads on or off and their persona,
// chosen in the settings, the command center or by a playing phone.
#include "app/core/pairing/pairing_room_service.h"

#include <glib.h>

#include "core/src/common/log_domains.h"

namespace kestrune {

namespace {

// Why the host cannot make virtual gamepads, from its driver health; none while it may.
std::optional<DesktopOutputModeRefusedEvent::Reason> outputModeRefusalOf(const app::NativeDriverHealth& health) {
  using Reason = DesktopOutputModeRefusedEvent::Reason;
  switch (health.readiness) {
    case app::NativeDriverReadiness::driverMissing: return Reason::noDevice;
    case app::NativeDriverReadiness::permissionDenied: return Reason::noPermission;
    default: return std::nullopt;
  }
}

}  // namespace

void PairingRoomService::configureOutputMode(std::optional<bool> isVirtualGamepadEnabled,
                                             std::optional<app::NativeGamepadPersona> persona,
                                             std::optional<int> triggeredByPlayerNumber, SnapshotDone done) {
  const bool wasEnabled = this->isVirtualGamepadEnabled();
  const auto previousPersona = state_.persona;
  // Stored before anything is awaited: datagrams handled meanwhile already see the new mode. It is
  // saved and announced only once the gamepads are made.
  state_.virtualGamepadEnabled = isVirtualGamepadEnabled.value_or(false);
  if (persona) state_.persona = *persona;
  const bool enabled = this->isVirtualGamepadEnabled();
  const auto requestedPersona = state_.persona;

  using Reason = DesktopOutputModeRefusedEvent::Reason;
  auto finish = [this, wasEnabled, previousPersona, enabled, requestedPersona, triggeredByPlayerNumber,
                 done = std::move(done)](std::optional<Reason> refused) {
    if (refused) {
      // The room stays on DSU only, as it is now; the saved mode stays what it was.
      g_log(log_domain::kRoom, G_LOG_LEVEL_MESSAGE, "virtual gamepads could not be made; the room stays on DSU only");
      state_.virtualGamepadEnabled = false;
      state_.persona = previousPersona;
    } else {
      savePersistedPorts();
    }
    // Every phone hears the mode in use, the one that asked for another one too.
    for (int player = 1; player <= RoomState::kPlayers; ++player) {
      if (players_.slot(player).isConnected) sendPlayerAssignmentNotice(player);
    }
    if (refused) {
      addCrossDeviceEvent(DesktopOutputModeRefusedEvent{*refused, requestedPersona, triggeredByPlayerNumber});
    } else if (enabled != wasEnabled || (enabled && state_.persona != previousPersona) || triggeredByPlayerNumber) {
      addCrossDeviceEvent(DesktopOutputModeUpdatedEvent{enabled, state_.persona, triggeredByPlayerNumber});
    }
    emit();
    if (done) done(currentSnapshot());
  };
  auto alive = std::weak_ptr<bool>(alive_);
  if (!enabled) {
    bridge_.unmountAllControllers([alive, finish = std::move(finish)] {
      if (auto flag = alive.lock(); flag && *flag) finish(std::nullopt);
    });
    return;
  }
  // A host that says it cannot make gamepads is believed before any is asked for (also with no
  // phone to make one for); one that cannot answer is tried.
  bridge_.getDriverHealth([this, alive, finish = std::move(finish)](app::NativeDriverHealth health) mutable {
    const auto flag = alive.lock();
    if (!flag || !*flag) return;
    if (const auto refused = outputModeRefusalOf(health)) {
      bridge_.unmountAllControllers([alive, finish = std::move(finish), refused] {
        if (auto flag = alive.lock(); flag && *flag) finish(refused);
      });
      return;
    }
    mountConnectedSlotsFrom(1, [this, alive, finish = std::move(finish)](bool allMade) mutable {
      if (allMade) return finish(std::nullopt);
      // Those made before the one that failed go too; the host's health says why.
      bridge_.unmountAllControllers([this, alive, finish = std::move(finish)]() mutable {
        const auto flag = alive.lock();
        if (!flag || !*flag) return;
        bridge_.getDriverHealth([alive, finish = std::move(finish)](app::NativeDriverHealth health) {
          if (auto flag = alive.lock(); flag && *flag) finish(outputModeRefusalOf(health).value_or(Reason::notMade));
        });
      });
    });
  });
}

// One mount after the other, in player order, so the desktop numbers the gamepads as the room does.
void PairingRoomService::mountConnectedSlotsFrom(int playerNumber, std::function<void(bool)> then) {
  for (int player = playerNumber; player <= RoomState::kPlayers; ++player) {
    const RoomPlayerSlot& slot = players_.slot(player);
    if (!slot.isConnected) continue;
    mountInNativeBridge(slot.deviceId.value_or("DEV-" + std::to_string(player)),
                        slot.playerName.value_or("Oyuncu " + std::to_string(player)), player,
                        std::function<void(bool)>([this, player, then = std::move(then)](bool made) mutable {
                          if (!made) return then(false);
                          mountConnectedSlotsFrom(player + 1, std::move(then));
                        }));
    return;
  }
  then(true);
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
