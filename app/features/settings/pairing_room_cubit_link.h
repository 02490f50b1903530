#pragma once

#include <memory>

#include "app/core/pairing/pairing_room_cubit.h"
#include "app/features/settings/settings_ports.h"

namespace kestrune {

// The settings screen's view of the room, over the room's state holder. The port move answers on
// the loop's next turn, with the ports the room took.
class PairingRoomCubitLink final : public SettingsRoomLink {
 public:
  explicit PairingRoomCubitLink(std::shared_ptr<PairingRoomCubit> room) : room_(std::move(room)) {}

  static RoomPortsView portsOf(const PairingRoomState& state);

  RoomPortsView ports() const override { return portsOf(room_->state()); }
  void updateNetworkPorts(int baseRelayPort, int roomPort, PortsDone done) override;
  void clearLocalPlayerAppearance() override { room_->clearLocalPlayerAppearance(); }
  void restoreLocalPlayerAppearance(const std::optional<std::string>& displayName,
                                    const std::optional<std::string>& avatarUrl,
                                    const std::optional<std::string>& cardBackgroundId) override {
    room_->updateLocalPlayerAppearance(displayName, avatarUrl, cardBackgroundId);
  }
  StreamSubscription listenPorts(std::function<void(const RoomPortsView&)> onChange) override;

 private:
  std::shared_ptr<PairingRoomCubit> room_;
};

}  // namespace kestrune
