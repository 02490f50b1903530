/*
 * Turns calls from the screens into calls on the room service and the resulting snapshots into
 * published states. Synchronous calls publish the returned snapshot at once, while slower ones
 * hand the service a callback from publishThen. A subscription brings in the changes the service
 * makes by itself, and all these paths meet in publish, which falls silent once the cubit is
 * closed.
 */
#include "app/core/pairing/pairing_room_cubit.h"

namespace kestrune {

PairingRoomCubit::PairingRoomCubit(std::shared_ptr<PairingRoomService> service)
    : Cubit(PairingRoomState::initial()), service_(std::move(service)) {
  // The listener captures a bare `this`, so the subscription must be cancelled before the cubit
  // goes; both close and the destructor do that.
  snapshots_ = service_->snapshots().listen([this](const PairingRoomSnapshot& snapshot) { publish(snapshot); });
}

PairingRoomCubit::~PairingRoomCubit() {
  *alive_ = false;
  snapshots_.cancel();
}

void PairingRoomCubit::publish(const PairingRoomSnapshot& snapshot,
                               std::optional<PairingConnectionLifecycle> lifecycleOverride) {
  if (isClosed()) return;
  emit(PairingRoomState::fromSnapshot(snapshot, lifecycleOverride));
}

PairingRoomService::SnapshotDone PairingRoomCubit::publishThen(Done done) {
  // The service may finish after this cubit is gone, so the callback holds only a weak pointer. It
  // expires when alive_ is destroyed, and then neither the state nor `done` is touched. After a
  // mere close, publish does nothing but `done` still runs.
  return [this, alive = std::weak_ptr<bool>(alive_), done = std::move(done)](const PairingRoomSnapshot& snapshot) {
    if (alive.expired()) return;
    publish(snapshot);
    if (done) done();
  };
}

void PairingRoomCubit::initializeRoom() { publish(service_->initializeRoom()); }
// Connected players keep their slots. The replaced session's key stays acceptable for a grace
// period past its expiry, unless a further rotation replaces it first.
void PairingRoomCubit::rotateRoomQrCode() { publish(service_->rotateSessionKey()); }
// The published ports can differ from those asked for: base 5000 with room 5001 collides with the
// second relay port, so the room gets 4999. If a port is held by another program, the old ones
// stay and the snapshot names the refused one.
void PairingRoomCubit::updateNetworkPorts(int baseRelayPort, int roomPort) {
  publish(service_->updatePorts(baseRelayPort, roomPort));
}
void PairingRoomCubit::configureOutputMode(bool isVirtualGamepadEnabled,
                                           std::optional<app::NativeGamepadPersona> persona, Done done) {
  service_->configureOutputMode(isVirtualGamepadEnabled, persona, std::nullopt, publishThen(std::move(done)));
}
void PairingRoomCubit::triggerDeckAction(app::NativeDeckActionType action, Done done) {
  service_->triggerDeckAction(action, publishThen(std::move(done)));
}
void PairingRoomCubit::pushDeckConfigToPhones() { publish(service_->pushDeckConfigToPhones(true)); }
void PairingRoomCubit::setDeckWidgetSpan(int slotIndex, QuickDeckWidgetSpan span) {
  publish(service_->setDeckWidgetSpan(slotIndex, span));
}
void PairingRoomCubit::setDeckButtonAction(int index, app::NativeDeckActionType action) {
  publish(service_->setDeckButtonAction(index, action));
}
void PairingRoomCubit::swapDeckButtons(int a, int b) { publish(service_->swapDeckButtons(a, b)); }
void PairingRoomCubit::inviteDiscoveredDevice(const LanDiscoveredDevice& device, std::optional<int> preferredSlot,
                                              Done done) {
  service_->inviteDiscoveredDevice(device, preferredSlot, publishThen(std::move(done)));
}
void PairingRoomCubit::swapPlayers(int playerA, int playerB) { publish(service_->swapPlayers(playerA, playerB)); }
void PairingRoomCubit::disconnectPlayer(int playerNumber) {
  publish(service_->disconnectPlayer(playerNumber, /*forgetDevice=*/true));
}
void PairingRoomCubit::pushLayoutToPlayer(int playerNumber, RemoteLayoutPreset preset) {
  publish(service_->pushLayoutToPlayer(playerNumber, preset));
}
void PairingRoomCubit::pushCustomLayoutToPlayer(int playerNumber, const CockpitLayoutConfig& config,
                                                const std::optional<std::string>& layoutSlug) {
  publish(service_->pushCustomLayoutToPlayer(playerNumber, config, layoutSlug));
}
void PairingRoomCubit::pushCockpitThemeToPlayer(int playerNumber, const CockpitThemeModel& theme, bool embedLayout) {
  publish(service_->pushCockpitThemeToPlayer(playerNumber, theme, embedLayout));
}
void PairingRoomCubit::updateLocalPlayerAppearance(const std::optional<std::string>& displayName,
                                                   const std::optional<std::string>& avatarUrl,
                                                   const std::optional<std::string>& cardBackgroundId) {
  // The order differs from this method's own parameters: the name goes last. All three share one
  // type, so the compiler would not notice a mix-up.
  publish(service_->updateLocalPlayerAppearance(avatarUrl, cardBackgroundId, displayName));
}
void PairingRoomCubit::clearLocalPlayerAppearance() { publish(service_->clearLocalPlayerAppearance()); }
void PairingRoomCubit::simulateFriendScan() {
  // The override applies to this one state; the next snapshot shows the room's own lifecycle
  // again.
  publish(service_->simulateFriendJoinOrReconnect(), PairingConnectionLifecycle::connected);
}

void PairingRoomCubit::close() {
  snapshots_.cancel();
  Cubit::close();
}

}  // namespace kestrune
