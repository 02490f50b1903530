// The desktop's quick deck: edits from the deck editor, actions run on the desktop (from the
// editor or a phone), the live media and system values polled once a second, and the deck sent to
// every phone.
#include <algorithm>

#include "app/core/pairing/pairing_room_service.h"
#include "app/core/pairing/quick_deck_layout.h"

namespace kestrune {
namespace {

constexpr int kCpuChangeWorthPushing = 5;

QuickDeckLiveState liveStateFromTelemetry(const NativeSystemTelemetrySnapshot& telemetry) {
  const auto media = [&](const std::string& text) { return telemetry.hasActiveMedia ? text : std::string(); };
  QuickDeckLiveState live;
  live.title = media(telemetry.trackTitle);
  live.artist = media(telemetry.artistName);
  live.album = media(telemetry.albumName);
  live.app = media(telemetry.sourceAppName);
  live.playing = telemetry.isPlaying;
  live.vol = static_cast<int>(std::clamp<std::int64_t>(telemetry.volumePercent, 0, 100));
  // The host sends a negative volume when no audio server gave one.
  live.volKnown = telemetry.volumePercent >= 0;
  live.muted = telemetry.isMuted;
  live.cpu = static_cast<int>(std::clamp<std::int64_t>(telemetry.cpuUsagePercent, 0, 100));
  // The host measures no GPU temperature: the deck keeps its fixed figure.
  live.gpuTemp = QuickDeckLiveState{}.gpuTemp;
  return live;
}

bool hasMediaOrVolumeChanged(const QuickDeckLiveState& a, const QuickDeckLiveState& b) {
  return a.title != b.title || a.artist != b.artist || a.album != b.album || a.app != b.app ||
         a.playing != b.playing || a.vol != b.vol || a.volKnown != b.volKnown || a.muted != b.muted;
}

// A noisy cpu reading must not send the deck (three datagrams per phone) every second.
bool hasSignificantTelemetryChange(const QuickDeckLiveState& stored, const QuickDeckLiveState& next) {
  return hasMediaOrVolumeChanged(stored, next) || std::abs(stored.cpu - next.cpu) >= kCpuChangeWorthPushing;
}

}  // namespace

// ---- edits --------------------------------------------------------------------------------------

PairingRoomSnapshot PairingRoomService::finishDeckEdit() {
  savePersistedPorts();
  // The push emits the snapshot.
  return pushDeckConfigToPhones(players_.anyEndpoint());
}

PairingRoomSnapshot PairingRoomService::setDeckWidgetSpan(int slotIndex, QuickDeckWidgetSpan span) {
  auto deck = quick_deck_layout::withSpan(state_.deckButtons, slotIndex, span);
  if (!deck) return currentSnapshot();
  state_.deckButtons = std::move(*deck);
  return finishDeckEdit();
}

PairingRoomSnapshot PairingRoomService::setDeckButtonAction(int index, app::NativeDeckActionType action) {
  if (index < 0 || index >= static_cast<int>(state_.deckButtons.size())) return currentSnapshot();
  state_.deckButtons[index].actionType = action;
  return finishDeckEdit();
}

PairingRoomSnapshot PairingRoomService::swapDeckButtons(int a, int b) {
  auto deck = quick_deck_layout::swapped(state_.deckButtons, a, b);
  if (!deck) return currentSnapshot();
  state_.deckButtons = std::move(*deck);
  return finishDeckEdit();
}

// ---- actions ------------------------------------------------------------------------------------

void PairingRoomService::triggerDeckAction(app::NativeDeckActionType action, SnapshotDone done) {
  state_.lastTriggeredAction = action;
  NativeDeckActionRequest request;
  request.actionId = std::string(app::EnumValueName(action));
  request.actionType = action;
  bridge_.triggerDeckAction(request, guarded([this, done = std::move(done)] {
                              // A volume or media action shows on the phones at once.
                              refreshLiveSystemTelemetry([this, done] {
                                const auto snapshot = pushDeckConfigToPhones(false);
                                if (done) done(snapshot);
                              });
                            }));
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
  state_.liveValueViewers = std::max(0, state_.liveValueViewers + (shown ? 1 : -1));
  if (shown) refreshLiveSystemTelemetry();
}

void PairingRoomService::refreshLiveSystemTelemetry(Continuation then) {
  // The tick has just sent the keep-alives; they are not sent a second time here.
  bridge_.getSystemTelemetrySnapshot(
      [alive = std::weak_ptr<bool>(alive_), this,
       then = std::move(then)](std::optional<NativeSystemTelemetrySnapshot> telemetry) {
        if (auto flag = alive.lock(); !flag || !*flag) return;
        // Compared with the stored state as it is now: a tick and a trigger may overlap.
        if (telemetry) {
          const auto next = liveStateFromTelemetry(*telemetry);
          if (hasSignificantTelemetryChange(state_.liveDeckState, next)) {
            state_.liveDeckState = next;
            pushDeckConfigToPhones(false);
          }
        }
        if (then) then();
      });
}

// ---- the push -----------------------------------------------------------------------------------

std::vector<std::uint8_t> PairingRoomService::deckConfigBody() const {
  std::vector<nlohmann::ordered_json> buttons;
  buttons.reserve(state_.deckButtons.size());
  for (const auto& button : state_.deckButtons) buttons.push_back(button.toProtocolJson());
  const auto body = QuickDeckProtocolCodec::encodeConfigPush(buttons, state_.liveDeckState, sessionKey());
  return {body.begin(), body.end()};
}

void PairingRoomService::sendDeckToPlayer(int player, const std::vector<std::uint8_t>& body, bool always) {
  if (player < 1 || player > RoomState::kPlayers || !state_.roomSocket) return;
  const auto& endpoint = players_.endpoint(player);
  if (!endpoint) return;
  const RoomInstant at = now();
  auto& lastAt = state_.lastDeckSentAt[player];
  if (!always && lastAt && at - *lastAt < kDeckRepeatInterval && state_.lastDeckSent[player] == body) return;
  state_.lastDeckSent[player] = body;
  lastAt = at;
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
  sendDeckToPlayer(playerNumber, deckConfigBody(), /*always=*/true);
}

PairingRoomSnapshot PairingRoomService::pushDeckConfigToPhones(bool notifyUser) {
  if (state_.roomSocket && players_.anyEndpoint()) {
    const auto body = deckConfigBody();
    for (int player = 1; player <= RoomState::kPlayers; ++player) sendDeckToPlayer(player, body, notifyUser);
  }
  if (notifyUser) addCrossDeviceEvent(DesktopQuickDeckSyncedEvent{});
  emit();
  return currentSnapshot();
}

}  // namespace kestrune
