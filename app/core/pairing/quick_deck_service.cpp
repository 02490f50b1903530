// The room's side of the quick deck: edits from the deck editor, actions run on the desktop (from
// the editor or a phone), the live media and system values polled once a second, and the deck sent
// to every phone. The deck itself and what each phone was sent are QuickDeckHost's.
#include <algorithm>

#include "app/core/pairing/pairing_room_service.h"

namespace kestrune {

// ---- edits --------------------------------------------------------------------------------------

PairingRoomSnapshot PairingRoomService::finishDeckEdit() {
  savePersistedPorts();
  // The push emits the snapshot.
  return pushDeckConfigToPhones(players_.anyEndpoint());
}

PairingRoomSnapshot PairingRoomService::setDeckWidgetSpan(int slotIndex, QuickDeckWidgetSpan span) {
  return deck_.setWidgetSpan(slotIndex, span) ? finishDeckEdit() : currentSnapshot();
}

PairingRoomSnapshot PairingRoomService::setDeckButtonAction(int index, app::NativeDeckActionType action) {
  return deck_.setButtonAction(index, action) ? finishDeckEdit() : currentSnapshot();
}

PairingRoomSnapshot PairingRoomService::swapDeckButtons(int a, int b) {
  return deck_.swapButtons(a, b) ? finishDeckEdit() : currentSnapshot();
}

// ---- actions ------------------------------------------------------------------------------------

void PairingRoomService::triggerDeckAction(app::NativeDeckActionType action, SnapshotDone done) {
  deck_.noteTriggered(action);
  NativeDeckActionRequest request;
  request.actionId = std::string(app::EnumValueName(action));
  request.actionType = action;
  // A volume or media action shows on the phones at once.
  auto refresh = guarded([this, done = std::move(done)] {
    refreshLiveSystemTelemetry([this, done] {
      const auto snapshot = pushDeckConfigToPhones(false);
      if (done) done(snapshot);
    });
  });
  bridge_.triggerDeckAction(request, [this, alive = std::weak_ptr<bool>(alive_), action,
                                      refresh = std::move(refresh)](bool sent) {
    // The host could not carry it out (a key without access to the input device): the desktop says
    // so instead of passing it over in silence.
    if (auto flag = alive.lock(); flag && *flag && !sent) addCrossDeviceEvent(DesktopQuickActionNotSentEvent{action});
    refresh(sent);
  });
}

void PairingRoomService::handleDeckTrigger(const LanControlDeckTriggerMessage& trigger, const UdpEndpoint& source) {
  // The decoder refuses names it does not know; a name without a desktop action runs nothing.
  const auto action = nativeDeckActionNamed(quick_deck_action::name(trigger.action));
  if (!action) return;
  int player = players_.playerAtEndpoint(source).value_or(0);
  for (int p = 1; player == 0 && p <= RoomState::kPlayers; ++p) {
    if (players_.endpoint(p) && players_.endpoint(p)->address == source.address) player = p;
  }
  if (player == 0) player = 1;
  const auto actionType = *action;
  triggerDeckAction(actionType, [this, player, actionType](const PairingRoomSnapshot&) {
    addCrossDeviceEvent(DesktopQuickActionTriggeredByPhoneEvent{player, actionType});
  });
}

// ---- live values --------------------------------------------------------------------------------

void PairingRoomService::setLiveValuesShown(bool shown) {
  deck_.noteLiveValuesShown(shown);
  if (shown) refreshLiveSystemTelemetry();
}

void PairingRoomService::refreshLiveSystemTelemetry(Continuation then) {
  // The tick has just sent the keep-alives; they are not sent a second time here.
  bridge_.getSystemTelemetrySnapshot(
      [alive = std::weak_ptr<bool>(alive_), this,
       then = std::move(then)](std::optional<NativeSystemTelemetrySnapshot> telemetry) {
        if (auto flag = alive.lock(); !flag || !*flag) return;
        // Compared with the stored state as it is now: a tick and a trigger may overlap.
        if (telemetry && deck_.takeTelemetry(*telemetry)) pushDeckConfigToPhones(false);
        if (then) then();
      });
}

// ---- the push -----------------------------------------------------------------------------------

void PairingRoomService::sendDeckToPlayer(int player, const std::vector<std::uint8_t>& body, bool always) {
  if (player < 1 || player > RoomState::kPlayers || !state_.roomSocket) return;
  const auto& endpoint = players_.endpoint(player);
  if (!endpoint) return;
  if (!deck_.takeSend(player, body, now(), always)) return;
  std::vector<int> ports{endpoint->port};
  const int listening = players_.listeningPort(player);
  if (listening > 0) ports.push_back(listening);
  ports.push_back(kPhoneDsuPort);
  std::vector<int> sent;
  for (int port : ports) {
    if (port <= 0 || std::find(sent.begin(), sent.end(), port) != sent.end()) continue;
    sent.push_back(port);
    sendDirect(body, {endpoint->address, static_cast<uint16_t>(port)});
  }
}

void PairingRoomService::pushDeckConfigToPlayer(int playerNumber) {
  sendDeckToPlayer(playerNumber, deck_.configBody(sessionKey()), /*always=*/true);
}

PairingRoomSnapshot PairingRoomService::pushDeckConfigToPhones(bool notifyUser) {
  if (state_.roomSocket && players_.anyEndpoint()) {
    const auto body = deck_.configBody(sessionKey());
    for (int player = 1; player <= RoomState::kPlayers; ++player) sendDeckToPlayer(player, body, notifyUser);
  }
  if (notifyUser) addCrossDeviceEvent(DesktopQuickDeckSyncedEvent{});
  emit();
  return currentSnapshot();
}

}  // namespace kestrune
