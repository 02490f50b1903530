#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/core/pairing/pairing_room_service.h"
#include "app/core/pairing/pairing_room_state.h"
#include "app/core/state/cubit.h"

namespace kestrune {

// The room as the screens see it. Every operation forwards to the room service and publishes the
// snapshot the service returns; snapshots the service sends on its own are published too (an
// equal state is not published twice). Operations that finish later call `done` afterwards.
class PairingRoomCubit final : public Cubit<PairingRoomState> {
 public:
  using Done = std::function<void()>;

  explicit PairingRoomCubit(std::shared_ptr<PairingRoomService> service);
  ~PairingRoomCubit() override;

  BroadcastStream<PlayerConnectionEvent>& connectionEvents() { return service_->connectionEvents(); }
  BroadcastStream<DesktopCrossDeviceEvent>& crossDeviceEvents() { return service_->crossDeviceEvents(); }

  void initializeRoom();
  void rotateRoomQrCode();
  void updateNetworkPorts(int baseRelayPort, int roomPort);
  void configureOutputMode(bool isVirtualGamepadEnabled, std::optional<app::NativeGamepadPersona> persona = {},
                           Done done = {});
  void triggerDeckAction(app::NativeDeckActionType action, Done done = {});
  void pushDeckConfigToPhones();
  void setDeckWidgetSpan(int slotIndex, QuickDeckWidgetSpan span);
  void setDeckButtonAction(int index, app::NativeDeckActionType action);
  void swapDeckButtons(int a, int b);
  // A screen showing the live deck values says so while it shows them (each `true` needs its
  // `false`); the room gathers them only while someone looks.
  void setLiveValuesShown(bool shown) { service_->setLiveValuesShown(shown); }
  void inviteDiscoveredDevice(const LanDiscoveredDevice& device, std::optional<int> preferredSlot = {},
                              Done done = {});
  void swapPlayers(int playerA, int playerB);
  void disconnectPlayer(int playerNumber);
  void pushLayoutToPlayer(int playerNumber, RemoteLayoutPreset preset);
  void pushCustomLayoutToPlayer(int playerNumber, const CockpitLayoutConfig& config,
                                const std::optional<std::string>& layoutSlug);
  void pushCockpitThemeToPlayer(int playerNumber, const CockpitThemeModel& theme, bool embedLayout);
  void updateLocalPlayerAppearance(const std::optional<std::string>& displayName = {},
                                   const std::optional<std::string>& avatarUrl = {},
                                   const std::optional<std::string>& cardBackgroundId = {});
  void clearLocalPlayerAppearance();
  // Demo: a friend joins (or comes back); the state says connected whatever the room computed.
  void simulateFriendScan();

  void close() override;

 private:
  void publish(const PairingRoomSnapshot& snapshot,
               std::optional<PairingConnectionLifecycle> lifecycleOverride = std::nullopt);
  PairingRoomService::SnapshotDone publishThen(Done done);

  std::shared_ptr<PairingRoomService> service_;
  StreamSubscription snapshots_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
